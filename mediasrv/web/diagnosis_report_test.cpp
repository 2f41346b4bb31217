// The diagnosis report of a fixture store (the default table with the values
// below): the text form against a golden file, the HTML form's spans against
// the text form's values, the video tables and the network port's line.
#include "diagnosis_report.h"
#include "phy_probe.h"

#include "system_config.h"

#include "device_root.h"
#include "diagnosis_files.h"

#include "fake_store.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using Values = std::map<std::string, std::string>; // "section/key" -> value

// The default table's values, as a store built from it holds them.
Values defaults()
{
    Values values;
    std::string section;
    // The scan ends at the first row whose flags are 0, or after kSystemConfigRows rows if there
    // is none, so unused rows at the end of the table add no keys.
    for (int i = 0; i < kSystemConfigRows && SystemConfig[i].flags != 0; ++i) {
        const tag_SystemConfig& row = SystemConfig[i];
        // Bit 0x01 marks a row that opens a section and holds no value of its own. Its name
        // prefixes the rows after it until the next such row: "system" followed by "hostname"
        // gives the key "system/hostname".
        if (row.flags & 0x01) {
            section = row.name;
        } else {
            values[section + "/" + row.name] = row.defaultValue;
        }
    }
    return values;
}

// The defaults with changes; a change of a key the table lacks fails the test.
Values fixture(const Values& changes)
{
    Values values = defaults();
    for (const auto& [key, value] : changes) {
        // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. An
        // unknown key is reported and still stored, so the test runs on but ends as failed; a
        // misspelt key cannot pass for a setting without effect.
        EXPECT_TRUE(values.count(key)) << key << " is not a key of the store";
        values[key] = value;
    }
    return values;
}

// The lambda keeps a reference to the map and hands out pointers into its strings. The map must
// therefore outlive the lookup and stay unchanged while a pointer is in use; pass a named
// variable, not a temporary.
diagnosis::Lookup lookupIn(const Values& values)
{
    return [&values](const char* section, const char* key) -> const char* {
        auto it = values.find(std::string(section) + "/" + key);
        // A missing key gives null, while a key with an empty value gives a pointer to an empty
        // string, as the Lookup type requires.
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

// Shared by the golden file test and the HTML test, so a change here also changes the text
// compared with the golden file. The host name holds <, >, & and a double quote to make the HTML
// form escape something.
const Values kFixtureChanges = {
    {"system/hostname", "Gate <North> & \"Yard\""},
    {"system/firmwareversion", "2.1.7"},
    {"system/timemethod", "4"},
    {"security/username02", "viewer"},
    {"security/username05", "ops"},
    {"network/networktype", "2"},
    {"network/ipaddress", "10.0.0.20"},
    {"network/router", "10.0.0.1"},
    {"network/dns01", "10.0.0.2"},
    {"http/httpport", "8080"},
    {"rtsp/rtspport", "8554"},
    {"smtp/serverip01", "mail.example.org"},
    {"smtp/mailto01", "ops@example.org"},
    {"smtp/returnemail01", "cam@example.org"},
    {"ftp/serverip02", "ftp.example.org"},
    {"ftp/pasvmode02", "1"},
    {"ipfilter/enable", "1"},
    {"snmp/versions", "2"},
    {"snmp/adminauthtype", "3"},
    {"tos/enable", "1"},
    {"tos/priority", "46"},
    {"httpevent/server02", "http://events.example.org/cgi"},
    {"video/actualmodulation", "1"},
    {"video/imprinttimestamp", "2"},
    {"video/text", "Door"},
    {"serial/camid", "7"},
    {"image/brightness", "2"},
    {"image/contrast", "-1"},
    {"video/size", "3"},
    {"video/maxframe", "3"},
    {"video/keyinterval", "30"},
    {"video/quality", "1"},
    {"video/bitrate", "20"},
    {"serial/uartmode", "0"},
    {"serial/ptzdriver", "3"},
    {"audio/source", "2"},
    {"event/video01status", "1"},
    {"event/di01status", "1"},
    {"event/do02status", "1"},
    {"event/power02status", "1"},
};

// A port without the fibre bit: networkState() turns this word into "100 FULL auto:ON Link:ON
// Fiber:No".
constexpr int kLinkedFullDuplex100 = kPhyLinkUp | kPhyFullDuplex | kPhy100Mbit | kPhyAutoNegotiation;

// Binary mode keeps the line ends as they are stored. A file that cannot be opened gives an empty
// string, so a missing golden file shows up as a mismatch against the whole report.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string unescapeHtml(std::string text)
{
    // The ampersand comes last: text that was escaped from a literal "&lt;" reads "&amp;lt;" and
    // must come back as "&lt;". With &amp; first, the later step would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        // Each replacement makes the text shorter, so searching again from the start comes to an
        // end.
        for (size_t at; (at = text.find(entity)) != std::string::npos;)
            text.replace(at, strlen(entity), plain);
    }
    return text;
}

// The spans of the HTML form in order: id and content as written.
std::vector<std::pair<std::string, std::string>> spans(const std::string& html)
{
    std::vector<std::pair<std::string, std::string>> out;
    const std::string open = "<span id=\"";
    // In <span id="ddns">0</span> the id starts at 10, the closing quote is at 14 and the content
    // starts two characters later, at 16. The search resumes at the closing tag, so spans are
    // collected in document order; a span nested in another would not be listed separately.
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
        at += open.size();
        size_t idEnd = html.find("\">", at);
        size_t end = html.find("</span>", idEnd);
        out.emplace_back(html.substr(at, idEnd - at), html.substr(idEnd + 2, end - idEnd - 2));
        at = end;
    }
    return out;
}

