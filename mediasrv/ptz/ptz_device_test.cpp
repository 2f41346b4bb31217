// The PTZ path through the whole device: driver packages uploaded to mediasrv,
// the forms' messages on queue 1400, and lensd turning them into the plug-in's
// bytes on a pseudo-terminal standing in for the camera's serial line.
#include "ptz_protocol.h"
#include "ptz_test_pty.h"

#include "child_process.h"
#include "device_under_test.h"

#include "ipc_layout.h"
#include "md5.h"

#include <gtest/gtest.h>
#include <sys/msg.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildResult;
using testsupport::DeviceUnderTest;
using testsupport::runChild;

const std::string kBase = "http://127.0.0.1:8080";

std::string plugin(const std::string& name) { return buildDir() + "/mediasrv/ptz/testplugins/" + name + ".so"; }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string get(const std::string& path, const std::string& user = "")
{
    if (!user.empty())
        return runChild({"/usr/bin/curl", "-s", "--http0.9", "--max-time", "30", "-u", user, kBase + path}, 40s).out;
    // The function list comes without a status line, as the viewer reads it.
    return runChild({"/usr/bin/curl", "-s", "--http0.9", "--max-time", "30", kBase + path}, 40s).out;
}

// A driver package (digest text, NUL, 80 unused bytes, the object) posted as
// the first part of a form; the reply.
std::string upload(DeviceUnderTest& device, const std::string& object, const std::string& user = "admin:adminpass1")
{
    char digest[33];
    our_MD5Data(object.data(), int(object.size()), digest);
    std::string package = std::string(digest, 32) + std::string(1, '\0') + std::string(80, '\0') + object;
    device.root.writeFile("/tmp/package.bin", package);
    return runChild({"/usr/bin/curl", "-s", "-i", "--max-time", "60", "-u", user, "-F",
                     "file=@" + device.root.file("/tmp/package.bin") + ";type=application/octet-stream",
                     kBase + "/kivo-cgi/uploadptzdriver.cgi"},
                    70s)
        .out;
}

