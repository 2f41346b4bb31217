// The page functions against a real store holding a small fixture: each
// function is called from an ASP page served by the web server, and its
// output is compared with the expected text (the whole text, or fragments of
// the long blocks). Values that could break a page carry quotes and markup.
#include "web_server.h"
#include "web_test_client.h"

#include "store_test_support.h"

#include "store_loader.h"
#include "system_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Stored as the http port by the fixture and used again for waiting and fetching, so the three
// must share this constant.
constexpr int kPort = 18097;
// The fixture sets the password but no username01, so the name admin has to come from the template
// settings.
const std::string kAdmin = "-u admin:adminpass1";
// Holds neither camctrl nor conf, which makes this the user for whom the PTZ panel link and the
// configuration link must stay empty.
const std::string kViewer = "-u viewer:viewpass"; // talk|do1
// Has the right to relay 2 but not relay 1, so the relay panel must show one row. That row calls
// SetRelay with 1, as the script counts relays from 0.
const std::string kCam = "-u cam:campass";        // camctrl|do2
// Shows that the conf right opens the configuration link but not the menu tree, which is left to
// the first user.
const std::string kConf = "-u conf:confpass";     // conf

// Each test gets its own device root, booted store and running web server. SetUp builds them in
// order of dependence, and TearDown takes them down from the server backwards. Tests change
// settings through setLive and read pages through output.
class PageFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("NUVRA_ETHERNET_IF", "lo", 1);
        // The settings file has to be in place before the store boots from it.
        root_.writeFile("/userdisk/sys_config.ini", store_test::templateIni());
        ASSERT_TRUE(store_test::bootStore());
        // The library is copied into the temporary root because openDLL is given its device path,
        // not the path in the build directory.
        std::filesystem::copy_file(buildDir() + "/cfgstore/cfgcore.so", root_.file("/userdisk/cfgcore.so"));
        handle_ = openDLL("/userdisk/cfgcore.so");
        ASSERT_NE(handle_, nullptr);
        // A null value stands for the port number, filled in by the loop below. The rows are
        // chosen to be told apart in the output: most selections differ from the first option, and
        // several texts hold quotes, angle brackets or a backslash. The empty drivers03 tests
        // where the PTZ driver list ends, since drivers04 after it must not appear in the expected
        // options. An eventserver of 5 sets bits 0 and 2, 8 sets bit 3 and 2 sets bit 1.
        const char* fixture[][3] = {
            {"http", "httpport", nullptr},
            {"security", "userpass01", "adminpass1"},
            {"security", "username02", "viewer"},
            {"security", "userpass02", "viewpass"},
            {"security", "userattr02", "talk|do1"},
            {"security", "username03", "cam"},
            {"security", "userpass03", "campass"},
            {"security", "userattr03", "camctrl|do2"},
            {"security", "username04", "conf"},
            {"security", "userpass04", "confpass"},
            {"security", "userattr04", "conf"},
            {"system", "hostname", "Cam \"A\" <b>\\x"},
            {"system", "modelname", "Q8 <i>"},
            {"system", "ntpserver", "ntp\"x"},
            {"system", "timemethod", "4"},
            {"system", "timezone", "0"},
            {"system", "updateinterval", "86400"},
            {"smtp", "serverip01", "mail.example"},
            {"network", "dns01", "10.0.0.53"},
            {"network", "networktype", "2"},
            {"upnp", "enable", "1"},
            {"ddns", "enable", "0"},
            {"ddns", "provider", "3"},
            {"video", "actualmodulation", "2"},
            {"video", "size", "3"},
            {"video", "maxframe", "2"},
            {"video", "keyinterval", "30"},
            {"video", "quality", "1"},
            {"video", "bitrate", "40"},
            {"video", "quant", "8"},
            {"video", "text", "It's </script>"},
            {"video", "imprinttimestamp", "2"},
            {"snmp", "versions", "2"},
            {"snmp", "adminauthtype", "3"},
            {"serial", "baudrate", "115200"},
            {"serial", "databit", "7"},
            {"serial", "stopbit", "2"},
            {"serial", "paritybit", "1"},
            {"serial", "uartmode", "2"},
            {"serial", "ptzdriver", "2"},
            {"camctrl", "drivers01", "None"},
            {"camctrl", "drivers02", "Dome <2>"},
            {"camctrl", "drivers03", ""},
            {"camctrl", "drivers04", "Unreachable"},
            {"camctrl", "presetname03", "Door \"1\""},
            {"dialarm", "triggercond02", "3"},
            {"dialarm", "triggerdo2_01", "1"},
            {"dialarm", "sendviaftp02", "1"},
            {"dialarm", "eventserver01", "5"},
            {"dialarm", "customcgicmd02", "a=1&b=2"},
            {"motiondetect", "triggerdo1_03", "1"},
            {"motiondetect", "eventserver02", "8"},
            {"videoalarm", "triggerdo02", "1"},
            {"videoalarm", "sendhttpevent", "1"},
            {"videoalarm", "eventserver", "2"},
            {"alarm", "enablepowerfail", "1"},
            {"alarm", "poweraction02", "2"},
            {"alarm", "triggernetworkfail01", "1"},
            {"alarmbasic", "sendvideo", "6"},
            {"alarmbasic", "maxrecordsize", "4"},
            {"alarmbasic", "prerecordsize", "30"},
        };
        // The store is changed before the server thread starts, so the server sees the finished
        // fixture from its first request on.
        for (const auto& row : fixture)
            setLive(row[0], row[1], row[2] ? row[2] : std::to_string(kPort));
        // Two records in a known order, the first with markup, for the getSystemLog case.
        log_main("SYS: first <record>");
        log_main("SEC: second");
        // Has to come before web_main, which opens the listening socket in the thread below.
        websSetListenAddress("127.0.0.1");
        // web_main blocks while it serves, so it needs a thread of its own; it returns after
        // TearDown sets webstop.
        server_ = std::thread([] { web_main(nullptr); });
        // Without this wait the first fetch could arrive before the port is open.
        ASSERT_TRUE(webtest::waitListening(kPort));
    }

    // The order matters: the server must have ended before the shared memory it reads is released,
    // and the library is closed last because the store calls go into it.
    void TearDown() override
    {
        // The running server is stopped through the store; the join below waits until it has
        // noticed.
        setLive("additional", "webstop", "1");
        server_.join();
        store::endConfigShareMemory();
        closeDLL(handle_);
        // Removes the override so that it does not leak into later tests of the same process.
        unsetenv("NUVRA_ETHERNET_IF");
    }

    // Writes straight into the row of the running store, without a form or a save. ASSERT_NE needs
    // a void function and leaves only setLive, so with an unknown key the test is marked failed
    // but the caller's loop goes on.
    static void setLive(const char* section, const char* key, const std::string& value)
    {
        tag_IniElement* row = store::getConfigValueExist(section, key);
        ASSERT_NE(row, nullptr) << section << "/" << key;
        // Bounded by the row's own buffer: a longer value would be cut and still end in a null
        // character.
        snprintf(row->value, sizeof(row->value), "%s", value.c_str());
    }

    // The body of a page that holds only the call.
    std::string output(const std::string& call, const std::string& user)
    {
        // A new page name for each call, case1, case2 and so on, so no answer can come from a page
        // written earlier.
        std::string page = "/case" + std::to_string(++pages_) + ".asp";
        // Nothing surrounds the call, so the body is exactly what the function wrote and can be
        // compared whole.
        root_.writeFile("/userdisk/web" + page, "<% " + call + " %>");
        return webtest::bodyOf(webtest::fetch(kPort, page, user));
    }

    // Declared first and therefore destroyed last, after the thread object that served files from
    // it.
    TempDeviceRoot root_;
    void* handle_ = nullptr;
    // Must be joined before the fixture is destroyed, as destroying a joinable std::thread ends
    // the program.
    std::thread server_;
    int pages_ = 0;
};