TEST(DiagnosisReport, TextFormMatchesTheGoldenFile)
{
    Values values = fixture(kFixtureChanges);
    std::string text =
        diagnosis::renderText(diagnosis::collect(lookupIn(values), diagnosis::networkState(kLinkedFullDuplex100)));
    EXPECT_EQ(text, readFile(sourceDir() + "/mediasrv/web/testdata/diagnosis_report.txt"));
}

// Every value of the text form, in the same order, under the span id of its label.
TEST(DiagnosisReport, HtmlFormCarriesTheSameValuesUnderTheirIds)
{
    // The table is in the order in which the HTML form writes its spans, since both are walked
    // with one index. Each label includes its separator: those ending in a bare colon belong to
    // entries whose value follows at once, without the default space.
    const std::pair<const char*, const char*> labels[] = {
        {"hostname", "Serve Name: "},
        {"firmwareversion", "Firmware Version: "},
        {"datetime", "Date/Time: "},
        {"useraccounts", "User Accounts: "},
        {"accessmethod", "Access Method: "},
        {"ipaddress", "IP Address: "},
        {"router", "Gateway: "},
        {"subnet", "Subnet Mask: "},
        {"dns01", "Primary DNS: "},
        {"dns02", "Secondary DNS: "},
        {"httpport", "HTTP Port: "},
        {"rtspport", "RTSP Port: "},
        {"uniaccessname", "Unicast Access Name: "},
        {"multiaccessname", "Multicast Access Name: "},
        {"httpaccessname", "HTTP Access Name: "},
        {"smtpaddress1", "1st SMTP Server: "},
        {"smtpaddress2", "2nd SMTP Server: "},
        {"mailto01", "1st Recipient Email Address: "},
        {"mailto02", "2nd Recipient Email Address: "},
        {"returnemail01", "1st Sender Email Address: "},
        {"returnemail02", "2nd Sender Email Address: "},
        {"ftpaddress1", "1st FTP Server: "},
        {"ftpaddress2", "2nd FTP Server: "},
        {"pasvmode1", "1st FTP Passive Mode: "},
        {"pasvmode2", "2nd FTP Passive Mode: "},
        {"ipfilter", "Accessible IP List:"},
        {"upnp", "UPnP: "},
        {"multicastaddr", "Multicast Address: "},
        {"multicastttl", "Multicast TTL: "},
        {"videoport", "Multicast video port: "},
        {"audioport", "Multicast audio port: "},
        {"snmpversion", "SNMP Versions: "},
        {"snmpauthtype", "Admin Auth. Type: "},
        {"tosenable", "ToS: "},
        {"dscpvalue", "DSCP Value: "},
        {"eventserver1", "HTTP Event Server 1:"},
        {"eventserver2", "HTTP Event Server 2:"},
        {"eventserver3", "HTTP Event Server 3:"},
        {"eventserver4", "HTTP Event Server 4:"},
        {"ddns", "DDNS:"},
        {"modulation", "Camera Modulation: "},
        {"textonvideo", "Image Information: "},
        {"textonscreen", "ImageAppearance: "},
        {"camid", "Camera ID: "},
        {"codectype", "Encode Standard: "},
        {"imagesetting", "Image Settings:"},
        {"resolution", "Resolution (Size): "},
        {"framerate", "Maximum FPS: "},
        {"keyinterval", "Key Frame Interval: "},
        {"quality", "Video Quality Control: "},
        {"uartmode", "Interface Mode: "},
        {"ptzdriver", "Select Camera Driver: "},
        {"audioinput", "Audio Setting: "},
        {"networktype", "Network: "},
        {"videostatus", "Video: "},
        {"di01status", "DI1: "},
        {"di02status", "DI2: "},
        {"do01status", "RELAY1: "},
        {"do02status", "RELAY2: "},
        {"powerstatus01", "Power1: "},
        {"powerstatus02", "Power2: "},
    };
    Values values = fixture(kFixtureChanges);
    diagnosis::Report report = diagnosis::collect(lookupIn(values), diagnosis::networkState(kLinkedFullDuplex100));
    std::string text = diagnosis::renderText(report);
    std::string html = diagnosis::renderHtml(report);
    // The > and </ around the heading make the match exact, so "System" is not satisfied by the
    // "System Status" heading.
    for (const char* heading : {"System Status", "System", "Network", "Video/Audio", "Connect Status"}) {
        EXPECT_NE(html.find(std::string(">") + heading + "</"), std::string::npos) << heading;
    }

    auto found = spans(html);
    // A fatal check, because the loop indexes labels with the position in found and would run past
    // the table if there were more spans. A new entry in the report needs a row in the table too.
    ASSERT_EQ(found.size(), std::size(labels));
    for (size_t i = 0; i < found.size(); ++i) {
        const auto& [id, label] = labels[i];
        // The tab ties the label to the start of an entry's line, so a label that is the tail of a
        // longer one does not match there.
        size_t at = text.find(std::string("\t") + label);
        ASSERT_NE(at, std::string::npos) << label;
        at += 1 + strlen(label);
        // The value runs from behind the label to the line end. An empty value gives an empty
        // string, which must match an empty span.
        std::string value = text.substr(at, text.find('\n', at) - at);
        EXPECT_EQ(found[i].first, id);
        EXPECT_EQ(unescapeHtml(found[i].second), value) << id;
        // The comparison above would also accept a value written raw, as unescaping leaves plain
        // characters alone. This check catches that; & is left out because every entity starts
        // with it.
        EXPECT_EQ(found[i].second.find_first_of("<>\""), std::string::npos) << id << ": written unescaped";
    }
}

