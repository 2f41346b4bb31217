/*
 * Builds a status report of the device from the store's live values and a probe of the network
 * chip, and writes it to a file as text or as HTML. MakeDiagnosis gets the network state, has
 * collect turn the values into four sections of labelled entries, renders them and replaces the
 * old file in one step. Both renderers walk the same report, so an entry added to a section
 * appears in both forms. An entry without an id is a spacer: an empty line in the text, nothing in
 * the HTML. A missing key leaves its value empty and does not stop the report.
 */
#include "diagnosis_report.h"

#include "phy_probe.h"
#include "video_tables.h"
#include "webs.h"

#include "device_root.h"
#include "diagnosis_files.h"
#include "netif.h"
#include "store_view.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace diagnosis {

namespace {

using namespace video_tables;

// Compared with the stored text as a whole: any other value, even one differing by a space, is
// reported as MJPEG.
constexpr char kMpeg4CodecType[] = "1,[1,1,(1,1)]";
constexpr int kFirstUser = 2; // username02 ... username11: the further users
constexpr int kLastUser = 11;

// Both numbers are passed whatever fmt uses, and snprintf ignores a surplus one. fmt may hold at
// most two conversions, each for a long; the result is cut at 63 characters.
std::string format(const char* fmt, long a, long b = 0)
{
    char text[64];
    snprintf(text, sizeof(text), fmt, a, b);
    return text;
}

// The store's values as the report shows them: a missing key is an empty text.
class Values {
public:
    explicit Values(const Lookup& lookup) : lookup_(lookup) {}

