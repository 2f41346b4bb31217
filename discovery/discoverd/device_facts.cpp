/*
 * Collects what discoverd reports: facts read from the store and the boot block, and live values
 * read anew on request. Store texts are cut or converted to the forms DeviceFacts keeps, while
 * live values stay text, with the port as a number too. The text dump combines both structures, so
 * both have to be filled before it is made.
 */
#include "device_facts.h"

#include "discoverd_files.h"

#include "boot_config.h"
#include "daemon_record.h"
#include "store_loader.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kModelNameMax = 60;
constexpr size_t kAddressTextMax = 15;

std::string cut(const std::string& text, size_t max) { return text.substr(0, max); }

} // namespace

// Needs six hex parts and nothing after them, as a match for tail would make the count 7. The
// parts are checked while copying: for "02:00:0a:1FF:02:03" the first three bytes of out are
// already written when 1FF (511) gives false.
bool parseMacText(const std::string& text, uint8_t out[6])
{
    unsigned short parts[6];
    char tail;
    if (std::sscanf(text.c_str(), "%hX:%hX:%hX:%hX:%hX:%hX%c", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (parts[i] > 255)
            return false;
        out[i] = static_cast<uint8_t>(parts[i]);
    }
    return true;
}

// Missing parts stay 0, and so does the lowest byte: "2.10" gives 0x020a0000.
uint32_t firmwareWordOf(const std::string& version)
{
    int a = 0, b = 0, c = 0;
    std::sscanf(version.c_str(), "%d.%d.%d", &a, &b, &c);
    return static_cast<uint32_t>(a & 0xff) << 24 | static_cast<uint32_t>(b & 0xff) << 16 |
        static_cast<uint32_t>(c & 0xff) << 8;
}

int kivocmd_getInfo(DeviceFacts& facts)
{
    {
        // The block ends the store binding before the boot block is read.
        StoreBinding store;
        if (!store.bound()) {
            appendRecord(discoverd_files::kRecord, "KIVOCMD : openDLL cfgcore.so Error\n");
            return -1;
        }
        facts.modelName = cut(store.value("system", "modelname"), kModelNameMax);
        // A bad MAC text is only reported; the other facts are still gathered.
        if (!parseMacText(store.value("system", "macaddress"), facts.mac))
            std::fprintf(stderr, "discoverd: system/macaddress is not a MAC address\n");
        // Kept to 16 bits: 65537 would become 1.
        facts.serial = static_cast<uint16_t>(std::strtoul(store.value("system", "serialnumber").c_str(), nullptr, 10));
        facts.ipAddress = cut(store.value("network", "ipaddress"), kAddressTextMax);
        facts.netmask = cut(store.value("network", "subnet"), kAddressTextMax);
        facts.gateway = cut(store.value("network", "router"), kAddressTextMax);
        facts.firmwareWord = firmwareWordOf(store.value("system", "firmwareversion"));
        facts.memorySize = std::atoi(store.value("system", "sdramsize").c_str());
    }
    // Shared by the three reads below, so each result is copied before the next call.
    int32_t word = 0;
    if (redBootCfg_getBiosVersion(&word) != 0) {
        appendRecord(discoverd_files::kRecord, "KIVOCMD : redBootCfg_getBiosVersion Error\n");
        return -2;
    }
    facts.biosVersion = static_cast<uint32_t>(word);
    if (redBootCfg_getMPFlag(&word) != 0) {
        appendRecord(discoverd_files::kRecord, "KIVOCMD : redBootCfg_getMPFlag Error\n");
        return -3;
    }
    facts.productionFlag = static_cast<uint32_t>(word);
    if (redBootCfg_getBurnTime(&word) != 0) {
        appendRecord(discoverd_files::kRecord, "KIVOCMD : redBootCfg_getBurnTime Error\n");
        return -4;
    }
    facts.burnTime = static_cast<uint32_t>(word);
    return 0;
}

// On false, live is left unchanged.
bool readLiveValues(LiveValues& live)
{
    StoreBinding store;
    if (!store.bound())
        return false;
    live.httpPortText = store.value("http", "httpport");
    live.httpPort = static_cast<uint32_t>(std::strtoul(live.httpPortText.c_str(), nullptr, 10));
    live.dns1 = store.value("network", "dns01");
    live.dns2 = store.value("network", "dns02");
    live.hostName = store.value("system", "hostname");
    live.firmwareVersion = store.value("system", "firmwareversion");
    return true;
}

std::string textDumpOf(const DeviceFacts& facts, const LiveValues& live)
{
    char text[1024];
    const uint8_t* m = facts.mac;
    // The lowest byte is not shown: 0x01020304 is printed as 1.2.3.
    const uint32_t bios = facts.biosVersion;
    std::snprintf(text, sizeof text,
                  "Model\t%s\nSDRAM Size\t%dM\nName\t%s\nIP Address\t%s\nNetmask\t%s\nGateway\t%s\n"
                  "MAC Address\t%02x:%02x:%02x:%02x:%02x:%02x\nSerial No\t%05u\nFirmware Ver.\t%s\n"
                  "Bios Ver.\t%u.%u.%u\nHttp port\t%s\n",
                  facts.modelName.c_str(), facts.memorySize, live.hostName.c_str(), facts.ipAddress.c_str(),
                  facts.netmask.c_str(), facts.gateway.c_str(), m[0], m[1], m[2], m[3], m[4], m[5],
                  unsigned(facts.serial), live.firmwareVersion.c_str(), bios >> 24, (bios >> 16) & 0xff,
                  (bios >> 8) & 0xff, live.httpPortText.c_str());
    // Long values may already be cut at 1023 bytes above; as 512 is less, the result is the same.
    return std::string(text).substr(0, 512);
}