// Builds the expected text of a select list. Attributes must bring their own leading space, and
// labels are inserted as they are, so the cases pass them already escaped.
std::string options(const std::string& name, const std::string& attributes,
                    const std::vector<std::pair<std::string, std::string>>& rows, const std::string& selected)
{
    std::string out = "<select name=\"" + name + "\"" + attributes + ">\n";
    for (const auto& r : rows) {
        // The value decides the selection, not the label: a stored maxframe of 2 selects the
        // option labelled 3. The space after the value is written for unselected options too. An
        // empty selection matches none of the rows given, as getPreset expects.
        out += "<option value=\"" + r.first + "\" " + (r.first == selected ? "selected" : "") + ">" + r.second +
            "</option>\n";
    }
    return out + "</select>\n";
}

// One call, the user who asks for the page, and the complete text it must produce.
struct Case {
    // Script source as it stands in the page, including the closing semicolon.
    const char* call;
    // Credentials in the form fetch takes them, one of the constants above.
    std::string user;
    std::string expected;
};

// Compares whole outputs, so a changed space or line end fails a case. That suits the short
// writers and lists; the long blocks are checked by fragments in the next test.
TEST_F(PageFunctions, ValueWritersAndOptionListsWriteTheStoredValuesEscaped)
{
    // getSetting joins its last two arguments into the key: "dns" with "01" reads dns01, and
    // "serverip" with "1" reads serverip01. A missing row differs by function: empty text from
    // getSetting and getSettingNI, one space from getSettingCB_NI, -1 from getItemMaxLength. The
    // same host name is expected in two forms, with HTML entities from getSetting and with \x
    // escapes from getHostName, where the backslash is doubled as well. The user matters in the
    // later cases, whose blocks depend on privileges.
    const Case cases[] = {
        {"getSetting(\"smtp\", \"serverip\", \"1\");", kAdmin, "mail.example"},
        {"getSetting(\"network\", \"dns\", \"01\");", kAdmin, "10.0.0.53"},
        {"getSetting(\"network\", \"dns\", \"12\");", kAdmin, ""},
        {"getSetting(\"system\", \"hostname\", \"\");", kAdmin, "Cam &quot;A&quot; &lt;b&gt;\\x"},
        {"getSettingNI(\"system\", \"hostname\");", kAdmin, "Cam &quot;A&quot; &lt;b&gt;\\x"},
        {"getSettingNI(\"system\", \"nothere\");", kAdmin, ""},
        {"getSettingCB_NI(\"upnp\", \"enable\");", kAdmin, "checked"},
        {"getSettingCB_NI(\"ddns\", \"enable\");", kAdmin, ""},
        {"getSettingCB_NI(\"ddns\", \"nothere\");", kAdmin, " "},
        {"getHostName();", kAdmin, "Cam \\x22A\\x22 \\x3cb\\x3e\\\\x"},
        {"getModelName();", kAdmin, "Q8 &lt;i&gt;"},
        {"getLanDNS1();", kAdmin, "10.0.0.53"},
        {"getLanDNS2();", kAdmin, ""},
        {"getModulation();", kAdmin, "2"},
        {"getVideoSize();", kAdmin, "3"},
        {"getDDNSChecked();", kAdmin, ""},
        {"getUPnPChecked();", kAdmin, "checked"},
        {"getItemMaxLength(\"system\", \"hostname\");", kAdmin, "40"},
        {"getItemMaxLength(\"security\", \"userpass01\");", kAdmin, "14"},
        {"getItemMaxLength(\"http\", \"httpport\");", kAdmin, "5"},
        {"getItemMaxLength(\"system\", \"nothere\");", kAdmin, "-1"},
        {"getIPAddress();", kAdmin, "127.0.0.1"},
        {"getNetmask();", kAdmin, "255.0.0.0"},
        {"getGateway();", kAdmin, "0.0.0.0"}, // no default route in the test namespace
        {"getMagicCode();", kAdmin, "YWRtaW46YWRtaW5wYXNzMQ=="},
        {"getSNMPObjID();", kAdmin, "enterprise.32473.8.1.2"},
        // Option lists: the store's values, labelled for the PAL camera of the fixture.
        {"getResolution();", kAdmin,
         options("video_size", " onchange=\"ChangeVideoSize()\"",
                 {{"1", "720x576"}, {"2", "640x576"}, {"3", "352x288"}, {"4", "320x288"}, {"5", "704x576"}}, "3")},
        {"getMaxFrameRate();", kAdmin,
         options("video_maxframe", "", {{"1", "1"}, {"2", "3"}, {"3", "8"}, {"4", "12"}, {"5", "25"}}, "2")},
        {"getKeyFrameInterval();", kAdmin,
         options("video_keyinterval", "", {{"5", "5"}, {"15", "15"}, {"30", "30"}, {"60", "60"}, {"90", "90"}}, "30")},
        {"getVideoQualityControl();", kAdmin,
         "<table>\n<tr><td><input type=\"radio\" name=\"video_quality\" value=\"1\" checked>Fixed bit rate:</td><td>" +
             options("video_bitrate", "",
                     {{"20", "600 Kbps"},
                      {"40", "1200 Kbps"},
                      {"60", "1800 Kbps"},
                      {"80", "2400 Kbps"},
                      {"100", "3000 Kbps"},
                      {"120", "3600 Kbps"},
                      {"140", "4200 Kbps"},
                      {"160", "4800 Kbps"},
                      {"180", "5400 Kbps"}},
                     "40") +
             "</td></tr>\n<tr><td><input type=\"radio\" name=\"video_quality\" value=\"2\" >Fixed quality:</td><td>" +
             options("video_quant", "",
                     {{"4", "Excellent"}, {"6", "Detailed"}, {"8", "Good"}, {"11", "Standard"}, {"13", "Medium"}},
                     "8") +
             "</td></tr>\n</table>\n"},
        {"getNetworkMethod();", kAdmin,
         "<table>\n<tr><td><input type=\"radio\" name=\"network_networktype\" value=\"1\" >Get IP address "
         "automatically</td></tr>\n<tr><td><input type=\"radio\" name=\"network_networktype\" value=\"2\" checked>Use "
         "fixed IP address</td></tr>\n</table>\n"},
        {"getDDNSProvider();", kAdmin,
         options("ddns_provider", "",
                 {{"1", "Service A, dynamic host"},
                  {"2", "Service A, custom host"},
                  {"3", "Service B"},
                  {"4", "Service C"}},
                 "3")},
        {"getSNMPVersions();", kAdmin,
         options("snmp_versions", " onChange=\"SNMPVERSION()\"",
                 {{"1", "V1, V2c, V3"}, {"2", "V1, V2c"}, {"3", "V3 only"}}, "2")},
        {"getSNMPAuthType(\"adminauthtype\");", kAdmin,
         options("snmp_adminauthtype", " onChange=\"SNMPV3AAUTHSELECT()\"",
                 {{"1", "No-Auth"}, {"2", "MD5"}, {"3", "SHA"}}, "3")},
        {"getSNMPAuthType(\"admindpvcy\");", kAdmin, ""},
        {"getBaudRate();", kAdmin,
         options("serial_baudrate", "",
                 {{"110", "110"},
                  {"300", "300"},
                  {"600", "600"},
                  {"1200", "1200"},
                  {"2400", "2400"},
                  {"3600", "3600"},
                  {"4800", "4800"},
                  {"7200", "7200"},
                  {"9600", "9600"},
                  {"19200", "19200"},
                  {"38400", "38400"},
                  {"57600", "57600"},
                  {"115200", "115200"}},
                 "115200")},
        {"getDataBits();", kAdmin,
         options("serial_databit", "", {{"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}}, "7")},
        {"getStopBit();", kAdmin, options("serial_stopbit", "", {{"1", "1"}, {"2", "2"}}, "2")},
        {"getParityBit();", kAdmin, options("serial_paritybit", "", {{"0", "None"}, {"1", "Odd"}, {"2", "Even"}}, "1")},
        {"getSerialInterface();", kAdmin,
         options("serial_uartmode", "", {{"0", "RS232"}, {"1", "RS485"}, {"2", "RS422"}}, "2")},
        {"getPTZDriver();", kAdmin, options("serial_ptzdriver", "", {{"1", "None"}, {"2", "Dome &lt;2&gt;"}}, "2")},
        {"getPreset();", kAdmin,
         options("position", " style=\"width:150px\"", {{"01", "01"}, {"02", "02"}, {"03", "Door &quot;1&quot;"},
                                                        {"04", "04"}, {"05", "05"}, {"06", "06"},
                                                        {"07", "07"}, {"08", "08"}, {"09", "09"},
                                                        {"10", "10"}, {"11", "11"}, {"12", "12"},
                                                        {"13", "13"}, {"14", "14"}, {"15", "15"},
                                                        {"16", "16"}, {"17", "17"}, {"18", "18"},
                                                        {"19", "19"}, {"20", "20"}, {"21", "21"},
                                                        {"22", "22"}, {"23", "23"}, {"24", "24"},
                                                        {"25", "25"}},
                 "")},
        // Privilege-dependent blocks.
        {"showPTZControlPanel();", kViewer, ""},
        {"showSystemConfigLink();", kViewer, ""},
        {"showSystemConfigLink();", kConf,
         "<tr><td><a href=\"javascript:GoConfig()\">System Configuration</a></td></tr>\n"},
        {"showRelayControlPanel();", kConf, ""},
        {"showRelayControlPanel();", kCam,
         "<table id=\"relaycontrol\">\n<tr><th colspan=\"3\">Relay Control</th></tr>\n<tr><td>Relay 2</td><td><input "
         "type=\"button\" value=\"Open\" onclick=\"SetRelay(1,0)\"></td><td><input type=\"button\" value=\"Close\" "
         "onclick=\"SetRelay(1,1)\"></td></tr>\n</table>\n"},
        // Scripts.
        {"getCBR_Ratio();", kAdmin,
         "var CBR_Ratio = new Array();\nCBR_Ratio[0] = new Array( 1.000000,1.000000);\n"
         "CBR_Ratio[1] = new Array( 0.890000,0.890000);\nCBR_Ratio[2] = new Array( 0.240000,0.240000);\n"
         "CBR_Ratio[3] = new Array( 0.220000,0.220000);\nCBR_Ratio[4] = new Array( 0.950000,0.950000);\n"
         "CBR_Ratio[5] = new Array( 0.480000,0.480000);\n"},
        {"getImageSetting();", kAdmin,
         "var sform = document.ImageSet;\nvar i=2;\nsform.video_text.value = 'It\\x27s \\x3c/script\\x3e';\n"
         "sform.video_imprinttimestamp[i].checked = true;\nsform.flip.checked = false;\nsform.mirror.checked = "
         "false;\n"},
        {"genVideoLossInitial();", kAdmin,
         "document.VideoLoss.relay1.checked = 0;\ndocument.VideoLoss.relay2.checked = 1;\n"
         "document.VideoLoss.sendmail.checked = 0;\ndocument.VideoLoss.sendftp.checked = 0;\n"
         "document.VideoLoss.sendhttp.checked = 1;\nvar ServerIndex = 2;\ndocument.VideoLoss.va_http1.checked = 0;\n"
         "document.VideoLoss.va_http2.checked = 1;\ndocument.VideoLoss.va_http3.checked = 0;\n"
         "document.VideoLoss.va_http4.checked = 0;\n"},
        // The tree only for the first user.
        {"genTreeView();", kViewer, ""},
        {"genTreeView();", kConf, ""},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the message names the call and
    // user because the line number is the same for each case.
    for (const Case& c : cases)
        EXPECT_EQ(output(c.call, c.user), c.expected) << c.call << " as " << c.user;
}

// Long blocks: the fragments that carry stored values and the names the
// pages post.
TEST_F(PageFunctions, BlocksCarryTheStoredValues)
{
    // Like Case, but lists pieces that must occur somewhere in the output; their order is not
    // checked.
    struct Fragments {
        const char* call;
        std::string user;
        // A fragment may span several elements, which ties a box to the hidden field written right
        // after it.
        std::vector<std::string> expected;
    };
    // The table and Initial cases belong together. di2sftp is unchecked in genDITable although
    // sendviaftp02 is 1, and genDIInitial then sets it; relay box di1do2 is already checked in the
    // table. Stored server sums come out as bits: 5 gives di1_http1 and di1_http3, 8 gives
    // vmd2_http4. In genUserList the first user has no row, so username02 is number 1 and its
    // boxes end in _1; passwords are written as empty values. The expected networkfailaction01 of
    // 1 is not in the fixture and comes from the template.
    const Fragments cases[] = {
        {"getDateTimeSetting();",
         kAdmin,
         {"<input type=\"radio\" name=\"system_timemethod\" value=\"4\" id=\"auto\" checked>",
          "<input type=\"radio\" name=\"system_timemethod\" value=\"1\" id=\"keep\" >",
          "name=\"system_ntpserver\" value=\"ntp&quot;x\" maxlength=\"40\"",
          "<option value=\"0\" selected>GMT</option>", "<option value=\"-12\" >GMT-12:00</option>",
          "<option value=\"12\" >GMT12:00</option>", "<option value=\"86400\" selected>One day</option>"}},
        {"getGoPreset();",
         kAdmin,
         {"<select name=\"recall\" ONCHANGE=\"PTZControl('gopreset')\" style=\"width:130px\">",
          "<option value=\"02\" >02</option>\n<option value=\"03\" >Door &quot;1&quot;</option>",
          "<option value=\"25\" >25</option>\n<option value=\"-1\" selected>Select...</option>\n</select>"}},
        {"genUserList();",
         kAdmin,
         {"<th>No.</th><th>User Name</th><th>Password</th><th>Privileges</th>",
          "<tr><td>1</td><td><input type=\"text\" name=\"security_username02\" maxlength=\"16\" value=\"viewer\">",
          "name=\"security_userpass02\" maxlength=\"14\" value=\"\"",
          "<input type=\"checkbox\" name=\"at0_1\" >Control Camera <input type=\"checkbox\" name=\"at1_1\" "
          "checked>Control RELAY1 <input type=\"checkbox\" name=\"at2_1\" >Control RELAY2",
          "<input type=\"checkbox\" name=\"at0_2\" checked>Control Camera",
          "<input type=\"hidden\" name=\"security_userattr11\" value=\"\">",
          "<input type=\"hidden\" name=\"do2str\" value=\"do2\">"}},
        {"genSendVideoTable();",
         kAdmin,
         {"Send Alarm With Recorded Video", "<option value=\"6\" selected>Video Loss</option>",
          "<option value=\"4\" selected>4</option>", "<option value=\"30\" selected>30</option>",
          "MB  (Max. size 9MB)"}},
        {"genRelayOverrideTable();",
         kAdmin,
         {"DI, Relay Status", "<input type=\"hidden\" name=\"alarmbasic_overriderelay02\" value=\"0\">",
          "<input type=\"checkbox\" name=\"overridedo02\" value=\"1\" >Override Relay 2 warning setting"}},
        {"genSystemAlarmTable();",
         kAdmin,
         {"<form name=\"SystemAlarm\" id=\"SystemAlarm\" method=\"post\" action=\"/kivo-cgi/setParam.cgi\">",
          "<select name=\"alarm_poweraction02\">\n<option value=\"1\" >Relay1</option>\n<option value=\"2\" "
          "selected>Relay2</option>",
          "<input type=\"hidden\" name=\"alarm_powerfailsendemail02\" value=\"0\">",
          "<input type=\"checkbox\" name=\"netloss_action0\" value=\"1\" >",
          "Note: System alarms work continuously after being set up.",
          "<input type=\"hidden\" name=\"returnpage\" value=\"system_alarm.asp\">"}},
        {"genDITable();",
         kAdmin,
         {"<input type=\"radio\" name=\"dialarm_triggercond02\" value=\"3\">Falling",
          "<input type=\"checkbox\" name=\"di1do2\" value=\"1\" checked><input type=\"hidden\" "
          "name=\"dialarm_triggerdo2_01\" value=\"0\">Trigger Relay2 alarm",
          "<input type=\"checkbox\" name=\"di2sftp\" value=\"1\" ><input type=\"hidden\" "
          "name=\"dialarm_sendviaftp02\" value=\"0\">Send snapshot image via FTP",
          "<input type=\"checkbox\" name=\"di1_http3\" value=\"4\" >",
          "name=\"dialarm_customcgicmd02\" maxlength=\"100\" value=\"a=1&amp;b=2\""}},
        {"genMotionDetectTable();",
         kAdmin,
         {"VMD3",
          "<input type=\"checkbox\" name=\"md3do1\" value=\"1\" checked><input type=\"hidden\" "
          "name=\"motiondetect_triggerdo1_03\" value=\"0\">",
          "<input type=\"checkbox\" name=\"vmd2_http4\" value=\"8\" >",
          "<input type=\"hidden\" name=\"motiondetect_eventserver03\" value=\"0\">"}},
        {"genVideoLossTable();",
         kAdmin,
         {"<input type=\"checkbox\" name=\"relay2\" value=\"1\" checked><input type=\"hidden\" "
          "name=\"videoalarm_triggerdo02\" value=\"0\">",
          "<input type=\"checkbox\" name=\"sendhttp\" value=\"1\" ><input type=\"hidden\" "
          "name=\"videoalarm_sendhttpevent\" value=\"0\">",
          "name=\"videoalarm_customcgicmd\" maxlength=\"100\""}},
        {"genDIInitial();",
         kAdmin,
         {"document.DI.di1do2.checked = 1;\n", "document.DI.di2sftp.checked = 1;\n",
          "document.DI.dialarm_triggercond02[3].checked = true;\n",
          "var ServerIndex = 5;\ndocument.DI.di1_http1.checked = 1;\ndocument.DI.di1_http2.checked = 0;\n"
          "document.DI.di1_http3.checked = 1;\n"}},
        {"genMotionDetectInitial();",
         kAdmin,
         {"sform.md3do1.checked = 1;\n", "var ServerIndex = 8;\nsform.vmd2_http1.checked = 0;",
          "sform.vmd2_http4.checked = 1;\n"}},
        {"genSystemAlarmInitial();",
         kAdmin,
         {"sform.enable_pwrfailalarm.checked = 1;\n", "sform.alarm_poweraction02.value = 2;\n",
          "sform.netloss_action0.checked = 1;\n", "sform.alarm_networkfailaction01.value = 1;\n"}},
        {"showPTZControlPanel();",
         kCam,
         {"window.open('/ptzpanel.html', 'ptzpanel', 'width=516,height=628,", ">Show PTZ Control Panel</a>"}},
        {"genTreeView();",
         kAdmin,
         {"<script language=\"javascript\" src=\"/scripts/d4-43.js\"></script>",
          "foldersTree = gFld(\"Main Menu\", \"\");\ninsDoc(foldersTree, gLnk(0, \"OverView\", \"overview.html\"));\n"
          "aux1 = insFld(foldersTree, gFld(\"System\", \"\"));\ninsDoc(aux1, gLnk(0, \"General\", "
          "\"system_general.asp\"));\n",
          "aux2 = insFld(aux1, gFld(\"Event Alarm\", \"\"));\ninsDoc(aux2, gLnk(0, \"Basic\", "
          "\"eventalarm_basic.asp\"));\n",
          "insDoc(aux2, gLnk(0, \"Sequential Snapshot\", \"sequential.asp\"));\ninitializeDocument();\n</script>\n"}},
        // Records in file order, each escaped on its own line after its time.
        {"getSystemLog();", kAdmin, {" SYS: first &lt;record&gt;\n", " SEC: second\n"}},
    };
    for (const Fragments& c : cases) {
        // Fetched once per case, so the fragments are all searched in the same output.
        std::string body = output(c.call, c.user);
        for (const std::string& fragment : c.expected) {
            // On failure prints the missing fragment and the whole body, since the position of a
            // near match cannot be told from find.
            EXPECT_NE(body.find(fragment), std::string::npos) << c.call << " lacks\n" << fragment << "\nin\n" << body;
        }
    }
}

// Covers what a fixed table cannot: output that depends on the clock, and a call with too few
// arguments.
TEST_F(PageFunctions, DateAndTimeAreTheDevicesOwnAndShortCallsAreRefused)
{
    // Taken before and after the fetches, so the page's own time lies between the two even if
    // midnight passes meanwhile.
    time_t before = time(nullptr);
    std::string date = output("getSystemDate();", kAdmin);
    std::string clock = output("getSystemTime();", kAdmin);
    time_t after = time(nullptr);
    std::vector<std::string> dates;
    // dates[0] becomes the day before the fetches and dates[1] the day after them; usually they
    // are equal.
    for (time_t t : {before, after}) {
        tm local{};
        // localtime_r fills a local buffer, so the server thread in the same process cannot
        // overwrite the result.
        localtime_r(&t, &local);
        // The date takes ten characters and a null character, which fits.
        char text[16];
        strftime(text, sizeof(text), "%Y/%m/%d", &local);
        dates.push_back(text);
    }
    // Either date is right: a page fetched just before midnight shows dates[0], one fetched just
    // after shows dates[1].
    EXPECT_TRUE(date == dates[0] || date == dates[1]) << date;
    // Fatal on purpose: the index checks below need the eight characters to be there.
    ASSERT_EQ(clock.size(), 8u) << clock;
    // Only the shape with colons at positions 2 and 5 is checked, because the digits change from
    // second to second.
    EXPECT_EQ(clock[2], ':');
    EXPECT_EQ(clock[5], ':');
    // The date and time page starts from the same date.
    EXPECT_NE(output("getDateTimeSetting();", kAdmin).find("name=\"system_date\" value=\"" + dates[1]),
              std::string::npos);

    std::string page = "/short.asp";
    // getSetting is called here without its third argument, the suffix, which makes the call too
    // short.
    root_.writeFile("/userdisk/web" + page, "<% getSetting(\"smtp\", \"serverip\"); %>");
    // The page's head is out before the call runs: the error text ends the page.
    std::string body = webtest::bodyOf(webtest::fetch(kPort, page, kAdmin));
    // The line break inside the paragraph belongs to the error text and must stay in the expected
    // string.
    EXPECT_NE(body.find("<p>Insufficient args\n</p>"), std::string::npos) << body;
    // The refused call must not write the value that the complete call in the first test returns.
    EXPECT_EQ(body.find("mail.example"), std::string::npos);
}

} // namespace