std::string bytesOf(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

std::string frame(int camera, int command, int d1, int d2)
{
    return bytesOf({0xA5, camera, 0, command, d1, d2, (camera + command + d1 + d2) & 0xFF});
}

TEST(PtzDevice, UploadedDriverDrivesTheCameraLine)
{
    CameraLine line;
    ASSERT_TRUE(line.ok());
    setenv("NUVRA_SERIAL_PORT", line.slave().c_str(), 1);
    DeviceUnderTest device({{"serial", "baudrate", "9600"}, {"serial", "camid", "7"}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv", "lensd"})) << device.failure();

    // Broken drivers are refused, mediasrv keeps serving, no slot changes.
    const struct {
        const char* what;
        std::string object;
    } broken[] = {
        {"not ELF", "this is text, not a shared object; " + std::string(200, 'x')},
        {"crashing GetModelInfo", readFile(plugin("crash_model"))},
        {"endless GetModelInfo", readFile(plugin("endless_model"))},
        {"unterminated record", readFile(plugin("unterminated_model"))},
    };
    for (const auto& b : broken) {
        std::string reply = upload(device, b.object);
        EXPECT_NE(reply.find("The driver was refused"), std::string::npos) << b.what << ": " << reply;
        EXPECT_TRUE(device.running("mediasrv")) << b.what;
        EXPECT_EQ(device.live("camctrl", "drivers06"), "") << b.what;
    }
    EXPECT_EQ(device.root.exists("/inilog/06.so"), false);

    // The good one takes the first free slot, 06.
    std::string reply = upload(device, readFile(plugin("testcam")));
    EXPECT_NE(reply.find("Installed in slot 6"), std::string::npos) << reply;
    ASSERT_TRUE(device.waitLive("camctrl", "drivers06", "Test Camera A5")) << device.log("mediasrv");
    EXPECT_EQ(device.live("camctrl", "drvfile06"), "/inilog/06.so");
    ASSERT_TRUE(device.commit({{"serial", "ptzdriver", "6"}, {"custcam", "customcmd03", "01,0A,FF"}}))
        << device.failure();

    std::string functions = get("/kivo-cgi/getptzfunclist.cgi");
    EXPECT_EQ(functions.find("pstop=true\r\nleft=true\r\nright=true\r\n"), 0u) << functions;
    EXPECT_NE(functions.find("\r\ngopreset=true\r\n"), std::string::npos);
    EXPECT_NE(functions.find("\r\nirisopen=false\r\n"), std::string::npos);
    EXPECT_NE(get("/kivo-cgi/getptzfunclist.cgi").find("left=true"), std::string::npos) << "again, after a probe";

    // Commands from the forms reach the line as the plug-in's bytes, the LED
    // request flag raised while they go out.
    const struct {
        std::string request;
        std::string bytes;
    } commands[] = {
        {"/kivo-cgi/setptzctrl.cgi?move=LEFT&speedpan=9&speedtilt=1&speedzoom=1", frame(7, 0x04, 9, 0)},
        {"/kivo-cgi/setptzctrl.cgi?move=gopreset&recall=12", frame(7, 0x07, 0, 12)},
        {"/kivo-cgi/setcuscmd.cgi?cmdid=3", bytesOf({0x01, 0x0A, 0xFF})},
        // A text longer than one run of the serial tool takes.
        {"/kivo-cgi/senddata.cgi?data=" + std::string(199, 't') + "%0A", std::string(199, 't') + "\n"},
    };
    for (const auto& c : commands) {
        device.setLive("event", "ptzledstatus", "0");
        get(c.request);
        EXPECT_EQ(line.read(c.bytes.size(), 30s), c.bytes) << c.request << "\n" << device.log("lensd");
        if (c.bytes.size() == 7) {
            EXPECT_EQ(device.live("event", "ptzledstatus"), "1") << c.request;
        }
    }
    termios t = line.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.read(1, 300ms), "") << "nothing more";
    unsetenv("NUVRA_SERIAL_PORT");
}

// Without a PTZ server the messages stay on the queue for the test to read.
TEST(PtzDevice, FormsSendTheRecordLayoutOnQueue1400)
{
    DeviceUnderTest device({{"serial", "ptzdriver", "3"}, {"serial", "camid", "9"}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();
    auto next = [](ptz::tag_PtzCmdMessage& m) {
        int q = msgget(ipc::kPtzQueueKey, 0);
        return q >= 0 && msgrcv(q, &m, ptz::kMessageBodySize, 0, IPC_NOWAIT) == ssize_t(ptz::kMessageBodySize);
    };
    const struct {
        const char* request;
        long type;
        std::string body; // the bytes that matter
    } cases[] = {
        {"/kivo-cgi/setptzctrl.cgi?move=right&speedpan=5&speedtilt=6&speedzoom=7&recall=-1", 1,
         bytesOf({0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 12, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"/kivo-cgi/setpreset.cgi?addpreset=Gate&PresetIndex=4&speedpan=0&speedtilt=99", 1,
         bytesOf({0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 40, 0, 0, 0, 4})},
        {"/kivo-cgi/setpreset.cgi?addpreset=Gate&PresetIndex=4&speedpan=3&speedtilt=4&speedzoom=5", 1,
         bytesOf({0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 40, 0, 0, 0, 4})},
        {"/kivo-cgi/setcuscmd.cgi?cmdid=2", 1, bytesOf({0, 0, 0, 1})},
        {"/kivo-cgi/senddata.cgi?data=AB%0D", 2, std::string("AB\r") + std::string(253, '\0')},
    };
    for (const auto& c : cases) {
        get(c.request);
        ptz::tag_PtzCmdMessage m{};
        ASSERT_TRUE(next(m)) << c.request;
        EXPECT_EQ(m.type, c.type) << c.request;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(m.body), c.body.size()), c.body) << c.request;
    }
    // The viewer's preset name is stored; 99 is refused, so the first add stored nothing.
    ASSERT_TRUE(device.waitLive("camctrl", "presetname04", "Gate"));
    EXPECT_EQ(device.live("camctrl", "presetpan04"), "3");
    // Unknown keywords and an unsupported slot send nothing.
    get("/kivo-cgi/setptzctrl.cgi?move=nothing");
    ASSERT_TRUE(device.commit({{"serial", "ptzdriver", "1"}}));
    get("/kivo-cgi/setptzctrl.cgi?move=left");
    ptz::tag_PtzCmdMessage m{};
    EXPECT_FALSE(next(m));
    EXPECT_EQ(get("/kivo-cgi/getptzfunclist.cgi").substr(0, 25), "pstop=false\r\nleft=false\r\n");
}

// Driver slots, the upload's limits, the schedule forms and the panel page.
TEST(PtzDevice, DriverSlotsSchedulesAndPanelPage)
{
    DeviceUnderTest device({{"security", "userpass01", "adminpass1"},
                            {"security", "username02", "conf"},
                            {"security", "userpass02", "confpass"},
                            {"security", "userattr02", "conf|camctrl"},
                            {"disch", "monenable", "1"},
                            {"disch", "monbegin", "08:30"},
                            {"disch", "monend", "00:02"}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();
    const std::string admin = "admin:adminpass1", conf = "conf:confpass";
    const std::string good = readFile(plugin("testcam"));

    // Only the first user installs drivers; a package over 100,000 bytes is refused unread.
    EXPECT_NE(upload(device, good, conf).find(" 403 "), std::string::npos);
    EXPECT_NE(upload(device, good + std::string(100000, 'x')).find(" 413 "), std::string::npos);
    // A digest in upper case is not the package's digest.
    {
        char digest[33];
        our_MD5Data(good.data(), int(good.size()), digest);
        std::string upper = digest;
        for (char& c : upper)
            c = char(toupper(static_cast<unsigned char>(c)));
        device.root.writeFile("/tmp/upper.bin", upper + std::string(1, '\0') + std::string(80, '\0') + good);
        std::string reply =
            runChild({"/usr/bin/curl", "-s", "--max-time", "60", "-u", admin, "-F",
                      "file=@" + device.root.file("/tmp/upper.bin"), kBase + "/kivo-cgi/uploadptzdriver.cgi"},
                     70s)
                .out;
        EXPECT_NE(reply.find("MD5 sum error"), std::string::npos) << reply;
    }
    EXPECT_EQ(device.live("camctrl", "drivers06"), "");
    // A model name the store refuses installs nothing.
    std::string refused = upload(device, readFile(plugin("tab_name_model")));
    EXPECT_NE(refused.find("The store refused the model name: "), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Installed"), std::string::npos) << refused;
    EXPECT_EQ(device.live("camctrl", "drivers06"), "");
    EXPECT_FALSE(device.root.exists("/inilog/06.so"));

    // Two installs fill slots 06 and 07.
    ASSERT_NE(upload(device, good).find("Installed in slot 6"), std::string::npos);
    ASSERT_TRUE(device.waitLive("camctrl", "drvfile06", "/inilog/06.so"));
    ASSERT_NE(upload(device, good).find("Installed in slot 7"), std::string::npos);
    ASSERT_TRUE(device.waitLive("camctrl", "drvfile07", "/inilog/07.so"));
    ASSERT_TRUE(device.commit({{"serial", "ptzdriver", "6"}}));
    std::string panel = get("/ptzpanel_main.asp", conf);
    EXPECT_NE(panel.find("var ButtonStatus = new Array();\nButtonStatus[0] = new Array('PanStop', true);\n"
                         "ButtonStatus[1] = new Array('PanLeft', true);\n"),
              std::string::npos)
        << panel;
    EXPECT_NE(panel.find("ButtonStatus[25] = new Array('IrisOpen', false);\n"), std::string::npos);
    EXPECT_NE(get("/kivo-cgi/senddata.cgi?data=" + std::string(241, 'a'), admin).find("data length error\r\n"),
              std::string::npos);

    // Only slots 3 to 10 are removed. Removing the selected slot 06 selects
    // slot 1, and the control daemon moves slot 07 into the gap.
    for (const char* index : {"2", "11", "x"})
        get(std::string("/kivo-cgi/removeptzdriver.cgi?index=") + index, admin);
    EXPECT_EQ(device.live("camctrl", "drvfile02"), "/userdisk/PTZSO/pan_a.so");
    EXPECT_EQ(device.live("camctrl", "drivers07"), "Test Camera A5");
    get("/kivo-cgi/removeptzdriver.cgi?index=6", admin);
    ASSERT_TRUE(device.waitLive("camctrl", "drivers07", ""));
    EXPECT_EQ(device.live("serial", "ptzdriver"), "1");
    EXPECT_EQ(device.live("camctrl", "drivers06"), "Test Camera A5");
    EXPECT_EQ(device.live("camctrl", "drvfile06"), "/inilog/06.so");
    EXPECT_TRUE(device.root.exists("/inilog/06.so"));
    EXPECT_FALSE(device.root.exists("/inilog/07.so"));

    // A model name with quotes and markup is listed as text.
    ASSERT_NE(upload(device, readFile(plugin("markup_name_model"))).find("Installed in slot 7"), std::string::npos);
    ASSERT_TRUE(device.waitLive("camctrl", "drivers07", "Cam \"A\" <b>x</b>"));
    std::string settings = get("/kivo-cgi/getsectionsettings.cgi?section=camctrl", admin);
    EXPECT_NE(settings.find("drivers07 = Cam &quot;A&quot; &lt;b&gt;x&lt;/b&gt;<br>\n"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("<b>x</b>"), std::string::npos) << settings;

    // The weekly page of one schedule section, and the map's minutes.
    std::string week = get("/kivo-cgi/getscheduletime.cgi?eventtype=disch", admin);
    EXPECT_NE(week.find("<title>WeeklyDay</title>"), std::string::npos);
    EXPECT_NE(week.find("name=\"MON\" value=\"ON\" checked>MON"), std::string::npos) << week;
    EXPECT_NE(week.find("name=\"disch_monbegin\" size=\"9\" maxlength=\"5\" value=\"08:30\""), std::string::npos);
    EXPECT_NE(week.find("value=\"/kivo-cgi/getScheduleTime.cgi?EventType=disch\""), std::string::npos);
    EXPECT_EQ(get("/kivo-cgi/getscheduletime.cgi?eventtype=network", admin), "");
    std::string day = get("/kivo-cgi/showschedule.cgi?week=1&starttime=08:29&endtime=08:32", admin);
    EXPECT_NE(day.find("08:29--0000--<br>\n08:30--00"), std::string::npos) << day;
    EXPECT_NE(day.find("--DIDO       <br>\n08:32--0000--<br>\n"), std::string::npos) << day;
    EXPECT_EQ(get("/kivo-cgi/showschedule.cgi?week=7&starttime=08:29&endtime=08:32", admin).find("--"),
              std::string::npos)
        << "no day 7";
    EXPECT_TRUE(device.running("mediasrv"));
}

} // namespace
