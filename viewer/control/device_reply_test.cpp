// The control's reading of the device's replies and its encoding of what it
// sends, without Windows.
#include "device_reply.h"

#include <gtest/gtest.h>

using namespace device_reply;

// JoinedValues serves as the probe here: each '#' in the expected text marks one call of the line
// callback, so skipped lines show up as missing marks.
TEST(DeviceReply, KeyLinesStopAtALastLineWithoutItsLineFeed)
{
    struct Case {
        const char* reply;
        const char* joined;
    } cases[] = {
        {"camctrl_presetname01=Door\ncamctrl_presetname02=Gate\n", "Door#Gate#"},
        {"a=1\nb=2", "1#"}, // the unfinished line is ignored
        {"a=1\nno equals here\nb=2\n", "1#2#"},
        {"=x\n", ""}, // '=' must follow the first character
        {"a=Not Exist\n", "Not Exist#"},
        {"", ""},
        {"a=x=y\n", "x=y#"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinedValues(c.reply), c.joined) << c.reply;
}

TEST(DeviceReply, SingleValueIsBetweenTheFirstEqualsAndTheLineFeed)
{
    EXPECT_EQ(SingleValue("system_hostname=Lab\n"), "Lab");
    // The missing line feed is accepted here, although ForEachKeyLine would drop the same text.
    EXPECT_EQ(SingleValue("rtsp_rtspport=554"), "554");
    EXPECT_EQ(SingleValue("garbage"), "");
    // An '=' directly before the line feed gives a length of zero, the same result as a reply
    // without '='.
    EXPECT_EQ(SingleValue("a=\n"), "");
}

// One object takes several replies in turn, so the test also shows that a refused reply leaves
// earlier values in place.
TEST(DeviceReply, RepliesFillTheParametersTheirPathAsksFor)
{
    DeviceParameters p;
    const std::string cgi = "/kivo-cgi/";
    EXPECT_TRUE(StoreReply(cgi + kParameterPaths[1],
                           "video_imprinttimestamp=1\nvideo_text=Gate 3\nvideo_maxframe=5\nvideo_actualmodulation=2\n",
                           p));
    EXPECT_EQ(p.imprintTimestamp, 1);
    EXPECT_EQ(p.imprintText, "Gate 3");
    // Code 5 under standard 2 is the last entry of the second row, 25. Swapped fields would ask
    // for code 2 under standard 5 and return 2.
    EXPECT_EQ(MaxFrameRate(p.maxFrameCode, p.videoStandard), 25);
    EXPECT_TRUE(StoreReply(cgi + kParameterPaths[6],
                           "motiondetect_showalert=1\nmotiondetect_winenable01=1\nmotiondetect_winname01=Door\n"
                           "motiondetect_winenable03=1\nmotiondetect_winsensitivity=70\n",
                           p));
    EXPECT_EQ(p.showAlert, 1);
    EXPECT_EQ(p.windowEnabled[0], 1);
    // The reply has no key for the second window, so its flag keeps the initial 0 while its
    // neighbours are set.
    EXPECT_EQ(p.windowEnabled[1], 0);
    EXPECT_EQ(p.windowEnabled[2], 1);
    EXPECT_EQ(p.windowName[0], "Door");
    EXPECT_EQ(p.sensitivity, 70);
    EXPECT_TRUE(StoreReply(cgi + kParameterPaths[5], "rtsp_rtspport=8554\n", p));
    EXPECT_EQ(p.rtspPort, "8554");
    // Another form's reply, or a path in another case, stores nothing.
    EXPECT_FALSE(StoreReply(cgi + "getParam.cgi?rtsp_RTSPport", "rtsp_rtspport=1\n", p));
    // The form text is a known one, so the wrong prefix alone causes the refusal.
    EXPECT_FALSE(StoreReply("/other/" + std::string(kParameterPaths[5]), "rtsp_rtspport=1\n", p));
    EXPECT_EQ(p.rtspPort, "8554");
}

// The cases go through StoreReply rather than the conversion itself, which also covers cutting the
// value out of the reply. The HTML case has no '=', so the conversion sees an empty text and
// chooses kind 1.
TEST(DeviceReply, CodecTypeChoosesTheMediaKind)
{
    struct Case {
        const char* reply;
        uint16_t kind;
    } cases[] = {
        {"video_codectype=1,[1,1,(1,2)]\n", 2},
        {"video_codectype=2\n", 2},
        {"video_codectype=1,[1,1,(1,1)]\n", 1},
        {"video_codectype=0\n", 1},
        {"video_codectype=abc\n", 1},
        {"video_codectype=7\n", 1},
        {"<html>401</html>", 1},
    };
    for (const Case& c : cases) {
        // A fresh object for each case keeps a kind stored by the case before from hiding a
        // missing assignment.
        DeviceParameters p;
        ASSERT_TRUE(StoreReply(std::string("/kivo-cgi/") + kCodecTypePath, c.reply, p));
        EXPECT_EQ(p.mediaKind, c.kind) << c.reply;
    }
}

// The last three cases leave the table through a high code, an unknown standard and a low code,
// and each expects its own code back.
TEST(DeviceReply, MaximumFrameRateByVideoStandard)
{
    struct Case {
        int code, standard, rate;
    } cases[] = {{1, 1, 1}, {3, 1, 10}, {3, 2, 8}, {4, 2, 12}, {5, 1, 30}, {5, 2, 25}, {7, 1, 7}, {5, 3, 5}, {0, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(MaxFrameRate(c.code, c.standard), c.rate) << c.code << " " << c.standard;
}

TEST(DeviceReply, MagicCodeDecodesUserAndPassword)
{
    struct Case {
        const char* code;
        const char* user;
        const char* password;
    } cases[] = {
        {"YWUkaM59x0YpbvG0", "admin", "secret"}, // admin:secret
        {"c2VjcmV0", "", "secret"},              // no ':'
        {"YWRtaW46c2Vj*cmV0", "admin", "sec"},   // stops at a character outside the alphabet
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The non-empty start values show that an empty result was really written and not just
        // left over.
        std::string user = "x", password = "x";
        DecodeMagicCode(c.code, user, password);
        EXPECT_EQ(user, c.user) << c.code;
        EXPECT_EQ(password, c.password) << c.code;
    }
    // At most 99 bytes decoded.
    std::string user, password;
    // 400 characters stand for 300 bytes, well over the limit. The decoded bytes hold neither ':'
    // nor a zero byte, so the password's length is the number of bytes kept.
    DecodeMagicCode(std::string(400, 'Q'), user, password);
    EXPECT_EQ(password.size(), 99u);
}

TEST(DeviceReply, WhatGoesIntoARequestIsEncoded)
{
    // The slashes and '#' are encoded while the dots stay, so a value with "/../" remains one
    // query value.
    EXPECT_EQ(PercentEncode("Door 1&x=y/../#"), "Door%201%26x%3Dy%2F..%2F%23");
    EXPECT_EQ(PercentEncode("a-b_c.d~"), "a-b_c.d~");
    EXPECT_EQ(SafeRequestPath("/kivo-cgi/setParam.cgi?system_hostname=Lab"),
              "/kivo-cgi/setParam.cgi?system_hostname=Lab");
    // The carriage return and line feed become %0D and %0A, so the text cannot begin a new header
    // line. The ':' is allowed in a path and stays.
    EXPECT_EQ(SafeRequestPath("/a b\r\nHost: evil"), "/a%20b%0D%0AHost:%20evil");
    EXPECT_EQ(SafeRequestPath("http://evil/x"), "");
    // Two leading slashes would name a host instead of a path on the device.
    EXPECT_EQ(SafeRequestPath("//evil/x"), "");
    EXPECT_EQ(SafeRequestPath(""), "");
}

TEST(DeviceReply, PageAddressSplitsIntoHostPortAndPath)
{
    struct Case {
        const char* address;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://10.0.0.5/index.html", true, "10.0.0.5", 0, "/index.html"},
        {"http://10.0.0.5:8080/live/view.asp?x=1", true, "10.0.0.5", 8080, "/live/view.asp?x=1"},
        {"HTTPS://cam.example:443", true, "cam.example", 443, "/"},
        {"http://user:pw@10.0.0.5:81/", true, "10.0.0.5", 81, "/"},
        {"file:///C:/page.html", false, "", 0, ""},
        {"http://:80/", false, "", 0, ""},
        {"http://10.0.0.5:99999/", false, "", 0, ""},
        {"http://10.0.0.5:8x/", false, "", 0, ""},
        {"about:blank", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        PageAddress page;
        ASSERT_EQ(SplitPageAddress(c.address, page), c.ok) << c.address;
        // A refused address has no parts to compare; the empty values in those cases are fillers.
        if (!c.ok)
            continue;
        EXPECT_EQ(page.host, c.host) << c.address;
        EXPECT_EQ(page.port, c.port) << c.address;
        EXPECT_EQ(page.path, c.path) << c.address;
    }
    EXPECT_TRUE(SameHost("Cam.Example", "cam.example"));
    // A shared beginning is not enough: the lengths differ, so the comparison fails before looking
    // at characters.
    EXPECT_FALSE(SameHost("cam.example", "cam.example.evil"));
}