// The video values by standard: frame rates are dividers, bit rates units of
// 30 kbit/s scaled by the picture size's ratio.
TEST(DiagnosisReport, VideoTablesByStandard)
{
    struct Case {
        Values changes;
        const char* modulation;
        const char* resolution;
        const char* frameRate;
        const char* quality;
    };
    // The cases cover how the settings combine. With modulation 0 the standard comes from
    // actualmodulation (1 NTSC, 2 PAL); with 1 or 2 modulation decides by itself, as in the third
    // case, which is PAL although actualmodulation is 1. Quality 1 shows the bit rate, quality 2
    // the name for quant. Bit rates: 180 x 30 = 5400 at size 1, but 100 x 30 = 3000 becomes 660 at
    // size 4, a ratio of 0.22, and 40 x 30 = 1200 becomes 1140 at size 5, a ratio of 0.95.
    const Case cases[] = {
        {{{"video/modulation", "0"},
          {"video/actualmodulation", "1"},
          {"video/size", "1"},
          {"video/maxframe", "5"},
          {"video/quality", "1"},
          {"video/bitrate", "180"}},
         "NTSC",
         "720x480",
         "30",
         "Fix Bitrate 5400 Kbps"},
        {{{"video/modulation", "0"},
          {"video/actualmodulation", "2"},
          {"video/size", "1"},
          {"video/maxframe", "5"},
          {"video/quality", "2"},
          {"video/quant", "13"}},
         "PAL",
         "720x576",
         "25",
         "Fix Quality Medium"},
        {{{"video/modulation", "2"},
          {"video/actualmodulation", "1"},
          {"video/size", "4"},
          {"video/maxframe", "3"},
          {"video/quality", "1"},
          {"video/bitrate", "100"}},
         "PAL",
         "320x288",
         "8",
         "Fix Bitrate 660 Kbps"},
        {{{"video/modulation", "1"},
          {"video/size", "2"},
          {"video/maxframe", "1"},
          {"video/quality", "2"},
          {"video/quant", "4"}},
         "NTSC",
         "640x480",
         "1",
         "Fix Quality Excellent"},
        {{{"video/modulation", "1"},
          {"video/size", "5"},
          {"video/maxframe", "4"},
          {"video/quality", "1"},
          {"video/bitrate", "40"}},
         "NTSC",
         "704x480",
         "15",
         "Fix Bitrate 1140 Kbps"},
        // Values outside the tables show nothing rather than a neighbour's figure.
        {{{"video/modulation", "1"},
          {"video/size", "9"},
          {"video/maxframe", "6"},
          {"video/quality", "2"},
          {"video/quant", "7"}},
         "NTSC",
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        // Each case starts again from the defaults, so a key it does not name has its default
        // value and not that of the case before.
        Values values = fixture(c.changes);
        std::string text = diagnosis::renderText(diagnosis::collect(lookupIn(values), "unknown"));
        // The map is sorted by key, so begin() is the alphabetically first change, not the first
        // one written. The first case is labelled "1 720x480", from actualmodulation.
        std::string where = c.changes.begin()->second + " " + c.resolution;
        // The line end is part of each search, so a frame rate of "1" is not found in "15", and an
        // empty expectation matches only a line with no value.
        EXPECT_NE(text.find(std::string("\tCamera Modulation: ") + c.modulation + "\n"), std::string::npos) << where;
        EXPECT_NE(text.find(std::string("\tResolution (Size): ") + c.resolution + "\n"), std::string::npos) << where;
        EXPECT_NE(text.find(std::string("\tMaximum FPS: ") + c.frameRate + "\n"), std::string::npos) << where;
        EXPECT_NE(text.find(std::string("\tVideo Quality Control: ") + c.quality + "\n"), std::string::npos) << where;
    }
}

TEST(DiagnosisReport, MissingKeysShowEmptyValues)
{
    // Erasing the keys makes the lookup return null for them, which an empty default would not do.
    // The four reach the report as plain text, through the frame rate table and as an input's
    // status, and in each case the label must stay with nothing behind it.
    Values values = fixture({});
    for (const char* key : {"tos/priority", "smtp/serverip01", "video/maxframe", "event/di01status"})
        values.erase(key);
    std::string text = diagnosis::renderText(diagnosis::collect(lookupIn(values), "unknown"));
    for (const char* line : {"\tDSCP Value: \n", "\t1st SMTP Server: \n", "\tMaximum FPS: \n", "\tDI1: \n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// A failed probe is "unknown", never a state it did not read.
TEST(DiagnosisReport, NetworkPortState)
{
    // A word of 0 is a valid reading with every flag clear, so it is spelled out as 10 HALF with
    // all else off. Only the two failure codes give "unknown".
    const std::pair<int, const char*> cases[] = {
        {0, "10 HALF auto:OFF Link:OFF Fiber:No"},
        {kLinkedFullDuplex100 | kPhyFibre, "100 FULL auto:ON Link:ON Fiber:Yes"},
        {kPhyLinkUp | kPhy100Mbit, "100 HALF auto:OFF Link:ON Fiber:No"},
        {kPhyMiiFailed, "unknown"},
        {kPhyEepromFailed, "unknown"},
    };
    for (const auto& [word, state] : cases)
        EXPECT_EQ(diagnosis::networkState(word), state) << word;

    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    // Fatal, since without a valid descriptor the two probes below would say nothing about the
    // interfaces.
    ASSERT_GE(sock, 0);
    EXPECT_EQ(detect_phy(sock, "lo"), kPhyMiiFailed) << "the loopback interface has no PHY";
    EXPECT_EQ(detect_phy(sock, "nosuchif0"), kPhyMiiFailed);
    close(sock);
}

// Both files from the live store, the network line of the configured interface.
TEST(DiagnosisReport, MakeDiagnosisWritesTheFileOfTheMode)
{
    TempDeviceRoot root;
    root.writeFile(kDiagnosisTextFile, "an older report that is longer than the new one\n" + std::string(8000, 'x'));
    testsupport::FakeStore store;
    store.set("system", "hostname", "Lab <1>");
    // The loopback interface has no PHY, so the network line is "unknown" on whatever machine runs
    // the test. The checks up to unsetenv are non-fatal, so the variable is removed even when one
    // fails and does not reach later tests.
    setenv("NUVRA_ETHERNET_IF", "lo", 1);
    EXPECT_EQ(MakeDiagnosis(kDiagnosisText), 0);
    EXPECT_EQ(MakeDiagnosis(kDiagnosisHtml), 0);
    unsetenv("NUVRA_ETHERNET_IF");
    std::string text = root.readFile(kDiagnosisTextFile);
    // rfind with position 0 tests for a prefix: the report must start with this section. The host
    // name stays unescaped here, while the HTML file checked below has it as Lab &lt;1&gt;.
    EXPECT_EQ(text.rfind("[System]\n\n\tServe Name: Lab <1>\n", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\tNetwork: unknown\n"), std::string::npos);
    EXPECT_EQ(text.find("older"), std::string::npos);
    EXPECT_NE(root.readFile(kDiagnosisHtmlFile).find("<span id=\"hostname\">Lab &lt;1&gt;</span>"), std::string::npos);
}

} // namespace
