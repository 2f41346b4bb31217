// The web server thread on a small store table: access control through real
// requests (curl and raw sockets), the bypass paths, failed-login log lines,
// the IP filter at accept, the port watch and the stop flag. (The forms, which
// need the whole store, are tested in web_forms_test.)
#include "bounded_waits.h"
#include "text_search.h"
#include "tunnel_form.h"
#include "web_server.h"
#include "web_test_client.h"

#include "media_handoff.h"

#include "fake_store.h"
#include "ipc_layout.h"
#include "semaphore.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>
#include <thread>

namespace {

constexpr int kPort = 18090;

// ---- client helpers on the test port ----

std::string statusOf(const std::string& path, const std::string& options = "", int port = kPort)
{
    return webtest::statusOf(port, path, options);
}
std::string fetch(const std::string& path, const std::string& options = "")
{
    return webtest::fetch(kPort, path, options);
}
std::string rawExchange(const std::string& request, const char* fromAddress = "127.0.0.1")
{
    return webtest::rawExchange(kPort, request, fromAddress);
}
using webtest::listening;

int probeAccess(int, webs_t wp, int, char**)
{
    return websWrite(wp, "level=%d mask=%x", websGetAccessLevel(wp), websGetPrivilege(wp));
}

// ---- fixture ----

class WebServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log semaphore, free as the control daemon leaves it at boot; kept for the process.
        static Semaphore* logSemaphore = Semaphore::createNew(ipc::kSysLogSemKey, 1);
        ASSERT_NE(logSemaphore, nullptr);
        logSemaphore->SetVal(0, 1);
        fillStore();
        store_.refuseAddress("127.0.0.2");
        const char* page = "<html><% probeAccess(); %></html>";
        for (const char* f : {"/mainviewer.asp", "/account.asp", "/other.asp", "/ptzviewer.asp"}) {
            root_.writeFile(std::string("/userdisk/web") + f, page);
        }
        root_.writeFile("/userdisk/web/ptzpanel.html", "ptz panel");
        root_.writeFile("/userdisk/web/config.html", "config");
        root_.writeFile("/userdisk/web/logo.gif", "GIF89a");
        websSetListenAddress("127.0.0.1");
        websAspDefine("probeAccess", probeAccess);
        server_ = std::thread([] { web_main(nullptr); });
        ASSERT_TRUE(webtest::waitListening(kPort));
    }
    void TearDown() override
    {
        mediasrv::setRtspHandOff({});
        set("additional", "webstop", "1");
        server_.join();
    }
    std::string systemLog() { return root_.exists("/inilog/syslog.dat") ? root_.readFile("/inilog/syslog.dat") : ""; }

    void set(const std::string& section, const std::string& key, const std::string& value)
    {
        store_.set(section, key, value);
    }
    void fillStore()
    {
        set("additional", "webstop", "0");
        set("additional", "firmwareupgrade", "0");
        set("http", "httpport", std::to_string(kPort));
        set("system", "hostname", "Test Camera");
        set("rtsp", "httpaccessname", "udpStream");
        set("network", "ipaddress", "127.0.0.1");
        const char* users[][3] = {
            {"admin", "adminpw1", "dido|listen|talk|conf"},
            {"viewer", "viewpw", "talk"},
            {"cam", "campw", "camctrl"},
            {"conf", "confpw", "conf"},
        };
        for (int n = 1; n <= 11; ++n) {
            char suffix[8];
            snprintf(suffix, sizeof(suffix), "%02d", n);
            bool used = n <= 4;
            set("security", std::string("username") + suffix, used ? users[n - 1][0] : "");
            set("security", std::string("userpass") + suffix, used ? users[n - 1][1] : "");
            set("security", std::string("userattr") + suffix, used ? users[n - 1][2] : "");
        }
    }

    testsupport::FakeStore store_;
    TempDeviceRoot root_;
    std::thread server_;
};

const std::string kAdmin = "-u admin:adminpw1";
const std::string kViewer = "-u viewer:viewpw";
const std::string kCam = "-u cam:campw";
const std::string kConf = "-u conf:confpw";

