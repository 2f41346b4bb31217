// The parameter and action forms against a real store: the store built by
// ctlhub's own start-up steps in this process, cfgcore bound by path, and a
// thread standing in for ctlhub's apply loop (it can be paused).
#include "web_forms.h"
#include "web_server.h"
#include "web_test_client.h"

#include "bounded_waits.h"
#include "raw_server.h"

#include "store_test_support.h"

#include "bounded_waits.h"

#include "ipc_layout.h"
#include "media_records.h"
#include "store_loader.h"
#include "sysv_ipc.h"
#include "text_mail_info.h"

#include "firmware_image.h"
#include "inprocess_port.h"
#include "media_handoff.h"
#include "sim_chip.h"
#include "vcodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>

namespace {

constexpr int kPort = 18095;
const std::string kAdmin = "-u admin:adminpass1";
const std::string kViewer = "-u viewer:viewpass"; // talk|do1
const std::string kConf = "-u conf:confpass";     // conf, not the first user

class WebForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.writeFile("/userdisk/sys_config.ini", store_test::templateIni());
        ASSERT_TRUE(store_test::bootStore());
        std::filesystem::copy_file(buildDir() + "/cfgstore/cfgcore.so", root_.file("/userdisk/cfgcore.so"));
        handle_ = openDLL("/userdisk/cfgcore.so");
        ASSERT_NE(handle_, nullptr);
        semId_ = hub::hubIpc().storeSemId;

        setLive("http", "httpport", std::to_string(kPort));
        setLive("security", "userpass01", "adminpass1");
        setLive("security", "username02", "viewer");
        setLive("security", "userpass02", "viewpass");
        setLive("security", "userattr02", "talk|do1");
        setLive("security", "username03", "conf");
        setLive("security", "userpass03", "confpass");
        setLive("security", "userattr03", "conf");
        setLive("smtp", "password01", "mailsecret");

        applier_ = std::thread([this] {
            while (!stop_) {
                if (paused_)
                    pauseSeen_ = true;
                if (paused_ || P_Sem_handover_timed(semId_, 1, 50) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                hub::RunApplyPass();
                ++applied_;
                V_Sem_handover(semId_, 0);
            }
        });
        webSetApplyWaitLimit(10000); // a busy machine may apply slowly
        websSetListenAddress("127.0.0.1");
        server_ = std::thread([] { web_main(nullptr); });
        ASSERT_TRUE(webtest::waitListening(kPort));
    }

    void TearDown() override
    {
        setLive("additional", "webstop", "1");
        server_.join();
        paused_ = false;
        stop_ = true;
        applier_.join();
        endDevice();
    }

    void endDevice()
    {
        store::endConfigShareMemory();
        closeDLL(handle_);
    }

    // Pauses the applier once it waits no more for a commit.
    void pauseApplier()
    {
        pauseSeen_ = false;
        paused_ = true;
        ASSERT_TRUE(testsupport::eventually([this] { return pauseSeen_.load(); }, std::chrono::seconds(10)));
    }

    static void setLive(const char* section, const char* key, const std::string& value)
    {
        tag_IniElement* row = store::getConfigValueExist(section, key);
        ASSERT_NE(row, nullptr) << section << "/" << key;
        snprintf(row->value, sizeof(row->value), "%s", value.c_str());
    }
    static std::string live(const char* section, const char* key)
    {
        tag_IniElement* row = store::getConfigValueExist(section, key);
        return row ? row->value : "<missing>";
    }

    std::string get(const std::string& path, const std::string& options = kAdmin)
    {
        return webtest::fetch(kPort, path, options);
    }
    std::string status(const std::string& path, const std::string& options = kAdmin)
    {
        return webtest::statusOf(kPort, path, options);
    }

    TempDeviceRoot root_;
    void* handle_ = nullptr;
    int semId_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> pauseSeen_{false};
    std::atomic<int> applied_{0};
    std::thread applier_;
    std::thread server_;
};

std::string firstLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Forms attach their segment on first use and keep it: this runs before any
// test that uses the schedule map or the snapshot ring.
TEST_F(WebForms, FormsAnswerAnErrorWhenTheirSegmentIsMissing)
{
    for (int key : {ipc::kScheduleMapKey, ipc::kSnapshotRingKey}) {
        int id = OpenShm(key, 0);
        ASSERT_GE(id, 0) << key;
        ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0) << key;
    }
    std::string schedule = get("/kivo-cgi/showschedule.cgi?week=1&starttime=08:00&endtime=08:01");
    EXPECT_EQ(firstLine(schedule), "HTTP/1.1 200 OK");
    EXPECT_NE(schedule.find("Share Memory Open Error"), std::string::npos);
    EXPECT_EQ(schedule.find("08:00--"), std::string::npos);
    EXPECT_EQ(status("/kivo-cgi/getsnapshot.cgi"), "503");
    EXPECT_EQ(firstLine(get("/kivo-cgi/getiostatus.cgi")), "HTTP/1.1 200 OK") << "the server still answers";
}

TEST_F(WebForms, GetParamAnswersByNameAndHidesSecrets)
{
    std::string reply = get("/kivo-cgi/GetParam.cgi?system_hostname&foo&video_nothere&security_userpass01"
                            "&smtp_password01&snmp_rocomm&security_username01&%3Cb%3E_x");
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 200 OK");
    EXPECT_NE(reply.find("Server: Nuvra Q8 Video Encoder\r\n"), std::string::npos);
    EXPECT_EQ(webtest::bodyOf(reply),
              "system_hostname=Nuvra Q8 Video Encoder\n"
              "video_nothere=Not Exist\n"
              "security_userpass01=\n"
              "smtp_password01=\n"
              "snmp_rocomm=\n"
              "security_username01=admin\n"
              "&lt;b&gt;_x=Not Exist\n");
}

