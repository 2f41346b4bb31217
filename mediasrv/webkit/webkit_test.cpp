// The kit against raw sockets and curl: intake edge cases, limits, time-outs,
// 100-continue, hand-off of a connection with its buffered bytes, ASP pages,
// Basic and Digest checks.
#include "webs_internal.h"

#include "bounded_waits.h"
#include "child_process.h"
#include "md5.h"
#include "raw_server.h"
#include "temp_device_root.h"
#include "text_search.h"
#include "transfer_all.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// SetUp asks for exactly this port, so only one run of these tests can hold it at a time. The
// listener test also derives 18090 and 18091 from it, and those have to be free as well.
constexpr int kPort = 18080;

// ---- client side helpers ----

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // The descriptor is closed on failure, so a caller that gets -1 has nothing to clean up.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The leading :: is required: this overload hides the global three-argument one inside the
// namespace, and an unqualified call would not compile.
void sendAll(int fd, const std::string& s) { ::sendAll(fd, s.data(), s.size()); }

// Reads until the peer closes or the time is up.
std::string readAll(int fd, int timeoutMs = 5000)
{
    std::string out;
    // The deadline is fixed once for the whole read. Each poll waits only for what is left, so a
    // peer that sends a byte now and then cannot stretch the total.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // An orderly close (0) and an error such as a reset (-1) both end the read, and what
        // arrived before is still returned. The caller cannot tell these from a time-out except by
        // measuring the time.
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads until `marker` has arrived (or the time is up).
std::string readUntil(int fd, const std::string& marker, int timeoutMs = 5000)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.find(marker) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        // One byte at a time, so nothing beyond the marker is taken from the socket. The 100
        // Continue test depends on this: it stops at the interim head and leaves the final reply
        // for a later readAll.
        char c;
        if (recv(fd, &c, 1, 0) <= 0)
            break;
        out += c;
    }
    return out;
}

std::string exchange(const std::string& request, int port = kPort)
{
    int fd = connectTo(port);
    // A failed connect gives the same empty string as a connection the server closes without a
    // reply.
    if (fd < 0)
        return "";
    sendAll(fd, request);
    std::string reply = readAll(fd);
    close(fd);
    return reply;
}

// Without a CRLF, find gives npos and the whole reply is returned. An empty reply thus gives an
// empty status line, and a comparison fails instead of throwing.
std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string body(const std::string& reply)
{
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? "" : reply.substr(p + 4);
}

// The standard output of a curl command line (the test's own, quoting included).
std::string runCommand(const std::string& command)
{
    // The command goes through a shell because callers quote arguments, such as the -w format with
    // its braces. The 30 seconds here only back up the 5 second limit that each curl call sets for
    // itself.
    return testsupport::runChild({"/bin/sh", "-c", command}, std::chrono::seconds(30)).out;
}

std::string md5(const std::string& s)
{
    // Room for 32 hex digits and the terminating NUL.
    char out[33];
    our_MD5Data(s.data(), static_cast<int>(s.size()), out);
    return out;
}

// ---- server side: handlers of the test server ----

int echoHandler(webs_t wp, char*, char*, int, char*, char* path, char*)
{
    // The handler writes the status line and the blank line itself, which is why its replies say
    // HTTP/1.0 while the kit's own error pages in the tables say HTTP/1.1. The semicolon after
    // each item lets a test pin where a value ends.
    websWrite(wp, "HTTP/1.0 200 OK\r\n\r\npath=%s;url=%s;", path, websGetUrl(wp));
    // The value buffer is larger than the 255 characters a joined variable may have, so a cut seen
    // by RepeatedVariableJoinIsCapped comes from the kit and not from this buffer.
    char name[64], value[300];
    for (const char* v = websGetFirstVar(wp, name, sizeof(name), value, sizeof(value)); v;
         v = websGetNextVar(wp, name, sizeof(name), value, sizeof(value))) {
        websWrite(wp, "%s=%s;", name, value);
    }
    websDone(wp, 200);
    return 1;
}

int errorHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    // The variable is passed on without any escaping here. The request table sends a script tag
    // through it and expects it back as &lt;script&gt;.
    websError(wp, 200, "Form %s is not defined", websGetRequestVar(wp, "msg", const_cast<char*>("")));
    websDone(wp, 200);
    return 1;
}

// Reads a multipart body itself: proves the kit left every body byte to it.
int uploadHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    std::string got;
    char buf[1024];
    // Ends at the declared length, or earlier when a read yields nothing. In that case the read=
    // figure in the reply shows how far it got. A 20000 byte body needs at least 20 rounds with
    // this buffer.
    while (static_cast<long>(got.size()) < websGetContentLength(wp)) {
        long n = websReadBody(wp, buf, sizeof(buf), 2000);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    // The mask leaves only the multipart bit, so the expected text does not depend on which other
    // flags the request has.
    websWrite(wp, "HTTP/1.0 200 OK\r\n\r\nread=%zu;flags=%x;boundary=%s", got.size(), websGetFlags(wp) & WEBS_MULTIPART,
              websGetMultipartBoundary(wp));
    websDone(wp, 200);
    return 1;
}