TEST_F(WebServer, AccessTableThroughRealRequests)
{
    struct Case {
        const char* path;
        std::string options;
        const char* status;
    };
    const Case cases[] = {
        // Free paths: players send no web login.
        {"/kivo-cgi/udpstream.sdp", "", "200"},
        // No credentials: every spelling of a protected path asks for a login.
        {"/config.html", "", "401"},
        {"/Config.HTML", "", "401"},
        {"/kivo-cgi/setparam.cgi", "", "401"},
        {"/kivo-cgi/setparam.cgi/x", "", "401"},
        {"/kivo-cgi/SetParam.cgi", "", "401"},
        {"/kivo-cgi//setparam.cgi", "", "401"},
        {"/%61ccount.asp", "", "401"},
        {"//account.asp", "", "401"},
        {"/./account.asp", "", "401"},
        {"/other.asp", "", "401"},                       // unlisted page
        {"/kivo-cgi/getsectionsettings.cgi", "", "401"}, // unlisted form
        {"/../etc/passwd", "", "400"},
        {"/a%00.asp", "", "400"},
        // Basic and Digest for the first user.
        {"/account.asp", kAdmin, "200"},
        {"/account.asp", "-u admin:wrong", "401"},
        {"/account.asp", kAdmin + " --digest", "200"},
        {"/account.asp", "-u admin:wrong --digest", "401"},
        {"/account.asp", "-u Admin:adminpw1", "401"},
        {"/account.asp", "-u nobody:x --digest", "401"},
        // Privilege bits per user.
        {"/mainviewer.asp", kViewer, "200"},
        {"/mainviewer.asp", kViewer + " --digest", "200"},
        {"/kivo-cgi/audiopost.cgi", kViewer, "404"},
        {"/ptzpanel.html", kViewer, "404"},
        // Unlisted paths: any known user; the section reader needs the configuration bit.
        {"/", "", "401"},
        {"/logo.gif", "", "401"},
        {"/", kViewer, "200"},
        {"/logo.gif", kViewer, "200"},
        {"/other.asp", kViewer, "200"},
        {"/other.asp", "-u viewer:wrong", "401"},
        {"/kivo-cgi/getiostatus.cgi", kViewer, "200"},
        {"/kivo-cgi/systeminfo.cgi", kCam, "200"},
        {"/kivo-cgi/getsectionsettings.cgi", kViewer, "404"},
        {"/kivo-cgi/getsectionsettings.cgi", kCam, "404"},
        {"/config.html", kViewer, "200"}, // 0x30: any known user
        {"/ptzviewer.asp", kCam, "200"},
        {"/ptzpanel.html", kCam, "200"},
        {"/account.asp", kCam, "404"},
        {"/other.asp", kConf, "200"},
        {"/account.asp", kConf, "200"},
        // Factory default and firmware upgrade: the first user's, like the configuration file.
        {"/kivo-cgi/setfactorydefault.cgi", kConf, "404"},
        {"/kivo-cgi/uploadfirmwarefile.cgi", kConf, "404"},
        {"/kivo-cgi/uploadfirmwarefile.cgi", kAdmin, "415"}, // past the rights check: a GET is no upload
        {"/kivo-cgi/sys_config.ini", kConf, "404"},
        {"/kivo-cgi/uploadconfigfile.cgi", kConf, "404"},
        {"/missing.asp", kAdmin, "404"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusOf(c.path, c.options), c.status) << c.path << " " << c.options;
    }
}

TEST_F(WebServer, RequestCarriesLevelAndMask)
{
    EXPECT_NE(fetch("/mainviewer.asp", kAdmin).find("level=1 mask=ffffffff"), std::string::npos);
    EXPECT_NE(fetch("/mainviewer.asp", kViewer).find("level=2 mask=28"), std::string::npos);
    EXPECT_NE(fetch("/mainviewer.asp", kCam + " --digest").find("level=2 mask=24"), std::string::npos);
    // No first password: access control is off and forms see every bit.
    set("security", "userpass01", "");
    EXPECT_NE(fetch("/account.asp").find("level=1 mask=ffffffff"), std::string::npos);
    EXPECT_NE(fetch("/other.asp").find("level=1 mask=ffffffff"), std::string::npos);
}