TEST_F(WebForms, SetParamStagesWaitsAndRedirects)
{
    std::string reply = get("/kivo-cgi/setparam.cgi?system_hostname=Front%20Door&returnpage=system_general.asp");
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_NE(reply.find("Location: http://127.0.0.1:" + std::to_string(kPort) + "/system_general.asp\r\n"),
              std::string::npos);
    EXPECT_EQ(live("system", "hostname"), "Front Door"); // applied before the reply
    EXPECT_EQ(live("additional", "processsuccess"), "1");

    // Without a return page the reply is the plain page.
    reply = get("/kivo-cgi/setparam.cgi?smtp_username01=mailer");
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(webtest::bodyOf(reply), "</html>\r\n");
    EXPECT_EQ(live("smtp", "username01"), "mailer");
}

TEST_F(WebForms, SetParamFailureAndTimeLimits)
{
    paused_ = true; // the control daemon does not answer
    // A rejected value: nothing staged is applied, no wait, the page still redirects.
    auto start = std::chrono::steady_clock::now();
    std::string reply = get("/kivo-cgi/setparam.cgi?video_keyinterval=30&video_quality=7&returnpage=x.asp");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(live("video", "keyinterval"), "15");
    EXPECT_FALSE(store::getConfigValueExist("video", "keyinterval")->flags & row_flag::kPending);

    // Only special keys: the empty transaction is aborted, nothing waits.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?extraflag_printmsg=1"), "200");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(live("extraflag", "printmsg"), "1");
}

// The control daemon is gone: a commit nobody takes, or one taken by a process
// that ended before applying it, is reported as a failure, is never applied
// later, and leaves the store free for the next request.
TEST_F(WebForms, SetParamReportsACommitTheControlDaemonNeverApplied)
{
    struct Case {
        const char* what;
        bool takenByEndedProcess;
    };
    for (const Case& c : {Case{"nobody takes the commit", false}, Case{"its taker ends", true}}) {
        ASSERT_NO_FATAL_FAILURE(pauseApplier());
        pid_t taker = -1;
        if (c.takenByEndedProcess) {
            taker = fork();
            if (taker == 0)
                _exit(P_Sem_handover_timed(semId_, 1, 10000) == 0 ? 0 : 1);
        }
        auto start = std::chrono::steady_clock::now();
        for (const char* returnPage : {"", "&returnpage=x.asp"}) {
            std::string reply = get(std::string("/kivo-cgi/setparam.cgi?smtp_username01=mailer") + returnPage);
            EXPECT_EQ(firstLine(reply), "HTTP/1.0 503 Service Unavailable") << c.what;
            EXPECT_NE(reply.find("Error=,apply,"), std::string::npos) << c.what;
            EXPECT_FALSE(store::getConfigValueExist("smtp", "username01")->flags & row_flag::kPending) << c.what;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
        if (taker > 0) {
            int status = 0;
            waitpid(taker, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        }
        paused_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a dropped commit is not applied late
        EXPECT_EQ(live("smtp", "username01"), "") << c.what;
        EXPECT_EQ(firstLine(get("/kivo-cgi/setparam.cgi?system_hostname=Gate&returnpage=x.asp")),
                  "HTTP/1.0 302 Redirect")
            << c.what;
        EXPECT_EQ(live("system", "hostname"), "Gate") << c.what;
        setLive("system", "hostname", "Nuvra Q8 Video Encoder");
    }
}

TEST_F(WebForms, SetParamReportsASettingThatCouldNotBeSaved)
{
    std::filesystem::create_directory(root_.file("/inilog/temp.ini")); // the save cannot create its scratch file
    std::string reply = get("/kivo-cgi/setparam.cgi?smtp_username01=mailer&returnpage=x.asp");
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(reply.find("Error=,apply,applied but not saved"), std::string::npos) << reply;
    EXPECT_NE(root_.readFile("/inilog/syslog.dat").find("SYS: configuration file could not be saved"),
              std::string::npos);
}

TEST_F(WebForms, SetParamWithoutReturnPageNamesTheRefusedValue)
{
    struct Case {
        std::string query;
        std::string body;
    };
    const Case cases[] = {
        {"system_hostname=Bad%23Name", "Error=system_hostname,-16,\n</html>\r\n"},
        {"video_size=6", "Error=video_size,-9,Invaid Number....\n</html>\r\n"},
        // The first refused value is named; nothing of the request is applied.
        {"system_location=Hall&video_size=x&system_hostname=Bad%23Name",
         "Error=video_size,-5,Not Numeric....\n</html>\r\n"},
        // A commit the store refuses as a whole.
        {"multicast_videoport=5600&multicast_audioport=5601", "Error=,-17,\n</html>\r\n"},
    };
    for (const Case& c : cases) {
        std::string reply = get("/kivo-cgi/setparam.cgi?" + c.query);
        EXPECT_EQ(firstLine(reply), "HTTP/1.0 200 OK") << c.query;
        EXPECT_EQ(webtest::bodyOf(reply), c.body) << c.query;
    }
    EXPECT_EQ(live("system", "location"), "");
    EXPECT_EQ(live("multicast", "videoport"), "5556");
    // With a return page the browser is still sent on.
    EXPECT_EQ(firstLine(get("/kivo-cgi/setparam.cgi?video_size=6&returnpage=x.asp")), "HTTP/1.0 302 Redirect");
}

TEST_F(WebForms, SetParamKeepsToTheUsersPrivileges)
{
    // A viewer with do1: only the relay key with bit 0x01 is taken.
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?system_hostname=Viewer&systemio_do01=1&systemio_do02=1", kViewer), "200");
    EXPECT_EQ(live("system", "hostname"), "Nuvra Q8 Video Encoder");
    EXPECT_EQ(live("systemio", "do01"), "1");
    EXPECT_EQ(live("systemio", "do02"), "0");
    // The same value again switches nothing and logs nothing.
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?systemio_do01=1", kViewer), "200");
    std::string log = root_.readFile("/inilog/syslog.dat");
    size_t first = log.find("EVENT: Relay 1 set to Close..");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("EVENT: Relay 1 set to Close..", first + 1), std::string::npos);
    // Nonsense relay values do not reach the live value.
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?systemio_do01=", kViewer), "200");
    EXPECT_EQ(live("systemio", "do01"), "1");

    // A configuration user who is not the first user: settings yes, users no.
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?system_hostname=ByConf&security_userpass01=hijacked99"
                     "&security_userattr02=conf",
                     kConf),
              "200");
    EXPECT_EQ(live("system", "hostname"), "ByConf");
    EXPECT_EQ(live("security", "userpass01"), "adminpass1");
    EXPECT_EQ(live("security", "userattr02"), "talk|do1");
    EXPECT_EQ(status("/kivo-cgi/setdefaultsection.cgi?section=security", kConf), "200");
    EXPECT_EQ(live("security", "userpass01"), "adminpass1");

    // Nor the factory default or the firmware upgrade through their flags.
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?additional_factorydefault=1&additional_firmwareupgrade=2", kConf), "200");
    for (const char* key : {"factorydefault", "firmwareupgrade"}) {
        const tag_IniElement* row = store::getConfigValueExist("additional", key);
        EXPECT_FALSE(row->flags & row_flag::kPending) << key;
        EXPECT_STREQ(row->value, "0") << key;
    }
}

