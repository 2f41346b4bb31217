// Event server addresses, the checks on settings and query text, the request
// head and the answer's status line.
#include "event_request.h"

#include <gtest/gtest.h>

namespace {

TEST(EventServerAddress, SplitsHostPortAndPath)
{
    const struct {
        const char* address;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    } cases[] = {
        {"http://10.0.0.5:8080/alarm.cgi", true, "10.0.0.5", "8080", "/alarm.cgi"},
        {"HTTP://camera.example", true, "camera.example", "80", "/"},
        {"HtTp://h/a/b?x=1", true, "h", "80", "/a/b?x=1"},
        {"http://h:81", true, "h", "81", "/"},
        {"http://h:1234567/", true, "h", "1234567", "/"},
        {"http://h:12345678/", false, "", "", ""}, // port text longer than 7
        {"https://h/", false, "", "", ""},
        {"http:/h/", false, "", "", ""},
        {"ftp://h/", false, "", "", ""},
        {"http://", false, "", "", ""},
        {"http:///path", false, "", "", ""},
        {"http://h:/x", false, "", "", ""},
        {"http://h:8o/", false, "", "", ""},
        {"http://h/a b", false, "", "", ""},
        {"http://h/a\r\nX-Injected: 1", false, "", "", ""},
        {"http://h/\x7f", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EventServerAddress out;
        ASSERT_EQ(parseEventServer(c.address, out), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(out.host, c.host);
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.path, c.path);
    }
    EventServerAddress out;
    EXPECT_TRUE(parseEventServer("http://" + std::string(93, 'h'), out)) << "100 characters";
    EXPECT_FALSE(parseEventServer("http://" + std::string(94, 'h'), out)) << "101 characters";
}

TEST(EventRequest, TextChecks)
{
    EXPECT_TRUE(isRequestLineSafe("event=di1&cam=1"));
    EXPECT_TRUE(isRequestLineSafe(""));
    for (const char* bad : {"a b", "a\r", "a\n", "a\t", "\x01", "\x7f"})
        EXPECT_FALSE(isRequestLineSafe(bad)) << bad;
    EXPECT_TRUE(isHeaderValueSafe("pass word"));
    for (const char* bad : {"a\r\nb", "a\n", "\x1b"})
        EXPECT_FALSE(isHeaderValueSafe(bad)) << bad;
}

TEST(EventRequest, HeadWithAndWithoutAuthorization)
{
    EventServerAddress server{"10.0.0.5", "8080", "/alarm.cgi"};
    EventRequestHead head = buildEventRequest(server, "event=di1", "&cam=1", "", "");
    EXPECT_EQ(head.requestLine, "GET /alarm.cgi?event=di1&cam=1 HTTP/1.1\r\n");
    EXPECT_EQ(head.userAgent, "User-Agent: Nuvra Encoder V1.1\r\n");
    EXPECT_EQ(head.authorization, "");
    EXPECT_EQ(head.hostAndConnection, "Host: 10.0.0.5\r\nConnection: Keep-Alive\r\n");
    EXPECT_EQ(head.end, "\r\n");

    EXPECT_EQ(buildEventRequest(server, "", "", "Aladdin", "open sesame").authorization,
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
    EXPECT_EQ(buildEventRequest(server, "", "", "", "pw").authorization, "Authorization: Basic OnB3\r\n");
    EXPECT_EQ(buildEventRequest(server, "", "", "u", "").authorization, "Authorization: Basic dTo=\r\n");
}

TEST(EventRequest, OnlyTwoHundredsSucceed)
{
    const struct {
        const char* line;
        int code;
        bool success;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200, true},
        {"HTTP/1.0 204 No Content\r\n", 204, true},
        {"HTTP/1.1 299 x", 299, true},
        {"HTTP/1.1 401 Unauthorized\r\n", 401, false},
        {"HTTP/1.1 302 Found\r\n", 302, false},
        {"HTTP/1.1 500 Error\r\n", 500, false},
        {"HTTP/1.1 2", 0, false},
        {"SSH-2.0-x 200\r\n", 0, false},
        {"", 0, false},
        {"HTTP/1.1 2x0 OK", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(statusCode(c.line), c.code);
        EXPECT_EQ(isSuccessStatus(c.line), c.success);
    }
}

} // namespace