TEST_F(WebServer, RepliesCarryTheHostNameAndTheChallenges)
{
    std::string home = fetch("/", kViewer);
    EXPECT_EQ(home.substr(0, home.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(home.find("Server: Test Camera\r\n"), std::string::npos);
    EXPECT_NE(home.find("src=\"/kivo-cgi/config.cgi\" name=\"main\""), std::string::npos);

    std::string denied = fetch("/config.html");
    size_t digest = denied.find("WWW-Authenticate: Digest realm=\"Test Camera\"");
    size_t basic = denied.find("WWW-Authenticate: Basic realm=\"Test Camera\"");
    ASSERT_NE(digest, std::string::npos) << denied;
    ASSERT_NE(basic, std::string::npos);
    EXPECT_LT(digest, basic);
    EXPECT_NE(denied.find("Access Denied\nUnknown User"), std::string::npos);

    std::string missing = fetch("/missing.asp", kAdmin);
    EXPECT_EQ(missing.substr(0, missing.find("\r\n")), "HTTP/1.1 404 Site or Page Not Found");

    // Request text in an error page is escaped.
    std::string unknownForm = fetch("/kivo-cgi/%3Cb%3Eform.cgi", kAdmin);
    EXPECT_NE(unknownForm.find("Form &lt;b&gt;form.cgi is not defined"), std::string::npos) << unknownForm;
    EXPECT_EQ(unknownForm.find("<b>form"), std::string::npos);
}

TEST_F(WebServer, FailedLoginsAreLoggedWithoutPasswords)
{
    statusOf("/account.asp", "-u admin:Wr0ngSecret");
    statusOf("/account.asp", "-u admin:Wr0ngDigest --digest");
    statusOf("/account.asp", "-u nobody:Wr0ngToo");
    statusOf("/account.asp"); // a browser's first request without credentials is not a failure
    std::string log = systemLog();
    EXPECT_NE(log.find("SEC: Password fail for user <admin> attempt to access </account.asp>"), std::string::npos);
    EXPECT_NE(log.find("SEC: Unknown user <nobody> attempted to access </account.asp>"), std::string::npos);
    EXPECT_EQ(log.find("Wr0ng"), std::string::npos);
    EXPECT_EQ(testsupport::occurrences(log, "SEC: "), 3u);
}

TEST_F(WebServer, RefusedAddressAndUpgradeEndTheConnectionAtAccept)
{
    EXPECT_EQ(rawExchange("GET / HTTP/1.0\r\n\r\n", "127.0.0.2"), "");
    EXPECT_NE(rawExchange("GET / HTTP/1.0\r\n\r\n", "127.0.0.1").find("401 Unauthorized"), std::string::npos);
    set("additional", "firmwareupgrade", "1");
    EXPECT_EQ(rawExchange("GET / HTTP/1.0\r\n\r\n").substr(0, 12), "HTTP/1.0 503") << "refused during an upgrade";
}

TEST_F(WebServer, EveryReplyClosesTheConnection)
{
    std::string reply = rawExchange("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    size_t first = reply.find("HTTP/1.1 401 ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(reply.find("HTTP/1.1 ", first + 1), std::string::npos);
}

TEST_F(WebServer, PortChangeMovesTheListener)
{
    set("http", "httpport", std::to_string(kPort + 1));
    EXPECT_TRUE(testsupport::eventually([&] { return listening(kPort + 1) && !listening(kPort); }));
    EXPECT_EQ(statusOf("/", kViewer, kPort + 1), "200");
    set("http", "httpport", std::to_string(kPort));
    EXPECT_TRUE(testsupport::eventually([&] { return listening(kPort); }));
    EXPECT_EQ(statusOf("/", kViewer), "200");
}

// ---- the RTSP-over-HTTP tunnel form ----

struct TunnelClient {
    int fd = -1;
    explicit TunnelClient(const std::string& request)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~TunnelClient() { close(fd); }
    // What arrives within ms; closed tells whether the server ended the connection.
    std::string read(int ms, bool* closed = nullptr)
    {
        std::string out;
        if (closed)
            *closed = false;
        for (int i = 0; i < ms / 20; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[1024];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

std::string tunnelGet(const std::string& cookie)
{
    return "GET /kivo-cgi/udpstream HTTP/1.0\r\nx-sessioncookie: " + cookie +
        "\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n";
}
std::string tunnelPost(const std::string& cookie, const std::string& body)
{
    return "POST /kivo-cgi/udpStream HTTP/1.0\r\nx-sessioncookie: " + cookie +
        "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n" + body;
}

struct HandOff {
    int sock, peer;
    std::string cookie, data;
};

TEST_F(WebServer, TunnelPairsGoToTheRtspServerAndStaleGetsAreNeverPassed)
{
    std::mutex lock;
    std::vector<HandOff> seen;
    // The stand-in RTSP server answers on both connections and keeps them.
    mediasrv::setRtspHandOff([&](int sock, int peer, char* cookie, char* data, int len) {
        send(sock, "on-post", 7, MSG_NOSIGNAL);
        if (peer >= 0)
            send(peer, "on-get", 6, MSG_NOSIGNAL);
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back({sock, peer, cookie, std::string(data, size_t(len))});
    });
    auto handOffs = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    };

    // No cookie: the short head, then the connection ends.
    bool closed = false;
    TunnelClient plain("GET /kivo-cgi/udpstream HTTP/1.0\r\n\r\n");
    EXPECT_EQ(plain.read(2000, &closed), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_TRUE(closed);

    // The GET gets the tunnel head and stays open.
    TunnelClient get(tunnelGet("abc"));
    EXPECT_EQ(get.read(500, &closed),
              "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
              "Date: Thu, 19 Aug 1982 18:30:00 GMT\r\nCache-Control: no-store\r\nPragma: no-cache\r\n\r\n");
    EXPECT_FALSE(closed);

    // A POST no GET announced is closed without a reply.
    TunnelClient stranger(tunnelPost("xyz", "T1BUSU9OUw=="));
    EXPECT_EQ(stranger.read(2000, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(handOffs().empty());

    // The POST with the GET's cookie hands both over with the bytes already read.
    TunnelClient post(tunnelPost("abc", "T1BUSU9OUw=="));
    EXPECT_EQ(post.read(500), "on-post");
    EXPECT_EQ(get.read(500), "on-get");
    std::vector<HandOff> h = handOffs();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].cookie, "abc");
    EXPECT_EQ(h[0].data, "T1BUSU9OUw==");
    EXPECT_GE(h[0].peer, 0);

    // A later POST of the same tunnel joins its session and brings no GET.
    TunnelClient next(tunnelPost("abc", "REVTQ1JJQkU="));
    EXPECT_EQ(next.read(500), "on-post");
    h = handOffs();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].peer, -1);
    EXPECT_EQ(h[1].data, "REVTQ1JJQkU=");

    // The session ends: the RTSP side closes its connections. The descriptor
    // numbers are then free for the next viewer's GET.
    for (const HandOff& o : h) {
        close(o.sock);
        if (o.peer >= 0)
            close(o.peer);
    }
    TunnelClient other(tunnelGet("def"));
    EXPECT_NE(other.read(500).find("x-rtsp-tunnelled"), std::string::npos);
    TunnelClient late(tunnelPost("abc", "T1BUSU9OUw=="));
    EXPECT_EQ(late.read(1000, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(handOffs().size(), 2u);

    // The other viewer's GET is still its own: its POST brings it.
    TunnelClient otherPost(tunnelPost("def", "x"));
    EXPECT_EQ(other.read(500), "on-get");
    h = handOffs();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[2].cookie, "def");
    close(h[2].sock);
    close(h[2].peer);

    // A waiting GET whose viewer went away is closed and dropped at the next tunnel request.
    {
        TunnelClient gone(tunnelGet("gone"));
        EXPECT_FALSE(gone.read(300).empty());
    }
    EXPECT_EQ(socketPairCount(), 1u); // "gone"; "def" went with its closed GET
    TunnelClient probe(tunnelGet("probe"));
    probe.read(500);
    EXPECT_EQ(socketPairCount(), 1u); // "probe" in, "gone" out
}

TEST_F(WebServer, StopFlagEndsTheThread)
{
    set("additional", "webstop", "1");
    server_.join();
    EXPECT_FALSE(listening(kPort));
    EXPECT_NE(systemLog().find("WEB Server: Stop..."), std::string::npos);
    EXPECT_NE(systemLog().find("SYS: WEB Server Starts at port 18090"), std::string::npos);
    server_ = std::thread([] {}); // TearDown joins
}

} // namespace