// Hand-off: the buffered bytes and the descriptor go to a "media server".
std::mutex handoffLock;
// Written on the loop thread and read on the test thread, so both this and handedBytes are used
// under handoffLock. A value of -1 means nothing has been handed over yet.
int handedFd = -1;
std::string handedBytes;

int handoffHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    char buf[4096];
    // Bytes and descriptor are both taken from the request before websDone_keepSock ends it. From
    // then on the descriptor belongs to whoever reads handedFd, and that test closes it.
    size_t n = websReadBuffered(wp, buf, sizeof(buf));
    std::lock_guard<std::mutex> lock(handoffLock);
    handedBytes.assign(buf, n);
    handedFd = websGetSocket(wp);
    websDone_keepSock(wp, 200);
    return 1;
}

// Deferred: the request stays open until another thread posts its end.
webs_t deferred = nullptr;
// The test thread looks only at this flag and leaves the pointer to deferHandler and
// finishDeferred. It is global, so each test that uses /defer sets it back to false.
std::atomic<bool> deferredWaiting{false};

int deferHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    // The pointer is stored before the flag is raised, so whoever sees the flag can rely on the
    // pointer. Returning without websDone is what keeps the request open.
    deferred = wp;
    deferredWaiting = true;
    return 1;
}

void finishDeferred(void*)
{
    // Finds its request through the global pointer, so only one request may be deferred at a time:
    // a second /defer would overwrite the first, which could then no longer be ended from here.
    websWrite(deferred, "HTTP/1.0 200 OK\r\n\r\nlate reply");
    websDone(deferred, 200);
    deferred = nullptr;
}

int authHandler(webs_t wp, char*, char*, int, char*, char*, char*)
{
    int ok = 0;
    // With neither flag set, ok stays 0 and the client gets the 401 that carries the challenges.
    if (websGetFlags(wp) & WEBS_AUTH_DIGEST)
        ok = websCheckDigest(wp, "s3cret");
    else if (websGetFlags(wp) & WEBS_AUTH_BASIC)
        ok = websGetUserName(wp) == std::string("admin") && websCheckBasicPassword(wp, "s3cret");
    // Only exactly 1 lets the request in. Every other result, a negative one included, counts as a
    // refusal.
    if (ok != 1) {
        websError(wp, 401, "Access Denied\nWrong Password");
        websDone(wp, 401);
        return 1;
    }
    websWrite(wp, "HTTP/1.0 200 OK\r\n\r\nwelcome %s", websGetUserName(wp));
    websDone(wp, 200);
    return 1;
}

int pageHandler(webs_t wp, char*, char*, int, char*, char* path, char*) { return websServePage(wp, path); }

int greet(int, webs_t wp, int argc, char** argv)
{
    // The defaults cover arguments that ejArgs does not fill. The call greet("x", 5) in page.asp
    // prints [greet n=2 first=x number=5]; a missing string would print as a dash.
    char* first = nullptr;
    int number = 0;
    int n = ejArgs(argc, argv, "%s %d", &first, &number);
    return websWrite(wp, "[greet n=%d first=%s number=%d]", n, first ? first : "-", number);
}

// ---- fixture: the loop on its own thread ----

class KitServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Everything from here to websOpenServer is set up before the loop thread exists, so none
        // of it races with request handling. It is repeated for each test, and TearDown has to
        // undo it.
        WebsLimits limits;
        // Kept small so that the limits are reached quickly: the tests send a 6000 byte header
        // against 4096 and a 9000 byte body against 8192, and an unfinished request is dropped
        // after 800 ms instead of holding up the run.
        limits.requestTimeoutMs = 800;
        limits.maxHeaderBytes = 4096;
        limits.maxBodyBytes = 8192;
        websSetLimits(limits);
        websSetListenAddress("127.0.0.1");
        websSetRealm("Test Realm");
        websSetIpaddr("127.0.0.1");
        websSetServerName([] { return "Test Server"; });
        websSetDefaultDir(root_.file("/web").c_str());
        root_.writeFile("/web/index.html", "<p>index</p>");
        root_.writeFile("/web/sub/index.html", "<p>sub index</p>");
        // The language block prints nothing, the second block prints the greet text and then w,
        // and the expression block prints e. The page therefore comes out as AB[greet n=2 first=x
        // number=5]wCeD.
        root_.writeFile("/web/page.asp", "A<% language=javascript %>B<% greet(\"x\", 5); write('w'); %>C<%= \"e\" %>D");
        // Text ahead of the failing call is still sent, so the expected reply is a 200 whose body
        // is A followed by the error text.
        root_.writeFile("/web/bad.asp", "A<% nothere(1); %>B");
        websUrlHandlerDefine("/echo", nullptr, 0, echoHandler, 0);
        websUrlHandlerDefine("/err", nullptr, 0, errorHandler, 0);
        websUrlHandlerDefine("/upload", nullptr, 0, uploadHandler, 0);
        websUrlHandlerDefine("/handoff", nullptr, 0, handoffHandler, 0);
        websUrlHandlerDefine("/defer", nullptr, 0, deferHandler, 0);
        websUrlHandlerDefine("/auth", nullptr, 0, authHandler, 0);
        // The empty prefix together with WEBS_HANDLER_LAST takes what the prefixes above do not,
        // such as /index.html, /sub and /missing.html.
        websUrlHandlerDefine("", nullptr, 0, pageHandler, WEBS_HANDLER_LAST);
        websAspDefine("greet", greet);
        // The second argument is the number of further ports to try. With 0 a taken port fails
        // here, because the tests connect to kPort and would not find a listener that had moved.
        ASSERT_EQ(websOpenServer(kPort, 0), kPort);
        stop_ = false;
        loop_ = std::thread([this] {
            while (!stop_) {
                socketSelect(50);
                socketProcess();
            }
        });
    }
    void TearDown() override
    {
        // The loop is stopped and joined before the server closes, since that thread may still be
        // inside socketSelect or socketProcess.
        stop_ = true;
        loop_.join();
        websCloseServer();
        // The accept filter outlives the fixture and SetUp does not set it. Without this reset, a
        // test that fails while its filter is in place would have later tests turned away too.
        websSetAcceptFilter(nullptr);
        websSetLimits(WebsLimits{});
    }

    TempDeviceRoot root_;
    // Set by the test thread and polled by the loop thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

