// Page functions that write one value: a stored setting, a fact of the device
// or of the request.
#include "page_output.h"

#include "netif.h"
#include "store_loader.h"

#include <cstring>

namespace page {

namespace {

constexpr char kSnmpObjectId[] = "enterprise.32473.8.1.2";

// A fixed key's value, or -1 without writing when the store lacks the key.
int writeStored(webs_t wp, const char* section, const char* key)
{
    // Uses stored and not storedOr, to tell a missing key from an empty value: the first returns
    // -1, the second is a normal write of no characters.
    const char* v = stored(section, key);
    return v ? write(wp, htmlText(v)) : -1;
}

// Only the exact text "1" counts as on. A value such as "0" or "01" writes an empty string, and a
// missing key returns -1.
int writeCheckedWhenOn(webs_t wp, const char* section, const char* key)
{
    const char* v = stored(section, key);
    return v ? write(wp, checkedIf(strcmp(v, "1") == 0)) : -1;
}

int getSetting(int, webs_t wp, int argc, char** argv)
{
    char *section, *prefix, *number;
    // The pointers are set only when enough arguments were given, and the error reply has already
    // been sent by then, so return at once.
    if (threeParameters(wp, argc, argv, &section, &prefix, &number) < 0)
        return -1;
    // Numbered keys carry two digits, so a single digit is padded: prefix "username" with number
    // "1" reads username01, while "12" reads username12.
    std::string key = std::string(prefix) + (strlen(number) == 1 ? "0" : "") + number;
    return write(wp, htmlText(storedOr(section, key.c_str())));
}

// Takes the key as it is given, with no number to append. A missing key writes an empty text here,
// unlike in writeStored.
int getSettingNI(int, webs_t wp, int argc, char** argv)
{
    char *section, *key;
    if (twoParameters(wp, argc, argv, &section, &key) < 0)
        return -1;
    return write(wp, htmlText(storedOr(section, key)));
}

int getSettingCB_NI(int, webs_t wp, int argc, char** argv)
{
    char *section, *key;
    if (twoParameters(wp, argc, argv, &section, &key) < 0)
        return -1;
    const char* v = stored(section, key);
    // A missing key writes a single space and still succeeds, where writeCheckedWhenOn would
    // return -1.
    return write(wp, v ? checkedIf(strcmp(v, "1") == 0) : " ");
}

// The host name goes into script strings.
int getHostName(int, webs_t wp, int, char**)
{
    const char* v = stored("system", "hostname");
    return v ? write(wp, scriptText(v)) : -1;
}

int getModelName(int, webs_t wp, int, char**) { return writeStored(wp, "system", "modelname"); }
int getFirmwareVersion(int, webs_t wp, int, char**) { return writeStored(wp, "system", "firmwareversion"); }
int getMACAddress(int, webs_t wp, int, char**) { return writeStored(wp, "system", "macaddress"); }

// An address that cannot be read shows as 0.0.0.0.
int writeAddress(webs_t wp, const std::string& dotted) { return write(wp, dotted.empty() ? "0.0.0.0" : dotted); }

// Address, netmask and gateway are asked of netif at each call and not read from the store. The
// temporary interface name lives until the full expression ends, so its c_str() stays valid during
// the call.
int getIPAddress(int, webs_t wp, int, char**)
{
    return writeAddress(wp, netif::ipv4Address(netif::deviceInterface().c_str()));
}
int getNetmask(int, webs_t wp, int, char**)
{
    return writeAddress(wp, netif::ipv4Netmask(netif::deviceInterface().c_str()));
}
int getGateway(int, webs_t wp, int, char**)
{
    return writeAddress(wp, netif::defaultGateway(netif::deviceInterface().c_str()));
}

// The DNS servers are read from the store, unlike the three address functions above, so a missing
// key gives -1 and no 0.0.0.0.
int getLanDNS1(int, webs_t wp, int, char**) { return writeStored(wp, "network", "dns01"); }
int getLanDNS2(int, webs_t wp, int, char**) { return writeStored(wp, "network", "dns02"); }
int getModulation(int, webs_t wp, int, char**) { return writeStored(wp, "video", "actualmodulation"); }
int getVideoSize(int, webs_t wp, int, char**) { return writeStored(wp, "video", "size"); }
int getDDNSChecked(int, webs_t wp, int, char**) { return writeCheckedWhenOn(wp, "ddns", "enable"); }
int getUPnPChecked(int, webs_t wp, int, char**) { return writeCheckedWhenOn(wp, "upnp", "enable"); }

int getItemMaxLength(int, webs_t wp, int argc, char** argv)
{
    char *section, *key;
    if (twoParameters(wp, argc, argv, &section, &key) < 0)
        return -1;
    // The store function is reached through a pointer that may be null; the page then receives the
    // text -1 as the length.
    int most = store::getIniElementMaxValue ? store::getIniElementMaxValue(section, key) : -1;
    return websWrite(wp, "%d", most);
}

int getSystemTime(int, webs_t wp, int, char**) { return write(wp, localClock()); }
int getSystemDate(int, webs_t wp, int, char**) { return write(wp, localDate()); }

int getMagicCode(int, webs_t wp, int, char**) { return write(wp, scriptText(websGetCredentials(wp))); }

// Needs no escaping, since the constant holds only letters, digits and dots.
int getSNMPObjID(int, webs_t wp, int, char**) { return write(wp, kSnmpObjectId); }

} // namespace

// The quoted names are what pages call, so renaming a C++ function is harmless but changing a
// string breaks the pages that use it.
void registerValueWriters()
{
    websAspDefine("getSetting", getSetting);
    websAspDefine("getSettingNI", getSettingNI);
    websAspDefine("getSettingCB_NI", getSettingCB_NI);
    websAspDefine("getHostName", getHostName);
    websAspDefine("getModelName", getModelName);
    websAspDefine("getFirmwareVersion", getFirmwareVersion);
    websAspDefine("getMACAddress", getMACAddress);
    websAspDefine("getIPAddress", getIPAddress);
    websAspDefine("getNetmask", getNetmask);
    websAspDefine("getGateway", getGateway);
    websAspDefine("getLanDNS1", getLanDNS1);
    websAspDefine("getLanDNS2", getLanDNS2);
    websAspDefine("getModulation", getModulation);
    websAspDefine("getVideoSize", getVideoSize);
    websAspDefine("getDDNSChecked", getDDNSChecked);
    websAspDefine("getUPnPChecked", getUPnPChecked);
    websAspDefine("getItemMaxLength", getItemMaxLength);
    websAspDefine("getSystemTime", getSystemTime);
    websAspDefine("getSystemDate", getSystemDate);
    websAspDefine("getMagicCode", getMagicCode);
    websAspDefine("getSNMPObjID", getSNMPObjID);
}

} // namespace page