TEST_F(WebForms, EmptyPasswordFieldMeansUnchanged)
{
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?security_userpass02=&smtp_password01=&system_location=Hall"), "200");
    EXPECT_EQ(live("security", "userpass02"), "viewpass");
    EXPECT_EQ(live("smtp", "password01"), "mailsecret");
    EXPECT_EQ(live("system", "location"), "Hall");
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?security_userpass02=newviewpw"), "200");
    EXPECT_EQ(live("security", "userpass02"), "newviewpw");
    EXPECT_EQ(status("/mainviewer.asp", kViewer), "401");
}

// An explicitly empty first password switches access control off; only the
// first user may send it.
TEST_F(WebForms, EmptyFirstPasswordRemovesIt)
{
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?security_userpass01=", kConf), "200");
    EXPECT_EQ(live("security", "userpass01"), "adminpass1");
    EXPECT_EQ(status("/kivo-cgi/getparam.cgi?system_hostname", ""), "401");

    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?security_userpass01="), "200");
    EXPECT_EQ(live("security", "userpass01"), "");
    EXPECT_EQ(live("security", "userpass02"), "viewpass") << "further users keep theirs";
    EXPECT_EQ(status("/kivo-cgi/getparam.cgi?system_hostname", ""), "200");
}

TEST_F(WebForms, SetParamRefusesOversizeAndMalformedVariables)
{
    std::string longValue(150, 'a');
    std::string longKey = "system_" + std::string(40, 'k');
    EXPECT_EQ(status("/kivo-cgi/setparam.cgi?system_location=" + longValue + "&" + longKey +
                     "=1&_x=1&system_=1&system_contact=Ok"),
              "200");
    EXPECT_EQ(live("system", "location"), "");
    EXPECT_EQ(live("system", "contact"), "Ok");
}