    // Tells a missing key from an empty one, which text() cannot. The sections ask this first
    // where their last branch catches every other value: without it a missing networktype would
    // read as PPPoE.
    bool has(const char* section, const char* key) const { return lookup_(section, key) != nullptr; }
    std::string text(const char* section, const char* key) const
    {
        const char* v = lookup_(section, key);
        return v ? v : "";
    }
    // The value as a whole decimal number, or fallback.
    long number(const char* section, const char* key, long fallback) const
    {
        // The empty text has to be caught here: strtol would return 0 for it with end at the
        // terminator, and it would pass for a real zero.
        const char* v = lookup_(section, key);
        if (!v || !*v)
            return fallback;
        char* end = nullptr;
        long n = strtol(v, &end, 10);
        // Text left over after the digits makes the whole value invalid: "12" gives 12, "12x"
        // gives fallback.
        return *end == '\0' ? n : fallback;
    }
    // whenEqual when the value is equal to one, otherwise other; "" when missing.
    std::string either(const char* section, const char* key, const char* one, const char* whenEqual,
                       const char* other) const
    {
        const char* v = lookup_(section, key);
        if (!v)
            return "";
        return strcmp(v, one) == 0 ? whenEqual : other;
    }
    std::string enabled(const char* section, const char* key) const
    {
        // Only the exact text "0" reads as Disable; an empty value reads as Enable, and a missing
        // key stays empty.
        return either(section, key, "0", "Disable", "Enable");
    }
    // "Disable" for an empty value (a server not configured), else the value.
    std::string serverOrDisable(const char* section, const char* key) const
    {
        const char* v = lookup_(section, key);
        if (!v)
            return "";
        return *v ? v : "Disable";
    }

private:
    // A reference, not a copy: the lookup must outlive this object, which collect() ensures by
    // keeping it local to the call.
    const Lookup& lookup_;
};

// The separator is used by the text form only, as the HTML form puts label and value in separate
// cells. Entries that pass ":" print without a space before the value.
Entry line(const char* id, const char* label, std::string value, const char* separator = ": ")
{
    return Entry{id, label, separator, std::move(value)};
}
// The null id is what both renderers test to recognise a spacer.
Entry blank() { return Entry{}; }

Section systemSection(const Values& v)
{
    int users = 0;
    // Counts filled slots, not the highest one: with only username02 and username05 set the result
    // is 2. The first user is not included, so the range is 0 to 10.
    for (int n = kFirstUser; n <= kLastUser; ++n) {
        char key[16];
        snprintf(key, sizeof(key), "username%02d", n);
        if (!v.text("security", key).empty())
            ++users;
    }
    return {"System",
            {blank(), line("hostname", "Serve Name", v.text("system", "hostname")),
             line("firmwareversion", "Firmware Version", v.text("system", "firmwareversion")),
             line("datetime", "Date/Time",
                  v.either("system", "timemethod", "4", "Automatic", "Keep current data and time")),
             line("useraccounts", "User Accounts", std::to_string(users)), blank()}};
}

Section networkSection(const Values& v)
{
    std::string access;
    // "1" and "2" are named and every other stored value falls to PPPoE. The SNMP texts below work
    // in the same way, with their last branch as the catch-all.
    if (v.has("network", "networktype")) {
        std::string type = v.text("network", "networktype");
        access = type == "1" ? "Get IP address automatically"
            : type == "2"    ? "Use fixed IP address"
                             : "Get IP address via PPPoE";
    }
    std::string snmpVersions;
    if (v.has("snmp", "versions")) {
        std::string versions = v.text("snmp", "versions");
        snmpVersions = versions == "1" ? "V1, V2c, V3" : versions == "2" ? "V1, V2c" : "V3 Only";
    }
    std::string authType;
    if (v.has("snmp", "adminauthtype")) {
        std::string type = v.text("snmp", "adminauthtype");
        authType = type == "1" ? "No-Auth" : type == "2" ? "MD5" : "SHA";
    }
    // Shown as at least two hexadecimal digits: a stored "46" prints as 2E and "10" as 0A. A value
    // that is not a number prints as 00.
    std::string dscp = v.has("tos", "priority") ? format("%02lX", v.number("tos", "priority", 0)) : "";
    // The prefix is added only when the key exists, otherwise the report would show a bare path as
    // if a name were set.
    std::string httpName = v.has("rtsp", "httpaccessname") ? "/kivo-cgi/" + v.text("rtsp", "httpaccessname") : "";

    Section s{"Network",
              {line("accessmethod", "Access Method", access),
               line("ipaddress", "IP Address", v.text("network", "ipaddress")),
               line("router", "Gateway", v.text("network", "router")),
               line("subnet", "Subnet Mask", v.text("network", "subnet")),
               line("dns01", "Primary DNS", v.text("network", "dns01")),
               line("dns02", "Secondary DNS", v.text("network", "dns02")),
               line("httpport", "HTTP Port", v.text("http", "httpport")),
               line("rtspport", "RTSP Port", v.text("rtsp", "rtspport")),
               line("uniaccessname", "Unicast Access Name", v.text("rtsp", "udpaccessname")),
               line("multiaccessname", "Multicast Access Name", v.text("rtsp", "multicastaccessname")),
               line("httpaccessname", "HTTP Access Name", httpName),
               line("smtpaddress1", "1st SMTP Server", v.serverOrDisable("smtp", "serverip01")),
               line("smtpaddress2", "2nd SMTP Server", v.serverOrDisable("smtp", "serverip02")),
               line("mailto01", "1st Recipient Email Address", v.text("smtp", "mailto01")),
               line("mailto02", "2nd Recipient Email Address", v.text("smtp", "mailto02")),
               line("returnemail01", "1st Sender Email Address", v.text("smtp", "returnemail01")),
               line("returnemail02", "2nd Sender Email Address", v.text("smtp", "returnemail02")),
               line("ftpaddress1", "1st FTP Server", v.serverOrDisable("ftp", "serverip01")),
               line("ftpaddress2", "2nd FTP Server", v.serverOrDisable("ftp", "serverip02")),
               line("pasvmode1", "1st FTP Passive Mode", v.enabled("ftp", "pasvmode01")),
               line("pasvmode2", "2nd FTP Passive Mode", v.enabled("ftp", "pasvmode02")),
               line("ipfilter", "Accessible IP List", v.enabled("ipfilter", "enable"), ":"),
               line("upnp", "UPnP", v.enabled("upnp", "enable")),
               line("multicastaddr", "Multicast Address", v.text("multicast", "ipaddress")),
               line("multicastttl", "Multicast TTL", v.text("multicast", "ttl")),
               line("videoport", "Multicast video port", v.text("multicast", "videoport")),
               line("audioport", "Multicast audio port", v.text("multicast", "audioport")),
               blank(),
               line("snmpversion", "SNMP Versions", snmpVersions),
               line("snmpauthtype", "Admin Auth. Type", authType),
               line("tosenable", "ToS", v.either("tos", "enable", "1", "Enable", "Disable")),
               line("dscpvalue", "DSCP Value", dscp)}};
    // An entry keeps the id as a pointer, so ids must outlive the report, as these literals do.
    // The label is copied into the entry and may come from the loop's local buffer.
    static const char* const kEventIds[] = {"eventserver1", "eventserver2", "eventserver3", "eventserver4"};
    for (int n = 1; n <= 4; ++n) {
        char key[16], label[32];
        snprintf(key, sizeof(key), "server%02d", n);
        snprintf(label, sizeof(label), "HTTP Event Server %d", n);
        std::string value;
        // Reports only whether a server is set, not its address. A missing key leaves the value
        // empty instead of "Disable".
        if (v.has("httpevent", key))
            value = v.text("httpevent", key).empty() ? "Disable" : "Enable";
        s.entries.push_back(line(kEventIds[n - 1], label, value, ":"));
    }
    s.entries.push_back(line("ddns", "DDNS", v.enabled("ddns", "enable"), ":"));
    s.entries.push_back(blank());
    return s;
}

// Describes the rate control in use: quality "1" is a fixed bit rate, "2" a fixed quality level,
// and anything else gives an empty text. column selects the video standard's figures and must be 0
// or 1; size is the stored picture size and is checked here.
std::string videoQuality(const Values& v, int column, long size)
{
    std::string quality = v.text("video", "quality");
    if (quality == "1") {
        long units = v.number("video", "bitrate", 0);
        // Keeps size - 1 within 0 to 5 for the table access below. A missing size arrives as 0 and
        // ends here too.
        if (units <= 0 || size < 1 || size > 6)
            return "";
        // Single precision, as the encoder's own figures: 600 x 0.24 gives 144.
        float kbps = static_cast<float>(units * kBitRateUnitKbps) * kBitRateRatios[size - 1][column];
        // The cast drops the fraction and does not round, so a product of 143.9 would be shown as
        // 143. A change of the arithmetic's precision can therefore change the figure by one.
        return format("Fix Bitrate %ld Kbps", static_cast<long>(kbps));
    }
    if (quality == "2") {
        long quant = v.number("video", "quant", -1);
        // The quantiser must equal a level's exactly; one between two levels leaves the text
        // empty.
        for (const QualityLevel& level : kQualityLevels) {
            if (level.quant == quant)
                return std::string("Fix Quality ") + level.label;
        }
    }
    return "";
}

Section videoSection(const Values& v)
{
    long standard = v.number("video", "modulation", 0);
    // With no fixed standard the detected one decides. For modulation 0 and actualmodulation 2,
    // standard becomes 2, so column is 1 and the PAL figures are used below.
    if (standard == 0)
        standard = v.number("video", "actualmodulation", 0);
    const int column = standard == 2 ? 1 : 0;
    const long size = v.number("video", "size", 0);

    std::string modulation;
    // standard may already hold the detected value here, so "Auto" appears only when that gave 0
    // as well.
    if (v.has("video", "modulation"))
        modulation = standard == 0 ? "Auto" : standard == 1 ? "NTSC" : "PAL";
    std::string imprint;
    // The fallback of -1 sends a missing or unreadable value to the default branch and leaves the
    // text empty; a fallback of 0 would claim "Not Shown".
    switch (v.number("video", "imprinttimestamp", -1)) {
    case 0:
        imprint = "Not Shown";
        break;
    case 1:
        imprint = "Shown on the caption";
        break;
    case 2:
        imprint = "Shown on the image";
        break;
    default:
        break;
    }
    std::string codec = v.has("video", "codectype")
        ? std::string(v.text("video", "codectype") == kMpeg4CodecType ? "MPEG4" : "MJPEG") + " "
        : "";
    // Put together without asking whether the keys exist: a missing one leaves a gap after its
    // label.
    std::string image = "Brightness: " + v.text("image", "brightness") + ", Contrast: " + v.text("image", "contrast") +
        ", Hue: " + v.text("image", "hue") + ", Saturation: " + v.text("image", "saturation");
    std::string resolution;
    // A size that is not in the table, such as the 0 of a missing key, leaves the resolution
    // empty. The width is common to both standards and only the height depends on column.
    for (const PictureSize& p : kPictureSizes) {
        if (p.value == size)
            resolution = format("%ldx%ld", p.width, p.height[column]);
    }
    long divider = v.number("video", "maxframe", 0);
    // maxframe is a position in the rate table, not a rate: 3 reads the third entry of the
    // standard's row. The range check must come before the access, since a missing key gives 0 and
    // would index -1.
    std::string frameRate = divider >= 1 && divider <= 5 ? std::to_string(kFrameRates[column][divider - 1]) : "";
    std::string uartMode;
    if (v.has("serial", "uartmode")) {
        std::string mode = v.text("serial", "uartmode");
        uartMode = mode == "0" ? "RS232" : mode == "1" ? "RS485" : "RS422";
    }
    std::string driver;
    long slot = v.number("serial", "ptzdriver", 0);
    // ptzdriver holds a slot number, and the driver's name is found under that slot's key in
    // camctrl: 7 leads to "drivers07". The limits keep the number to the two digits of the key.
    if (slot >= 1 && slot <= 99) {
        char key[16];
        snprintf(key, sizeof(key), "drivers%02ld", slot);
        driver = v.text("camctrl", key);
    }

    return {"Video/Audio",
            {line("modulation", "Camera Modulation", modulation), line("textonvideo", "Image Information", imprint),
             line("textonscreen", "ImageAppearance", v.text("video", "text")),
             line("camid", "Camera ID", v.text("serial", "camid")), line("codectype", "Encode Standard", codec),
             line("imagesetting", "Image Settings", image, ":"), line("resolution", "Resolution (Size)", resolution),
             line("framerate", "Maximum FPS", frameRate),
             line("keyinterval", "Key Frame Interval", v.text("video", "keyinterval")),
             line("quality", "Video Quality Control", videoQuality(v, column, size)),
             line("uartmode", "Interface Mode", uartMode), line("ptzdriver", "Select Camera Driver", driver),
             line("audioinput", "Audio Setting", v.either("audio", "source", "1", "Line In", "Microphone")), blank()}};
}

// The meaning of the states is not uniform: "1" is Connected or High for the video and the inputs,
// while "0" is Open for the relays and Connected for the power supplies. Check the value compared
// with when adding a line. The network text is taken over as given.
Section connectSection(const Values& v, const std::string& network)
{
    return {"Connect Status",
            {line("networktype", "Network", network),
             line("videostatus", "Video", v.either("event", "video01status", "1", "Connected", "Disconnect")),
             line("di01status", "DI1", v.either("event", "di01status", "1", "High", "Low")),
             line("di02status", "DI2", v.either("event", "di02status", "1", "High", "Low")),
             line("do01status", "RELAY1", v.either("event", "do01status", "0", "Open", "Close")),
             line("do02status", "RELAY2", v.either("event", "do02status", "0", "Open", "Close")),
             line("powerstatus01", "Power1", v.either("event", "power01status", "0", "Connected", "Disconnect")),
             line("powerstatus02", "Power2", v.either("event", "power02status", "0", "Connected", "Disconnect")),
             blank()}};
}

} // namespace