// ---- pure intake functions ----

TEST(WebkitIntake, NormalisedPathsAndRefusals)
{
    struct Case {
        const char* raw;
        const char* normalised; // nullptr: refused
    };
    // Accepted paths are decoded and lower-cased and lose empty and "." segments, while a trailing
    // slash stays. A ".." segment is refused outright, even in /a/../b, which would not leave the
    // root. Decoding comes first: /a%2F..%2Fb becomes /a/../b and is refused like the plain form.
    // An encoded NUL, a bad or cut-off escape and a missing leading slash are refused too.
    const Case cases[] = {
        {"/Index.HTML", "/index.html"},
        {"/%61ccount.asp", "/account.asp"},
        {"//kivo-cgi//SetParam.cgi/x", "/kivo-cgi/setparam.cgi/x"},
        {"/./a/./b", "/a/b"},
        {"/dir/", "/dir/"},
        {"/", "/"},
        {"/a/../b", nullptr},
        {"/%2e%2e/etc/passwd", nullptr},
        {"/a%2F..%2Fb", nullptr},
        {"/a%00.asp", nullptr},
        {"/bad%zz", nullptr},
        {"/trunc%4", nullptr},
        {"noslash", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        bool ok = websNormalisePath(c.raw, out);
        if (c.normalised) {
            EXPECT_TRUE(ok) << c.raw;
            EXPECT_EQ(out, c.normalised) << c.raw;
        } else {
            EXPECT_FALSE(ok) << c.raw << " gave " << out;
        }
    }
}

TEST(WebkitIntake, BasicCredentialsSkipCharactersOutsideTheAlphabet)
{
    struct Case {
        const char* credentials;
        const char* userName;
        const char* password;
    };
    // The second row is the first with a star and a tab put in, and must give the same result. The
    // last two pin a user without a password and a password without a user.
    const Case cases[] = {
        {"YWRtaW46czNjcmV0", "admin", "s3cret"},
        {"YWRt*aW46\tczNjcmV0", "admin", "s3cret"},
        {"YQ==", "a", ""},
        {"OnB3", "", "pw"},
    };
    for (const Case& c : cases) {
        // The record is filled by hand, without a connection. headLength covers the whole input
        // because there is no body, and websParseHead returns 0 on success.
        websRec request;
        request.in = std::string("GET / HTTP/1.0\r\nAuthorization: Basic ") + c.credentials + "\r\n\r\n";
        request.headLength = request.in.size();
        std::string error;
        ASSERT_EQ(websParseHead(&request, error), 0) << c.credentials << ": " << error;
        EXPECT_TRUE(request.flags & WEBS_AUTH_BASIC) << c.credentials;
        EXPECT_EQ(request.userName, c.userName) << c.credentials;
        EXPECT_EQ(request.password, c.password) << c.credentials;
    }
}

TEST(WebkitIntake, EscapingAndMimeTypes)
{
    // Each character is escaped once: the ampersands that the replacements bring in must not be
    // escaped again, so &lt; does not turn into &amp;lt;.
    EXPECT_EQ(websEscapeHtml("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
    EXPECT_STREQ(websGetMimeType("/x/Pic.JPG"), "image/jpeg");
    EXPECT_STREQ(websGetMimeType("/x.sdp"), "application/x-rtsp-tunnelled");
    EXPECT_STREQ(websGetMimeType("/noext"), "text/plain");
    // The dot belongs to a directory here. Only the last path segment can supply an extension, so
    // the type falls back to text/plain.
    EXPECT_STREQ(websGetMimeType("/dir.asp/file"), "text/plain");
    EXPECT_STREQ(websErrorMsg(404), "Site or Page Not Found");
}

// ---- the kit on sockets ----

TEST_F(KitServer, RequestParsingTable)
{
    struct Case {
        const char* request;
        const char* status;
        const char* bodyPart; // must appear in the reply body ("" for none)
    };
    // In the first row, a and A are one name and their values join with a space, giving "1 2".
    // Both %20 and + decode to a space, the pair with an empty name is dropped, and c without an
    // equals sign gets an empty value. The path is lower-cased while the URL keeps its raw
    // spelling. Further down, a negative Content-Length counts as no body, but a malformed one or
    // two that disagree are refused with 400.
    const Case cases[] = {
        {"GET /Echo?a=1&A=2&b=x%20y+z&=skip&c HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK",
         "path=/echo;url=/Echo?a=1&A=2&b=x%20y+z&=skip&c;a=1 2;b=x y z;c=;"},
        {"GET http://host/echo?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.0 200 OK", "path=/echo;"},
        {"GET /echo HTTP/1.1\nConnection: keep-alive\n\n", "HTTP/1.0 200 OK", "path=/echo;"},
        {"GET /echo\r\n\r\n", "HTTP/1.0 200 OK", "path=/echo;"},
        {"POST /echo?x=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\ny=2", "HTTP/1.0 200 OK", "x=1;y=2;"},
        {"POST /echo?x=1 HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 200 OK", "x=1;"},
        {"POST /echo HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "HTTP/1.0 200 OK", "path=/echo;"},
        {"BREW /echo HTTP/1.0\r\n\r\n", "HTTP/1.1 400 Page not found", "Bad request type"},
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.1 400 Page not found", "Bad URL"},
        {"GET /a%00b HTTP/1.0\r\n\r\n", "HTTP/1.1 400 Page not found", "Bad URL"},
        {"GET /echo HTTP/1.0\r\nNoColonHere\r\n\r\n", "HTTP/1.1 400 Page not found", "Bad header"},
        {"POST /echo HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 Page not found", "Content-Length"},
        {"POST /echo HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400", ""},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented", ""},
        {"GET /err?msg=%3Cscript%3Ealert(1)%3C/script%3E HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK",
         "Form &lt;script&gt;alert(1)&lt;/script&gt; is not defined"},
        {"HEAD /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", ""},
        {"GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<p>index</p>"},
        {"GET /INDEX.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<p>index</p>"},
        {"GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Site or Page Not Found", "Cannot open URL"},
        {"GET /sub HTTP/1.0\r\nHost: dev:81\r\n\r\n", "HTTP/1.0 302 Redirect", "http://dev:81/sub/index.html"},
        {"GET /page.asp HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "AB[greet n=2 first=x number=5]wCeD"},
        {"GET /bad.asp HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "AASP Error: undefined procedure nothere"},
    };
    for (const Case& c : cases) {
        std::string reply = exchange(c.request);
        // Only a prefix is compared, because some rows give just the version and the code.
        EXPECT_EQ(statusLine(reply).substr(0, strlen(c.status)), c.status) << c.request << "\n" << reply;
        // An empty bodyPart is found at position 0 of any string, so such rows check the status
        // alone.
        EXPECT_NE(body(reply).find(c.bodyPart), std::string::npos) << c.request << "\n" << reply;
        EXPECT_EQ(reply.find("<script>"), std::string::npos) << c.request;
    }
    // HEAD gets the head only; a static file carries its length and type.
    std::string head = exchange("HEAD /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body(head), "");
    // 12 is the size of <p>index</p>: 3 + 5 + 4 bytes. HEAD must report it although no body
    // follows.
    EXPECT_NE(head.find("Content-length: 12\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-type: text/html\r\n"), std::string::npos);
    EXPECT_NE(head.find("Server: Test Server\r\n"), std::string::npos);
}

TEST_F(KitServer, BodyWithoutLengthEndsWhenPeerCloses)
{
    int fd = connectTo(kPort);
    sendAll(fd, "POST /echo HTTP/1.0\r\n\r\nk=v&m=n");
    // Half-closes the connection: the server sees the end of the body, which is the only end mark
    // without a Content-Length, while this side can still read the reply. A full close here would
    // lose it.
    shutdown(fd, SHUT_WR);
    std::string reply = readAll(fd);
    close(fd);
    EXPECT_NE(reply.find("k=v;m=n;"), std::string::npos) << reply;
}

TEST_F(KitServer, OversizeHeaderAndBodyAreRefusedAndServingGoesOn)
{
    // The request is a std::string because the rows are built by concatenation; a pointer into
    // such a temporary would dangle once the table is initialised.
    struct Case {
        std::string request;
        const char* status;
    };
    // The second row never ends its head, so it has to be refused on size alone. The third is
    // refused on its declared length before any body is sent, and the fourth, having no length, on
    // the bytes that really arrive.
    const Case cases[] = {
        {"GET /echo HTTP/1.0\r\nX-Big: " + std::string(6000, 'a') + "\r\n\r\n", "HTTP/1.1 400"},
        {"GET /echo HTTP/1.0\r\nX-Big: " + std::string(6000, 'a'), "HTTP/1.1 400"}, // no end yet
        {"POST /echo HTTP/1.0\r\nContent-Length: 10000000\r\n\r\n", "HTTP/1.1 413"},
        {"POST /echo HTTP/1.0\r\n\r\n" + std::string(9000, 'b'), "HTTP/1.1 413"},
    };
    for (const Case& c : cases) {
        int fd = connectTo(kPort);
        sendAll(fd, c.request);
        // Waits for the head only. The server may close with input still unread, and reading on
        // could then run into a connection reset.
        std::string reply = readUntil(fd, "\r\n\r\n");
        close(fd);
        EXPECT_EQ(statusLine(reply).substr(0, strlen(c.status)), c.status) << reply;
        // The next client is served at once.
        EXPECT_NE(exchange("GET /echo?ok=1 HTTP/1.0\r\n\r\n").find("ok=1;"), std::string::npos);
    }
}

TEST_F(KitServer, IdleRequestTimesOutWhileOthersAreServed)
{
    int idle = connectTo(kPort);
    sendAll(idle, "GET /echo HTTP/1.0\r\n"); // never finished
    EXPECT_NE(exchange("GET /echo?other=1 HTTP/1.0\r\n\r\n").find("other=1;"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    std::string reply = readAll(idle, 5000); // ends when the server closes
    auto waited = std::chrono::steady_clock::now() - start;
    close(idle);
    EXPECT_EQ(reply, "");
    // This bound is what proves the time-out. Had the server never closed, readAll would also
    // return an empty string, but only after its own 5000 ms. The limit under test is 800 ms.
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
}

TEST_F(KitServer, ExpectContinueIsAnsweredBeforeTheBody)
{
    int fd = connectTo(kPort);
    sendAll(fd, "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // Compared as a whole, so nothing may precede or replace the interim answer. The five body
    // bytes are sent only after it has arrived.
    EXPECT_EQ(readUntil(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    sendAll(fd, "a=b&c");
    std::string reply = readAll(fd);
    close(fd);
    EXPECT_NE(reply.find("a=b;c=;"), std::string::npos) << reply;

    // Too large: the final answer comes instead of 100 Continue.
    fd = connectTo(kPort);
    sendAll(fd, "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 999999\r\n\r\n");
    reply = readUntil(fd, "\r\n\r\n");
    close(fd);
    EXPECT_EQ(statusLine(reply).substr(0, 12), "HTTP/1.1 413");

    // A handler that reads the body itself triggers the 100 Continue when it reads.
    fd = connectTo(kPort);
    // 20000 bytes is more than the 8192 allowed for a body, yet the upload is served: the limit
    // does not hold for a multipart body that is left to its handler.
    sendAll(fd,
            "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
            "Expect: 100-continue\r\nContent-Length: 20000\r\n\r\n");
    EXPECT_EQ(readUntil(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    sendAll(fd, std::string(20000, 'u'));
    reply = readAll(fd);
    close(fd);
    EXPECT_NE(reply.find("read=20000;flags=100000;boundary=XyZ"), std::string::npos) << reply;
}

TEST_F(KitServer, HandOffKeepsTheConnectionAndItsBufferedBytes)
{
    int fd = connectTo(kPort);
    // Only 10 of the declared 32767 bytes are sent, and that length is above maxBodyBytes. The
    // request must still reach its handler, so for this content type the kit may neither wait for
    // the body nor refuse it.
    sendAll(fd,
            "POST /handoff HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
            "Content-Length: 32767\r\n\r\nFIRSTBYTES");
    int serverSide = -1;
    ASSERT_TRUE(testsupport::eventually([&] {
        std::lock_guard<std::mutex> lock(handoffLock);
        serverSide = handedFd;
        return serverSide >= 0;
    }));
    {
        std::lock_guard<std::mutex> lock(handoffLock);
        EXPECT_EQ(handedBytes, "FIRSTBYTES");
        // Back to "nothing handed over", so a repeated run in the same process waits for its own
        // descriptor and not for this old number.
        handedFd = -1;
    }
    // The kit neither closed nor drained the descriptor: later bytes reach the new owner.
    sendAll(fd, "LATER");
    // The test now plays the new owner. If the kit still read from this descriptor, its loop could
    // take these bytes first.
    EXPECT_EQ(readUntil(serverSide, "LATER"), "LATER");
    sendAll(serverSide, "from the media server");
    // Closing the handed-over side is what ends the readAll that follows.
    close(serverSide);
    EXPECT_EQ(readAll(fd), "from the media server");
    close(fd);
}

TEST_F(KitServer, RequestEndedFromAnotherThread)
{
    int fd = connectTo(kPort);
    sendAll(fd, "GET /defer HTTP/1.0\r\n\r\n");
    // finishDeferred uses the pointer that the handler stores, so it must not be posted before the
    // handler has run.
    ASSERT_TRUE(testsupport::eventually([] { return deferredWaiting.load(); }));
    deferredWaiting = false;
    std::thread other([] { websPostToServer(finishDeferred, nullptr); });
    other.join();
    std::string reply = readAll(fd);
    close(fd);
    EXPECT_EQ(body(reply), "late reply");
}

TEST_F(KitServer, AcceptFilterAndConnectionLimit)
{
    // A filter result of 0 closes the connection without a word, while -1, tried next, answers 503
    // first.
    websSetAcceptFilter([](const sockaddr_in&) { return 0; });
    EXPECT_EQ(exchange("GET /echo HTTP/1.0\r\n\r\n"), "");
    websSetAcceptFilter([](const sockaddr_in&) { return -1; });
    EXPECT_EQ(exchange("GET /echo HTTP/1.0\r\n\r\n").substr(0, 12), "HTTP/1.0 503");
    websSetAcceptFilter(nullptr);

    // Starts from the limits in force, so the values from SetUp stay as they are and only the
    // connection count changes.
    WebsLimits limits = websGetLimits();
    limits.maxConnections = 2;
    websSetLimits(limits);
    // Accepted in the order they connect: the third is closed at accept.
    int a = connectTo(kPort), b = connectTo(kPort);
    EXPECT_EQ(exchange("GET /echo HTTP/1.0\r\n\r\n"), "");
    close(a);
    close(b);
    // Served again once the server has seen the two close.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return exchange("GET /echo?x=1 HTTP/1.0\r\n\r\n").find("x=1;") != std::string::npos; }));
}

// Slow clients from one address hold no more than that address's share: the
// connections beyond it are closed at accept and other addresses are answered.
TEST_F(KitServer, OneAddressHoldsNoMoreThanItsShare)
{
    WebsLimits limits = websGetLimits();
    // Four clients from one address try for four places but may hold two. The last two are closed,
    // which leaves places for the other addresses further down.
    limits.maxConnections = 4;
    limits.maxPerAddress = 2;
    // With both time limits at a minute, a connection that closes within the 5 second wait was
    // closed because of the share and not by a time-out.
    limits.requestTimeoutMs = limits.firstRequestMs = 60000;
    websSetLimits(limits);
    std::vector<int> slow;
    for (int n = 0; n < limits.maxConnections; ++n) {
        int fd = connectFrom("127.0.0.2", "127.0.0.1", kPort);
        ASSERT_GE(fd, 0);
        // The blank line is left out on purpose, so the request stays incomplete and holds its
        // place until the last loop sends it.
        sendAll(fd, "GET /echo?n=" + std::to_string(n) + " HTTP/1.0\r\n");
        slow.push_back(fd);
    }
    for (size_t n = limits.maxPerAddress; n < slow.size(); ++n) {
        pollfd p{slow[n], POLLIN, 0};
        char c;
        // A result of 0 or -1 both count as closed, since a server that closes with this request
        // unread may cause a reset instead of an orderly end.
        EXPECT_TRUE(poll(&p, 1, 5000) == 1 && recv(slow[n], &c, 1, 0) <= 0) << "connection " << n << " not closed";
    }
    for (const char* source : {"127.0.0.3", "127.0.0.4"}) {
        int fd = connectFrom(source, "127.0.0.1", kPort);
        ASSERT_GE(fd, 0);
        sendAll(fd, "GET /echo?x=1 HTTP/1.0\r\n\r\n");
        EXPECT_NE(readAll(fd).find("x=1;"), std::string::npos) << source;
        close(fd);
    }
    // The connections within the share were held all along.
    for (int n = 0; n < limits.maxPerAddress; ++n) {
        sendAll(slow[n], "\r\n");
        EXPECT_NE(readAll(slow[n]).find("n=" + std::to_string(n) + ";"), std::string::npos) << n;
    }
    for (int fd : slow)
        close(fd);
}

// Connections that never complete a request give their places up soon, while
// a request that did complete keeps the whole request time.
TEST_F(KitServer, ConnectionsWithoutARequestGiveTheirPlacesUp)
{
    WebsLimits limits = websGetLimits();
    // Three places for three clients, so the exchange near the end succeeds only if silent or
    // dribbling has given its place up.
    limits.maxConnections = 3;
    limits.requestTimeoutMs = 60000;
    limits.firstRequestMs = 300;
    websSetLimits(limits);
    int silent = connectTo(kPort);
    int dribbling = connectTo(kPort);
    int slowHandler = connectTo(kPort);
    sendAll(slowHandler, "GET /defer HTTP/1.0\r\n\r\n");
    auto start = std::chrono::steady_clock::now();
    // Six parts at 100 ms each take about 600 ms, twice the 300 ms limit, and never complete the
    // head. Bytes that trickle in must therefore not restart the clock.
    for (const char* part : {"GET ", "/echo", " HTTP", "/1.0", "\r\n", "X: 1"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendAll(dribbling, part);
    }
    EXPECT_EQ(readAll(silent, 5000), "");
    EXPECT_EQ(readAll(dribbling, 5000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(exchange("GET /echo?x=1 HTTP/1.0\r\n\r\n").find("x=1;"), std::string::npos);

    ASSERT_TRUE(deferredWaiting); // still open, well past the first-request limit
    deferredWaiting = false;
    websPostToServer(finishDeferred, nullptr);
    EXPECT_EQ(body(readAll(slowHandler)), "late reply");
    for (int fd : {silent, dribbling, slowHandler})
        close(fd);
}

// Out of descriptors, the accept loop neither spins nor floods the log, and
// serves the waiting connection once descriptors are back.
TEST_F(KitServer, AcceptSurvivesRunningOutOfDescriptors)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    ::testing::internal::CaptureStderr();
    // dup returns the lowest free number, which is the one the client's socket will get. The
    // capture of stderr starts before this because it opens descriptors of its own.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    // The limit is one above the highest number allowed: if lowest is 9, it becomes 10 and number
    // 9 is the last to be had. The client takes it, and as the server shares this process and its
    // table, accept has none left.
    tight.rlim_cur = rlim_t(lowest) + 1; // room for the client's socket only
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Connecting works without accept, since the kernel completes the connection in the listen
    // queue. The result is checked only later, because an early return here would leave the tight
    // limit and the capture in place.
    int client = connectTo(kPort);
    sendAll(client, "GET /echo?late=1 HTTP/1.0\r\n\r\n");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::string reply = readAll(client, 5000);
    close(client);
    std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_GE(client, 0);
    EXPECT_NE(reply.find("late=1;"), std::string::npos) << reply;
    auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    // The figures cover all threads of the process, the loop included. A loop that retried accept
    // without a pause would use close to the whole second.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 300) << "the loop spun while accept failed";
    auto count = [&log](const std::string& text) { return testsupport::occurrences(log, text); };
    EXPECT_EQ(count("web server: accept: Too many open files"), 1u) << log;
    EXPECT_EQ(count("web server: accepting again"), 1u) << log;
}

TEST_F(KitServer, ListenerMovesToNextPortWhenTaken)
{
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort + 10);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    // The listener is about to be changed from this thread, so the loop has to be out of the way
    // first, as in TearDown.
    stop_ = true;
    loop_.join();
    websCloseListen();
    // One further port is allowed: 18090 is taken by the blocker, so 18091 is returned. With 0
    // further ports the same request gives -1.
    EXPECT_EQ(websOpenListen(kPort + 10, 1), kPort + 11);
    websCloseListen();
    EXPECT_EQ(websOpenListen(kPort + 10, 0), -1);
    close(blocker);
    // Back on the usual port, where the exchange below expects the server.
    EXPECT_EQ(websOpenListen(kPort, 0), kPort);
    // Cleared before the new thread starts, or it would leave its loop at once. Assigning to loop_
    // is allowed because the old thread was joined; on a joinable thread it would terminate the
    // program. TearDown joins the new one.
    stop_ = false;
    loop_ = std::thread([this] {
        while (!stop_) {
            socketSelect(50);
            socketProcess();
        }
    });
    EXPECT_NE(exchange("GET /echo?back=1 HTTP/1.0\r\n\r\n").find("back=1;"), std::string::npos);
}

TEST_F(KitServer, BasicAndDigestWithCurl)
{
    struct Case {
        const char* options;
        const char* expect; // status code curl prints
    };
    // With --digest curl first collects the challenge and then repeats the request, and the code
    // it prints is that of the last reply. The empty options row sends no credentials at all.
    const Case cases[] = {
        {"-u admin:s3cret", "200"},         {"-u admin:wrong", "401"},          {"-u admin:s3cret --digest", "200"},
        {"-u admin:wrong --digest", "401"}, {"-u other:s3cret --basic", "401"}, {"", "401"},
    };
    for (const Case& c : cases) {
        std::string out = runCommand(std::string("curl -s -o /dev/null -w '%{http_code}' --max-time 5 ") + c.options +
                                     " 'http://127.0.0.1:" + std::to_string(kPort) + "/auth?q=1'");
        EXPECT_EQ(out, c.expect) << c.options;
    }
    std::string page =
        runCommand("curl -s --max-time 5 --digest -u admin:s3cret http://127.0.0.1:" + std::to_string(kPort) + "/auth");
    EXPECT_EQ(page, "welcome admin");
}

TEST_F(KitServer, DigestChallengeAndNonceChecks)
{
    std::string reply = exchange("GET /auth HTTP/1.0\r\n\r\n");
    // Digest is offered before Basic.
    size_t digestAt = reply.find("WWW-Authenticate: Digest realm=\"Test Realm\"");
    size_t basicAt = reply.find("WWW-Authenticate: Basic realm=\"Test Realm\"");
    ASSERT_NE(digestAt, std::string::npos) << reply;
    ASSERT_NE(basicAt, std::string::npos);
    // The order is pinned because a client may take the first scheme it knows.
    EXPECT_LT(digestAt, basicAt);
    size_t at = reply.find(" nonce=\"");
    ASSERT_NE(at, std::string::npos);
    // Skips the 8 characters of the search text, its leading space included. The space keeps the
    // search from matching inside a longer name such as cnonce.
    at += 8;
    std::string nonce = reply.substr(at, reply.find('"', at) - at);
    ASSERT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;

    auto digestRequest = [](const std::string& nonce, const std::string& uri, const std::string& requestUri,
                            const std::string& password) {
        // The uri goes into both the hash and the header, separately from the request line. A row
        // can therefore name another uri and still carry a consistent response, so its refusal
        // comes from the mismatch and not from a wrong hash.
        std::string ha1 = md5("admin:Test Realm:" + password);
        std::string ha2 = md5("GET:" + uri);
        std::string response = md5(ha1 + ":" + nonce + ":00000001:abcd:auth:" + ha2);
        return "GET " + requestUri +
            " HTTP/1.0\r\nAuthorization: Digest username=\"admin\", realm=\"Test Realm\", nonce=\"" + nonce +
            "\", uri=\"" + uri + "\", response=\"" + response + "\", qop=auth, nc=00000001, cnonce=\"abcd\"\r\n\r\n";
    };
    struct Case {
        std::string nonce, uri, requestUri, password;
        const char* status;
        const char* stale; // the challenge's stale flag
    };
    // A nonce of another process (one from before a restart, or a forgery).
    std::string unknown = nonce.substr(0, 16) + std::string(32, '0');
    // The first row uses up count 00000001 of this nonce. The rows after it send the same count
    // and still expect FALSE, the sign of bad credentials, where a used-up count alone would give
    // TRUE.
    const Case cases[] = {
        {nonce, "/auth", "/auth", "s3cret", "HTTP/1.0 200", ""},
        {nonce, "/auth", "/auth", "wrong", "HTTP/1.1 401", "FALSE"},
        {nonce, "/other", "/auth", "s3cret", "HTTP/1.1 401", "FALSE"}, // uri of another request
        {nonce, "/auth", "/auth/x", "s3cret", "HTTP/1.1 401", "FALSE"},
        // A browser's saved login retries by itself; a guess is still a failure.
        {unknown, "/auth", "/auth", "s3cret", "HTTP/1.1 401", "TRUE"},
        {unknown, "/auth", "/auth", "wrong", "HTTP/1.1 401", "FALSE"},
        {"short", "/auth", "/auth", "s3cret", "HTTP/1.1 401", "TRUE"},
    };
    for (const Case& c : cases) {
        std::string r = exchange(digestRequest(c.nonce, c.uri, c.requestUri, c.password));
        EXPECT_EQ(statusLine(r).substr(0, 12), c.status) << c.nonce << " " << c.uri << " " << c.password << "\n" << r;
        if (*c.stale) {
            EXPECT_NE(r.find(std::string("stale=\"") + c.stale + "\""), std::string::npos) << r;
        }
    }

    // An old nonce with a right response is stale: the challenge says so.
    WebsLimits limits = websGetLimits();
    limits.nonceLifetimeSec = 1;
    websSetLimits(limits);
    // A little over two seconds, so the nonce is older than its one second lifetime even when age
    // is counted in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::string stale = exchange(digestRequest(nonce, "/auth", "/auth", "s3cret"));
    EXPECT_EQ(statusLine(stale).substr(0, 12), "HTTP/1.1 401");
    EXPECT_NE(stale.find("stale=\"TRUE\""), std::string::npos) << stale;
}

// A captured Authorization header is refused when sent again: a nonce is good
// for each nonce count once (out of order allowed), and once without qop.
TEST_F(KitServer, DigestRequestsAreNotReplayed)
{
    auto challenge = [] {
        std::string reply = exchange("GET /auth HTTP/1.0\r\n\r\n");
        size_t at = reply.find(" nonce=\"") + 8;
        return reply.substr(at, reply.find('"', at) - at);
    };
    auto request = [](const std::string& nonce, const std::string& nc) {
        std::string ha1 = md5("admin:Test Realm:s3cret");
        std::string ha2 = md5("GET:/auth");
        // Spliced in between the response value and the closing quote added at the end. It starts
        // by closing the response and leaves cnonce open for that last quote; when empty, the same
        // quote closes the response instead.
        std::string tail = nc.empty() ? "" : "\", qop=auth, nc=" + nc + ", cnonce=\"abcd";
        // Without qop the hash covers only ha1, nonce and ha2. With it, the count, the client
        // nonce and the qop value go in as well.
        std::string response =
            nc.empty() ? md5(ha1 + ":" + nonce + ":" + ha2) : md5(ha1 + ":" + nonce + ":" + nc + ":abcd:auth:" + ha2);
        return "GET /auth HTTP/1.0\r\nAuthorization: Digest username=\"admin\", realm=\"Test Realm\", nonce=\"" +
            nonce + "\", uri=\"/auth\", response=\"" + response + tail + "\"\r\n\r\n";
    };
    std::string nonce = challenge();
    struct Case {
        std::string nc; // empty: no qop
        const char* status;
    };
    // All rows share one nonce, so their order matters. Count 3 may come before 2, but neither may
    // return, and 0 is not a valid count. The use without qop is tracked apart from the counts: it
    // still succeeds once after 1, 2 and 3 are spent.
    const Case cases[] = {
        {"00000001", "HTTP/1.0 200"}, {"00000001", "HTTP/1.1 401"}, // the same header again
        {"00000003", "HTTP/1.0 200"}, {"00000002", "HTTP/1.0 200"}, // out of order, each once
        {"00000003", "HTTP/1.1 401"}, {"00000000", "HTTP/1.1 401"},
        {"", "HTTP/1.0 200"},         {"", "HTTP/1.1 401"}, // without qop: one use
    };
    for (const Case& c : cases) {
        std::string r = exchange(request(nonce, c.nc));
        EXPECT_EQ(statusLine(r).substr(0, 12), c.status) << "nc " << c.nc << "\n" << r;
        if (statusLine(r).substr(0, 12) == "HTTP/1.1 401") {
            // The password is right in all of these, so the refusal has to be marked stale. That
            // tells a client to retry with the new nonce instead of asking its user again.
            EXPECT_NE(r.find("stale=\"TRUE\""), std::string::npos);
        }
    }
    // A fresh nonce works again.
    EXPECT_EQ(statusLine(exchange(request(challenge(), "00000001"))).substr(0, 12), "HTTP/1.0 200");
}

TEST_F(KitServer, RepeatedVariableJoinIsCapped)
{
    std::string longValue(400, 'v');
    std::string reply = exchange("GET /echo?n=" + longValue + "&n=w HTTP/1.0\r\n\r\n");
    // A repeated name joins its values, at most 255 characters.
    EXPECT_NE(reply.find("n=" + std::string(255, 'v') + ";"), std::string::npos);
}

} // namespace