TEST_F(WebForms, CrossSiteRequestsAreRefused)
{
    std::string self = "http://127.0.0.1:" + std::to_string(kPort);
    struct Case {
        std::string headers;
        const char* status;
        const char* hostname; // afterwards
    };
    const Case cases[] = {
        {"-H 'Origin: http://evil.example'", "403", "Nuvra Q8 Video Encoder"},
        {"-H 'Referer: http://evil.example/page.html'", "403", "Nuvra Q8 Video Encoder"},
        {"-H 'Origin: " + self + "'", "200", "Same1"},
        {"-H 'Referer: " + self + "/system_general.asp'", "200", "Same2"},
        {"", "200", "Same3"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string value = c.status[0] == '2' ? "Same" + std::to_string(++n) : "Evil";
        EXPECT_EQ(status("/kivo-cgi/setparam.cgi?system_hostname=" + value, kAdmin + " " + c.headers), c.status)
            << c.headers;
        EXPECT_EQ(live("system", "hostname"), c.hostname) << c.headers;
    }
    EXPECT_EQ(status("/kivo-cgi/reboot.cgi", kAdmin + " -H 'Origin: http://evil.example'"), "403");
    EXPECT_EQ(status("/kivo-cgi/getparam.cgi?system_hostname", kAdmin + " -H 'Origin: http://evil.example'"), "200");
}

TEST_F(WebForms, SettingsDumpHidesSecrets)
{
    std::string one = get("/kivo-cgi/getsectionsettings.cgi?section=security");
    EXPECT_EQ(firstLine(one), "HTTP/1.1 200 OK");
    EXPECT_NE(one.find("username01 = admin<br>\n"), std::string::npos);
    EXPECT_NE(one.find("userpass01 = <br>\n"), std::string::npos);
    EXPECT_EQ(one.find("adminpass1"), std::string::npos);
    EXPECT_EQ(one.find("[network]"), std::string::npos);

    std::string all = get("/kivo-cgi/getsectionsettings.cgi?section=");
    EXPECT_NE(all.find("--[network]<br>\n"), std::string::npos);
    EXPECT_NE(all.find("--hostname=[Nuvra Q8 Video Encoder] []<br>\n"), std::string::npos);
    for (const char* secret : {"adminpass1", "viewpass", "mailsecret", "harbor"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
    // Without the variable nothing is written.
    EXPECT_EQ(get("/kivo-cgi/getsectionsettings.cgi"), "");
    // It reads any section: a user without the configuration bit is refused.
    EXPECT_EQ(status("/kivo-cgi/getsectionsettings.cgi?section=", kViewer), "404");
    EXPECT_EQ(status("/kivo-cgi/getsectionsettings.cgi?section=http", kConf), "200");
}

TEST_F(WebForms, IoStatusSystemInfoAndConfigPage)
{
    std::string io = get("/kivo-cgi/getiostatus.cgi");
    EXPECT_EQ(firstLine(io), "HTTP/1.1 200 OK");
    EXPECT_NE(io.find("Content-Length: 48\r\n"), std::string::npos);
    EXPECT_EQ(webtest::bodyOf(io), "VIDEO=0 AUDIO=0 PTZ=3 PW1=3 PW2=3 FAULT=0 SYS=0\n");
    setLive("event", "video01status", "1");
    setLive("event", "faultstatus", "1");
    setLive("event", "ptzstatus", "1");
    EXPECT_EQ(webtest::bodyOf(get("/kivo-cgi/getiostatus.cgi")), "VIDEO=3 AUDIO=0 PTZ=0 PW1=3 PW2=3 FAULT=2 SYS=0\n");

    std::string info = get("/kivo-cgi/systeminfo.cgi");
    EXPECT_EQ(firstLine(info), "HTTP/1.0 200 OK");
    EXPECT_NE(info.find("\nHostName=Nuvra Q8 Video Encoder\nRTSPPort=554\nCameraNumber=1\n"), std::string::npos);
    EXPECT_NE(info.find("\nStreamingSupport=1,[1,1,(1,3,2)]\nStreamingNowCodec=1,[1,1,(1,1)]\nMagicCode=00008001\n"),
              std::string::npos);

    std::string config = get("/kivo-cgi/config.cgi", kViewer);
    EXPECT_EQ(firstLine(config), "HTTP/1.0 200 OK");
    EXPECT_NE(config.find("src=\"/mainviewer.asp\" name=\"mid\""), std::string::npos);
}

TEST_F(WebForms, SnapshotFromTheRing)
{
    EXPECT_EQ(status("/kivo-cgi/getsnapshot.cgi"), "503"); // newest is -1 at boot

    auto* ring = static_cast<tag_SnapShot_Ring*>(GetShmBuffer(OpenShm(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize)));
    ASSERT_NE(ring, nullptr);
    const std::string jpeg = "\xFF\xD8 a small picture \xFF\xD9";
    tag_SnapShot_Element& e = ring->elements[3];
    uint8_t* pes = e.picture + kChipFrameRecordSize;
    const unsigned headerData = 23;
    size_t pesSize = 9 + headerData + jpeg.size();
    size_t units = (pesSize + 31) / 32;
    memset(e.picture, 0, 512);
    e.picture[2] = static_cast<uint8_t>(units & 0xFF);
    e.picture[3] = static_cast<uint8_t>(units >> 8);
    pes[0] = 0;
    pes[1] = 0;
    pes[2] = 1;
    pes[3] = 0xD1;
    pes[8] = headerData;
    std::string picture = jpeg + std::string(units * 32 - pesSize, '\0'); // padding to 32-byte units
    memcpy(pes + 9 + headerData, picture.data(), picture.size());
    e.valid = 1;
    ring->newest = 3;

    std::string reply = get("/kivo-cgi/getsnapshot.cgi", kViewer);
    EXPECT_EQ(firstLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Content-Type: image/jpeg\r\n"), std::string::npos);
    EXPECT_EQ(webtest::bodyOf(reply), picture);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(picture.size()) + "\r\n"), std::string::npos);
}

// A log file of the device's format holding the given texts.
std::string logFile(std::initializer_list<const char*> texts)
{
    std::string file(4 + 1000 * 160, '.');
    uint32_t n = static_cast<uint32_t>(texts.size());
    file[0] = 0;
    file[1] = 0;
    file[2] = static_cast<char>(n >> 8);
    file[3] = static_cast<char>(n & 0xFF);
    size_t i = 0;
    for (const char* t : texts) {
        memcpy(&file[4 + i * 160], t, strlen(t) + 1);
        ++i;
    }
    return file;
}

TEST_F(WebForms, SystemLogDownloadAndClear)
{
    root_.writeFile("/inilog/syslog.dat.1", logFile({"<then> old one", "<then> old two"}));
    root_.writeFile("/inilog/syslog.dat", logFile({"<now> new one"}));
    std::string reply = get("/kivo-cgi/getsystemlog.cgi");
    EXPECT_NE(reply.find("Content-Type: application/octet-stream Content-transfer-encoding: binary\r\n"
                         "Content-Disposition: filename=systemlog\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(webtest::bodyOf(reply), "<then> old one\r\n<then> old two\r\n<now> new one\r\n");

    reply = get("/kivo-cgi/clearlog.cgi");
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_NE(reply.find("/systemlog.asp\r\n"), std::string::npos);
    EXPECT_FALSE(root_.exists("/inilog/syslog.dat.1"));
    EXPECT_EQ(webtest::bodyOf(get("/kivo-cgi/getsystemlog.cgi")).find("old one"), std::string::npos);
}

TEST_F(WebForms, MaintenanceMailRequests)
{
    auto* slots = static_cast<tag_TextMail_Info*>(GetShmBuffer(OpenShm(ipc::kTextMailKey, ipc::kTextMailSize)));
    ASSERT_NE(slots, nullptr);
    EXPECT_NE(get("/kivo-cgi/sendmail.cgi").find("need 'type'"), std::string::npos);
    EXPECT_EQ(webtest::bodyOf(get("/kivo-cgi/sendmail.cgi?type=2")), "\r\n");
    EXPECT_EQ(int(slots[0].state), kTextMailRequested);
    EXPECT_EQ(int(slots[0].kind), 2);

    for (int k = 0; k < kTextMailSlots; ++k)
        slots[k].state = kTextMailSending;
    slots[0].kind = 0;
    EXPECT_EQ(webtest::bodyOf(get("/kivo-cgi/sendmail.cgi?type=1")), "\r\n");
    for (int k = 0; k < kTextMailSlots; ++k)
        EXPECT_NE(int(slots[k].kind), 1);

    // A slot whose sender holds its semaphore is passed over, not waited for.
    for (int k = 0; k < kTextMailSlots; ++k)
        slots[k].state = kTextMailFree;
    int semId = OpenSem(ipc::kTextMailSemKey, kTextMailSlots);
    ASSERT_EQ(P_Sem(semId, 0), 0);
    std::string reply = get("/kivo-cgi/sendmail.cgi?type=1&returnpage=mail.asp");
    V_Sem(semId, 0);
    EXPECT_EQ(firstLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(int(slots[0].state), kTextMailFree);
    EXPECT_EQ(int(slots[1].state), kTextMailRequested);
    EXPECT_EQ(int(slots[1].kind), 1);
}

TEST_F(WebForms, RebootRunsTheWatchdogTool)
{
    root_.writeFile("/var/kivonet/haltdog", "#!/bin/sh\necho run >> \"$NUVRA_ROOT/haltdog.ran\"\n");
    chmod(root_.file("/var/kivonet/haltdog").c_str(), 0755);
    root_.writeFile("/userdisk/web/rebootwait.html", "<p>Please wait</p>");
    std::string withPage = get("/kivo-cgi/reboot.cgi?showpage=1");
    EXPECT_EQ(firstLine(withPage), "HTTP/1.1 200 OK");
    EXPECT_EQ(webtest::bodyOf(withPage), "<p>Please wait</p>");
    EXPECT_EQ(get("/kivo-cgi/reboot.cgi?showpage=0"), "");
    EXPECT_TRUE(testsupport::eventually([&] {
        return root_.exists("/haltdog.ran") && root_.readFile("/haltdog.ran") == "run\nrun\n";
    })) << root_.readFile("/haltdog.ran");
}

TEST_F(WebForms, DdnsTestRequest)
{
    EXPECT_EQ(get("/kivo-cgi/ddnsupdate.cgi?provider=9&hostname=h.example.com&username=u%40x.com&password=pw"), "");
    EXPECT_EQ(live("additional", "ddnstest"), "0");
    // Finished with no content: the connection closes without a reply.
    EXPECT_EQ(get("/kivo-cgi/ddnsupdate.cgi?provider=2&hostname=h.example.com&username=u%40x.com&password=pw"), "");
    EXPECT_EQ(live("additional", "ddnstest"), "1");
    tag_IniElement* host = store::getConfigValueExist("ddns", "hostname");
    EXPECT_STREQ(host->pending, "h.example.com");
    EXPECT_STREQ(host->value, "");
    EXPECT_STREQ(store::getConfigValueExist("ddns", "provider")->pending, "2");
}

TEST_F(WebForms, SectionDefaultsAndConfigurationExport)
{
    // The export first: a section's defaults are saved to the same file a moment later.
    const std::string ini = "[security]\nuserpass01=adminpass1\n[system]\nhostname=Hall\n";
    root_.writeFile("/inilog/sys_config.ini", ini);
    std::string file = get("/kivo-cgi/sys_config.ini");
    EXPECT_EQ(firstLine(file), "HTTP/1.1 200 OK");
    EXPECT_NE(file.find("Content-Length: " + std::to_string(ini.size()) + "\r\n\n" + ini), std::string::npos) << file;
    // A repeated section is left out: importing it would undo the first copy.
    root_.writeFile("/inilog/sys_config.ini", ini + "[security]\nuserpass01=\n");
    file = get("/kivo-cgi/sys_config.ini");
    EXPECT_EQ(file.substr(file.find("\r\n\n") + 3), ini) << file;
    EXPECT_EQ(status("/kivo-cgi/sys_config.ini", kConf), "404");

    setLive("upnp", "enable", "1");
    std::string reply = get("/kivo-cgi/setdefaultsection.cgi?section=upnp&returnpage=http://evil.example/");
    EXPECT_EQ(live("upnp", "enable"), "0");
    EXPECT_NE(reply.find("Location: http://127.0.0.1:" + std::to_string(kPort) + "/http://evil.example/\r\n"),
              std::string::npos)
        << reply;
}

// The web root's start page and every frame of the configuration frameset open
// for a user without the configuration bit.
TEST_F(WebForms, FramesetOpensForEveryKnownUser)
{
    std::filesystem::copy(sourceDir() + "/mediasrv/webroot", root_.file("/userdisk/web"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    for (const char* page :
         {"/", "/kivo-cgi/config.cgi", "/name.html", "/basic_info.asp", "/led.asp", "/topplan1.html", "/mainleft.asp",
          "/mainviewer.asp", "/topplan.html", "/ret.html", "/style.css", "/page.js"}) {
        EXPECT_EQ(status(page, kViewer), "200") << page;
    }
    EXPECT_EQ(status("/name.html", ""), "401");
    EXPECT_NE(get("/basic_info.asp", kViewer).find("getValues([\"system_modelname\""), std::string::npos);
}

TEST_F(WebForms, FactoryDefaultIsStagedAfterTheReply)
{
    paused_ = true;
    tag_IniElement* row = store::getConfigValueExist("additional", "factorydefault");
    EXPECT_EQ(status("/kivo-cgi/setfactorydefault.cgi", kConf), "404") << "the first user's only";
    EXPECT_FALSE(row->flags & row_flag::kPending);
    std::string reply = get("/kivo-cgi/setfactorydefault.cgi");
    EXPECT_NE(reply.find("System will be restart in minutes"), std::string::npos);
    EXPECT_FALSE(row->flags & row_flag::kPending) << "the reply came only after the reset was staged";
    EXPECT_TRUE(testsupport::eventually([&] { return (row->flags & row_flag::kPending) != 0; }));
    EXPECT_STREQ(row->pending, "1");
    store::resetConfigLock(); // no apply pass: the store is dropped with the test
}

// The push forms give the connection to the push server, or close it without a
// reply when the codec type is not MJPEG or the server does not take it.
TEST_F(WebForms, PushFormsHandTheConnectionOverOrCloseItWithoutAReply)
{
    const std::string auth = "Authorization: Basic YWRtaW46YWRtaW5wYXNzMQ==\r\n"; // admin
    struct Handed {
        int kind;
        std::string cookie;
    };
    std::vector<Handed> handed;
    int answer = 1;
    mediasrv::setPushRegistrar([&](int kind, int sock, char* cookie) {
        handed.push_back({kind, cookie ? cookie : "<none>"});
        if (answer > 0) {
            static const char taken[] = "taken by the push server";
            EXPECT_EQ(send(sock, taken, sizeof taken - 1, MSG_NOSIGNAL), ssize_t(sizeof taken - 1));
            close(sock);
        }
        return answer;
    });
    const struct {
        const char* codecType;
        int answer;
        const char* request;
        std::string reply;
        size_t handedOver;
    } cases[] = {
        {"1,[1,1,(1,2)]", 1, "GET /kivo-cgi/mjpeg.cgi HTTP/1.0\r\n", "taken by the push server", 1},
        {"1,[1,1,(1,2)]", 1, "GET /kivo-cgi/pcmu.cgi HTTP/1.0\r\nx-sessioncookie: 12_34\r\n",
         "taken by the push server", 2},
        {"1,[1,1,(1,2)]", 0, "GET /kivo-cgi/mjpeg.cgi HTTP/1.0\r\n", "", 3}, // all pairs busy
        {"1,[1,1,(1,1)]", 1, "GET /kivo-cgi/mjpeg.cgi HTTP/1.0\r\n", "", 3}, // MPEG-4: never asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        setLive("video", "codectype", c.codecType);
        answer = c.answer;
        EXPECT_EQ(webtest::rawExchange(kPort, std::string(c.request) + auth + "\r\n"), c.reply);
        EXPECT_EQ(handed.size(), c.handedOver);
    }
    mediasrv::setPushRegistrar({});
    ASSERT_GE(handed.size(), 2u);
    EXPECT_EQ(handed[0].kind, 0);
    EXPECT_EQ(handed[0].cookie, "<none>");
    EXPECT_EQ(handed[1].kind, 1);
    EXPECT_EQ(handed[1].cookie, "12_34");
    EXPECT_EQ(status("/kivo-cgi/mjpeg.cgi", ""), "401") << "a known user only";
}

// A talk connection: the request head, then mu-law bytes in pieces of the
// given sizes; the reply once the viewer has closed its side.
std::string talk(int port, const std::string& head, const std::string& audio, const std::vector<size_t>& pieces,
                 std::function<void()> meanwhile = {})
{
    int fd = connectFrom("127.0.0.1", "127.0.0.1", static_cast<uint16_t>(port));
    std::string reply;
    if (fd >= 0) {
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        size_t at = 0;
        for (size_t i = 0; at < audio.size(); ++i) {
            size_t n = std::min(pieces[i % pieces.size()], audio.size() - at);
            send(fd, audio.data() + at, n, MSG_NOSIGNAL);
            at += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (i == 0 && meanwhile)
                meanwhile();
        }
        shutdown(fd, SHUT_WR);
    }
    RawConnection connection(fd);
    return connection.readToEnd(10000);
}

TEST_F(WebForms, AudioPostReachesTheDecoderByteForByte)
{
    auto image = buildFirmwareImage();
    root_.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
    auto chip = std::make_shared<SimChip>(); // its engine thread runs the decoder
    ASSERT_GT(vcodex_attach(std::make_unique<InProcessPort>(chip, true)), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(vcodec_load_image(), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(vcodec_int_enable(), 0);

    const std::string head = "POST /kivo-cgi/audiopost.cgi HTTP/1.1\r\nHOST: 127.0.0.1\r\nConnection:Keep-Alive\r\n"
                             "Content-type: audio/pcmu\r\nAuthorization: Basic YWRtaW46YWRtaW5wYXNzMQ==\r\n";
    const std::string closing = "HTTP/1.1 200 OK\r\nServer: Nuvra Q8 Video Encoder\r\n\r\n";
    std::string tone;
    for (int i = 0; i < 6000; ++i)
        tone += static_cast<char>(0x80 | (i * 37 % 127));

    // Pieces of odd sizes, some larger than one packet; a second talker meanwhile
    // gets the short reply at once.
    std::string second;
    std::string reply = talk(kPort, head + "\r\n", tone, {161, 2500, 33, 1000},
                             [&] { second = webtest::rawExchange(kPort, head + "\r\n" + "xx"); });
    EXPECT_EQ(reply, closing);
    EXPECT_EQ(second, closing);
    EXPECT_EQ(live("additional", "decoderstart"), "1");
    EXPECT_TRUE(testsupport::eventually([&] { return chip->decodedAudio().size() >= tone.size(); }));
    std::vector<uint8_t> played = chip->decodedAudio();
    EXPECT_TRUE(std::string(played.begin(), played.end()) == tone) << "the tone as posted, byte for byte";

    // A declared length ends the upload there; the bytes after it are not played.
    reply = talk(kPort, head + "Content-Length: 100\r\n\r\n", std::string(300, 'A'), {300});
    EXPECT_EQ(reply, closing);
    EXPECT_TRUE(testsupport::eventually([&] { return chip->decodedAudio().size() >= tone.size() + 100; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(chip->decodedAudio().size(), tone.size() + 100);

    // A negative length is refused; a talk-only user may not post.
    EXPECT_EQ(firstLine(webtest::rawExchange(kPort, head + "Content-Length: -5\r\n\r\nzz")).substr(9, 3), "400");
    EXPECT_EQ(status("/kivo-cgi/audiopost.cgi", kViewer + " -H 'Content-Type: audio/pcmu' --data-binary abcd"), "404");
    vcodex_close();
}

} // namespace

namespace {

// Posts content as the file of a multipart upload, as a browser's file field does.
std::string importFile(int port, TempDeviceRoot& root, const std::string& content, const std::string& options,
                       const std::string& query = "")
{
    root.writeFile("/upload/config.ini", content);
    return webtest::fetch(port, "/kivo-cgi/uploadconfigfile.cgi" + query,
                          options + " -F 'file=@" + root.file("/upload/config.ini") + ";filename=config.ini'");
}

constexpr char kImported[] = "Config File Import Success....";

TEST_F(WebForms, ConfigImportAppliesAllOrNothing)
{
    struct Setting {
        const char* section;
        const char* key;
        std::string value;
    };
    struct Case {
        const char* what;
        std::string file;
        std::string result;         // on the page
        std::vector<Setting> after; // live values once applied
    };
    const std::string longValue(100, 'b');
    const Case cases[] = {
        {"keys of two sections",
         "[system]\nhostname=Imported\nlocation=Hall\n[smtp]\nusername01=mailer\n",
         kImported,
         {{"system", "hostname", "Imported"}, {"system", "location", "Hall"}, {"smtp", "username01", "mailer"}}},
        {"a key before the first section, a read-only key, CR LF line ends",
         "location=Early\r\n[system]\r\nfirmwareversion=9.9\r\ncontact=Porch\r\n",
         kImported,
         {{"system", "location", ""}, {"system", "firmwareversion", ""}, {"system", "contact", "Porch"}}},
        {"a value of 99 characters is staged, one of 100 passed over",
         "[system]\nlocation=" + std::string(99, 'a') + "\ncontact=" + longValue + "\n",
         kImported,
         {{"system", "location", std::string(99, 'a')}, {"system", "contact", ""}}},
        {"the tail of an overlong line is not a line of its own",
         "[system]\nlocation=Kept\ncontact=" + std::string(260, 'c') + "hostname=Tail\n",
         kImported,
         {{"system", "location", "Kept"}, {"system", "hostname", "Nuvra Q8 Video Encoder"}}},
        {"a misspelt key",
         "[system]\nlocation=Shed\nhostnme=X\n",
         "Check Error...[Item Not Exist....]",
         {{"system", "location", ""}}},
        {"a refused value",
         "[system]\nlocation=Shed\n[video]\nsize=9\n",
         "ItemName=size  ItemValue=9 Check Error...[Invaid Number....]",
         {{"system", "location", ""}}},
        {"a name outside printable ASCII",
         "[system]\nlocation=Shed\nlo\x01"
         "cation=x\n",
         "Error Code :-1",
         {{"system", "location", ""}}},
        {"the store refuses the commit",
         "[system]\nlocation=Shed\n[multicast]\nvideoport=5600\naudioport=5601\n",
         "Error Code :-17",
         {{"system", "location", ""}, {"multicast", "videoport", "5556"}}},
        {"no key at all", "[system]\n", "Error Code :1", {}},
        {"a section of the device's own flags",
         "[system]\nlocation=Shed\n[additional]\nwebstop=1\n",
         "Section=additional Check Error...[Not a section of settings]",
         {{"system", "location", ""}, {"additional", "webstop", "0"}}},
        {"a section of events",
         "[event]\ndi01=1\n",
         "Section=event Check Error...[Not a section of settings]",
         {{"event", "di01", "0"}}},
        {"the programs' section",
         "[process]\nmediasrv=1\n",
         "Section=process Check Error...[Not a section of settings]",
         {}},
        {"markup in a refused value is shown as text",
         "[system]\nhostname=<b>x</b>\n",
         "ItemValue=&lt;b&gt;x&lt;/b&gt;",
         {{"system", "hostname", "Nuvra Q8 Video Encoder"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reply = importFile(kPort, root_, c.file, kAdmin);
        EXPECT_EQ(firstLine(reply), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.find(c.result), std::string::npos) << webtest::bodyOf(reply);
        bool imported = c.result == kImported;
        EXPECT_EQ(reply.find("There are Some Error....Error Code :") == std::string::npos, imported);
        // Once the store is free again the control daemon has applied what was committed.
        EXPECT_TRUE(testsupport::eventually([] { return store::lockConfigSetting() == 0; }, std::chrono::seconds(10)));
        store::resetConfigLock();
        for (const auto& [section, key, value] : c.after) {
            EXPECT_EQ(live(section, key), value) << section << "/" << key;
            EXPECT_FALSE(store::getConfigValueExist(section, key)->flags & row_flag::kPending) << section << "/" << key;
        }
        setLive("system", "hostname", "Nuvra Q8 Video Encoder");
        setLive("system", "location", "");
        setLive("system", "contact", "");
    }
    EXPECT_NE(root_.readFile("/inilog/sys_config.ini").find("\nusername01=mailer\n"), std::string::npos)
        << "an import is saved like any change";
}

TEST_F(WebForms, ConfigImportIsTheFirstUsersAndKeepsToItsLimits)
{
    for (const std::string& user : {kConf, kViewer}) {
        std::string reply = importFile(kPort, root_, "[system]\nlocation=ByConf\n", user);
        EXPECT_EQ(firstLine(reply).substr(0, 13), "HTTP/1.1 404 ") << user;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(live("system", "location"), "");

    // Over 1 MiB: refused before a byte is read.
    std::string big = "[system]\nlocation=Big\n" + std::string(1048576, '#');
    std::string reply = importFile(kPort, root_, big, kAdmin);
    EXPECT_NE(reply.find("Config File Over Size...."), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(root_.readFile("/inilog/syslog.dat").find("ERR: Config File Size Over....."), std::string::npos);
    EXPECT_EQ(live("system", "location"), "");

    // A client that stops sending ends its upload without an import.
    int fd = connectFrom("127.0.0.1", "127.0.0.1", kPort);
    const std::string head = "POST /kivo-cgi/uploadconfigfile.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Basic YWRtaW46YWRtaW5wYXNzMQ==\r\n"
                             "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 500\r\n\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n[system]\nlocation=Cut\n";
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    shutdown(fd, SHUT_WR);
    RawConnection connection(fd);
    EXPECT_EQ(connection.readToEnd(10000), "");
    EXPECT_EQ(live("system", "location"), "");
    EXPECT_EQ(firstLine(get("/kivo-cgi/getparam.cgi?system_location")), "HTTP/1.0 200 OK") << "the server goes on";

    // Without the page's script the result links back to the return page, a path of this device.
    reply = importFile(kPort, root_, "[system]\nlocation=Back\n", kAdmin, "?returnpage=javascript:alert(1)");
    EXPECT_NE(reply.find("<a href=\"/javascript:alert(1)\">Back</a>"), std::string::npos) << reply;

    // A stalled import holds only its own upload: other clients are answered
    // meanwhile, a second import is refused, and once the first ends the next
    // one is taken.
    int stalled = connectFrom("127.0.0.1", "127.0.0.1", kPort);
    ASSERT_EQ(send(stalled, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    EXPECT_EQ(firstLine(get("/kivo-cgi/getparam.cgi?system_location")), "HTTP/1.0 200 OK");
    EXPECT_EQ(firstLine(importFile(kPort, root_, "[system]\nlocation=Second\n", kAdmin)).substr(0, 13),
              "HTTP/1.1 503 ");
    close(stalled);
    EXPECT_TRUE(testsupport::eventually(
        [this] {
            return importFile(kPort, root_, "[system]\nlocation=Later\n", kAdmin).find(kImported) != std::string::npos;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(
        testsupport::eventually([] { return live("system", "location") == "Later"; }, std::chrono::seconds(10)));
}

// The page functions of the diagnosis and system parameter pages, the report
// download and the mail request that carries the report.
TEST_F(WebForms, DiagnosisReportAndConfigurationListing)
{
    root_.writeFile("/userdisk/web/diagnosis.asp", "<div><% getDiagnosisTable(); %></div>");
    root_.writeFile("/userdisk/web/listing.asp", "<pre><% getConfigFile(); %></pre>");
    setLive("video", "text", "<i>Hall</i>");
    setLive("video", "maxframe", "4");

    std::string page = webtest::bodyOf(get("/diagnosis.asp"));
    EXPECT_NE(page.find("<span id=\"textonscreen\">&lt;i&gt;Hall&lt;/i&gt;</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("<span id=\"framerate\">15</span>"), std::string::npos);

    std::string download = get("/kivo-cgi/getdiagnosis.cgi");
    EXPECT_EQ(firstLine(download), "HTTP/1.1 200 OK");
    EXPECT_NE(download.find("Content-Type: application/octet-stream Content-transfer-encoding: binary\r\n"
                            "Content-Disposition: filename=Diagnosis\r\n\r\n[System]\n"),
              std::string::npos);
    EXPECT_NE(download.find("\tImageAppearance: <i>Hall</i>\n"), std::string::npos);
    EXPECT_EQ(webtest::bodyOf(download), root_.readFile("/userdisk/web/diagnosis.txt"));

    // A diagnosis mail request rebuilds the report first.
    setLive("video", "maxframe", "2");
    EXPECT_EQ(webtest::bodyOf(get("/kivo-cgi/sendmail.cgi?type=3")), "\r\n");
    EXPECT_NE(root_.readFile("/userdisk/web/diagnosis.txt").find("\tMaximum FPS: 3\n"), std::string::npos);

    std::string listing = webtest::bodyOf(get("/listing.asp"));
    EXPECT_EQ(listing.rfind("<pre>[systemio]\ndo01=0\n", 0), 0u) << listing.substr(0, 100);
    EXPECT_NE(listing.find("\n[system]\nhostname=Nuvra Q8 Video Encoder\n"), std::string::npos);
    EXPECT_NE(listing.find("\ntext=&lt;i&gt;Hall&lt;/i&gt;\n"), std::string::npos);
    EXPECT_NE(listing.find("\nuserpass01=\n"), std::string::npos);
    for (const char* hidden : {"adminpass1", "mailsecret", "[additional]", "[event]", "webstop"}) {
        EXPECT_EQ(listing.find(hidden), std::string::npos) << hidden;
    }
}

} // namespace