// The order here is the order of the sections in both output forms. The entries hold copies of the
// looked-up values, so the lookup is needed only during the call.
Report collect(const Lookup& lookup, const std::string& network)
{
    Values v(lookup);
    return {systemSection(v), networkSection(v), videoSection(v), connectSection(v, network)};
}

std::string networkState(int phyWord)
{
    // This check comes first because the bits mean something only in a word from a successful
    // probe; without it a failed probe would be reported as a link state.
    if (!phyProbed(phyWord))
        return "unknown";
    char text[64];
    // A word with the bits for 100 Mbit, full duplex, auto-negotiation and link set but not fibre
    // gives "100 FULL auto:ON Link:ON Fiber:No". The longest result has 36 characters and fits the
    // buffer.
    snprintf(text, sizeof(text), "%s %s auto:%s Link:%s Fiber:%s", phyWord & kPhy100Mbit ? "100" : "10",
             phyWord & kPhyFullDuplex ? "FULL" : "HALF", phyWord & kPhyAutoNegotiation ? "ON" : "OFF",
             phyWord & kPhyLinkUp ? "ON" : "OFF", phyWord & kPhyFibre ? "Yes" : "No");
    return text;
}

// Each section is its heading in brackets, then one line per entry led by a tab, for example
// "\tServe Name: Gate Camera". Values are written as stored, without escaping.
std::string renderText(const Report& report)
{
    std::string out;
    for (const Section& s : report) {
        out += "[" + std::string(s.heading) + "]\n";
        for (const Entry& e : s.entries) {
            out += e.id ? "\t" + e.label + e.separator + e.value + "\n" : "\n";
        }
    }
    return out;
}

std::string renderHtml(const Report& report)
{
    std::string out = "<h3>System Status</h3>\n";
    for (const Section& s : report) {
        out += "<table class=\"list\">\n<tr><th colspan=\"2\">" + websEscapeHtml(s.heading) + "</th></tr>\n";
        for (const Entry& e : s.entries) {
            if (!e.id)
                continue;
            // Label and value are escaped because the values are settings that may hold markup
            // characters. The id goes in as it is, so it must stay a plain literal that needs no
            // escaping.
            out += "<tr><td>" + websEscapeHtml(e.label.c_str()) + "</td><td><span id=\"" + e.id + "\">" +
                websEscapeHtml(e.value.c_str()) + "</span></td></tr>\n";
        }
        out += "</table>\n";
    }
    return out;
}

} // namespace diagnosis

namespace {

// Written beside the file and renamed over it, so a reader never sees half a report.
bool replaceFile(const std::string& path, const std::string& content)
{
    // Kept in the same directory so that the rename stays within one file system, which rename()
    // requires.
    std::string scratch = path + ".new";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        // The flush brings out write errors, such as a full disk, that buffering would otherwise
        // hide until after the check. On failure the existing file is left as it was. The
        // enclosing block closes the stream before the rename.
        if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush())
            return false;
    }
    return rename(scratch.c_str(), path.c_str()) == 0;
}

} // namespace

// Returns 0 once the new file is in place and -1 when it could not be written. Any mode other than
// kDiagnosisHtml produces the text form.
int MakeDiagnosis(int mode)
{
    // This text stays in the report when no socket can be opened; the rest of the report is still
    // written.
    std::string network = diagnosis::kNetworkDetectionError;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
        network = diagnosis::networkState(detect_phy(sock, netif::deviceInterface().c_str()));
        close(sock);
    }
    // collect() sees the store only through this function, so the report can be built from any
    // other source of values as well.
    diagnosis::Report report = diagnosis::collect(
        [](const char* section, const char* key) -> const char* { return store_view::liveValue(section, key); },
        network);
    bool html = mode == kDiagnosisHtml;
    std::string content = html ? diagnosis::renderHtml(report) : diagnosis::renderText(report);
    return replaceFile(devicePath(html ? kDiagnosisHtmlFile : kDiagnosisTextFile), content) ? 0 : -1;
}
