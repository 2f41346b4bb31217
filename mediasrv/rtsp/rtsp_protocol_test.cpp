// Request parsing, replies, Digest checks, the MPEG-4 configuration, RTP
// header bytes and the interrupt-safe waits.
#include "md5.h"
#include "mpeg4_config.h"
#include "net_wait.h"
#include "rtp_packet.h"
#include "rtsp_replies.h"
#include "rtsp_request.h"
#include "rtsp_test_support.h"
#include "user_database.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>

using namespace rtsp;
using rtsptest::TestStore;

namespace {

// Passes the text's exact size, so the parser works from a length. The result goes into the
// caller's object, which lets a test parse twice into the same one.
bool parse(const std::string& text, RTSPRequest& r) { return parseRequestString(text.data(), text.size(), r); }

// The last path component goes to urlSuffix and the one before it to urlPreSuffix, with earlier
// ones dropped: /a/b/c gives "b" and "c". A closing slash leaves the suffix empty, so /udpstream/
// gives "udpstream" and "". The table also accepts an upper-case scheme, a tab in place of a
// space, and a status line, which parses as a command with an empty URL.
TEST(RequestParsing, RequestLinesAndHeaders)
{
    struct Case {
        const char* text;
        const char* cmd;
        const char* pre;
        const char* suffix;
        const char* cseq;
    } cases[] = {
        {"SETUP rtsp://10.0.0.1/udpstream/track1 RTSP/1.0\r\nCSeq: 3\r\n\r\n", "SETUP", "udpstream", "track1", "3"},
        {"DESCRIBE rtsp://10.0.0.1/udpstream RTSP/1.0\r\nCSeq: 2\r\n\r\n", "DESCRIBE", "", "udpstream", "2"},
        {"DESCRIBE RTSP://10.0.0.1:8554/UdpStream RTSP/1.0\r\nCSeq:\t7\r\n\r\n", "DESCRIBE", "", "UdpStream", "7"},
        {"PLAY rtsp://h:554/udpstream/ RTSP/1.0\r\nSession: 4\r\nCSeq: 5\r\n\r\n", "PLAY", "udpstream", "", "5"},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", "OPTIONS", "", "*", "1"},
        {"TEARDOWN\trtsp://h/a/b/c RTSP/1.0\r\nCSeq: 9\r\n\r\n", "TEARDOWN", "b", "c", "9"},
        {"RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n", "RTSP/1.0", "", "", "0"},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so a field left over from the case before can't satisfy a
        // check.
        RTSPRequest r;
        ASSERT_TRUE(parse(c.text, r)) << c.text;
        EXPECT_STREQ(r.cmdName, c.cmd) << c.text;
        EXPECT_STREQ(r.urlPreSuffix, c.pre) << c.text;
        EXPECT_STREQ(r.urlSuffix, c.suffix) << c.text;
        EXPECT_STREQ(r.cseq, c.cseq) << c.text;
    }
}

// A request fails as a whole when its CSeq is absent, spelled in another case or cut off before
// the line end, when the version is not RTSP, or when a part is too long for its field.
TEST(RequestParsing, MalformedRequestsFail)
{
    // Thirty characters is one too many: the last check drops one and passes with a CSeq of 29.
    // The checks before it put the long text in the command, the URL suffix, the part before the
    // suffix and the CSeq in turn.
    const std::string longName(30, 'x');
    const char* cases[] = {
        "DESCRIBE rtsp://h/udpstream RTSP/1.0\r\nCseq: 2\r\n\r\n", // lower-case s
        "DESCRIBE rtsp://h/udpstream RTSP/1.0\r\nAccept: application/sdp\r\n\r\n",
        "DESCRIBE rtsp://h/udpstream HTTP/1.0\r\nCSeq: 2\r\n\r\n",
        "GARBAGE\r\nCSeq: 1\r\n\r\n",
        "DESCRIBE rtsp://h/udpstream RTSP/1.0\r\nCSeq: 2", // CSeq value not terminated
    };
    for (const char* text : cases) {
        RTSPRequest r;
        EXPECT_FALSE(parse(text, r)) << text;
    }
    // One object serves the four refusals and the final success, so a failed parse must not spoil
    // the next one.
    RTSPRequest r;
    EXPECT_FALSE(parse(longName + " * RTSP/1.0\r\nCSeq: 1\r\n\r\n", r));
    EXPECT_FALSE(parse("DESCRIBE rtsp://h/" + longName + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", r));
    EXPECT_FALSE(parse("DESCRIBE rtsp://h/" + longName + "/track0 RTSP/1.0\r\nCSeq: 1\r\n\r\n", r));
    EXPECT_FALSE(parse("OPTIONS * RTSP/1.0\r\nCSeq: " + longName + "\r\n\r\n", r));
    EXPECT_TRUE(parse("OPTIONS * RTSP/1.0\r\nCSeq: " + longName.substr(1) + "\r\n\r\n", r));
}

TEST(RequestParsing, UserAgentAndBlocks)
{
    RTSPRequest r;
    ASSERT_TRUE(parse("SETUP rtsp://h/udpstream/track0 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: Peekpane 2\r\n\r\n", r));
    EXPECT_STREQ(r.userAgent, "Peekpane 2");
    // Parses into the object that still holds the first request's user agent: a request without
    // the header must clear it, or the old name would carry over.
    ASSERT_TRUE(parse("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n", r));
    EXPECT_STREQ(r.userAgent, "");

    // A complete request of 31 bytes followed by the first line of another, as a stream socket may
    // deliver them. The block length must stop after the first blank line and leave the rest for
    // later.
    const std::string two = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\n";
    EXPECT_EQ(headerBlockLength(two.data(), two.size()), std::string("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").size());
    // Twenty bytes hold just the first request line. With no blank line yet the length is 0, which
    // means the block is incomplete.
    EXPECT_EQ(headerBlockLength(two.data(), 20), 0u);
    // The header name is in lower case here: unlike CSeq, Content-Length is matched without regard
    // to case.
    const std::string body = "SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\ncontent-length: 12\r\n\r\n";
    EXPECT_EQ(contentLength(body.data(), body.size()), 12u);
    // Without the header the body length is 0. The 33 bytes are the first request and two bytes of
    // the next.
    EXPECT_EQ(contentLength(two.data(), 33), 0u);
}

// Values the header doesn't give keep their defaults: port 0, channel 255 and ttl 255. A single
// client port implies the next one for RTCP, so client_port=6000 gives 6000 and 6001. Header and
// parameter names match in either case.
TEST(RequestParsing, TransportHeaders)
{
    struct Case {
        const char* header;
        TransportSpec::Profile profile;
        unsigned rtp, rtcp, ch0, ch1, ttl;
    } cases[] = {
        {"Transport: RTP/AVP;unicast;client_port=5000-5001", TransportSpec::kUdp, 5000, 5001, 255, 255, 255},
        {"Transport: RTP/AVP/UDP;unicast;client_port=6000", TransportSpec::kUdp, 6000, 6001, 255, 255, 255},
        {"transport: RTP/AVP/TCP;unicast;interleaved=2-3", TransportSpec::kTcp, 0, 0, 2, 3, 255},
        {"Transport: RTP/AVP/TCP;unicast", TransportSpec::kTcp, 0, 0, 255, 255, 255},
        {"Transport: RAW/RAW/UDP;unicast;client_port=5000", TransportSpec::kRaw, 5000, 5001, 255, 255, 255},
        {"Transport: MP2T/H2221/UDP;unicast", TransportSpec::kRaw, 0, 0, 255, 255, 255},
        {"Transport: RTP/AVP;multicast;Destination=1.2.3.4;ttl=7", TransportSpec::kUdp, 0, 0, 255, 255, 7},
    };
    for (const Case& c : cases) {
        std::string req = std::string("SETUP rtsp://h/s/track0 RTSP/1.0\r\nCSeq: 1\r\n") + c.header + "\r\n\r\n";
        TransportSpec t = parseTransportHeader(req.data(), req.size());
        EXPECT_EQ(t.profile, c.profile) << c.header;
        EXPECT_EQ(t.clientRtpPort, c.rtp) << c.header;
        EXPECT_EQ(t.clientRtcpPort, c.rtcp) << c.header;
        EXPECT_EQ(t.rtpChannel, c.ch0) << c.header;
        EXPECT_EQ(t.rtcpChannel, c.ch1) << c.header;
        EXPECT_EQ(t.ttl, c.ttl) << c.header;
    }
}

// The digest as 32 hex digits and a terminator, hence 33 bytes. Digest authentication hashes these
// texts again, not the 16 raw bytes.
std::string md5(const std::string& s)
{
    char out[33];
    our_MD5Data(s.data(), int(s.size()), out);
    return out;
}

// The line ends in its own CRLF, so the caller adds one more to close the header block. The fields
// are taken as given and may contradict the response, which the refusal cases need.
std::string authorization(const std::string& user, const std::string& realm, const std::string& nonce,
                          const std::string& uri, const std::string& response)
{
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
        uri + "\", response=\"" + response + "\"\r\n";
}

// An outcome depends on the realm, the user, the response and the nonce together. A correct
// response to a nonce other than the issued one is StaleNonce, so a client that knows the password
// can be told apart from one that doesn't.
TEST(DigestAuthorization, ChecksRealmNonceUserAndResponse)
{
    TestStore store;
    store.set("security", "username02", "viewer");
    store.set("security", "userpass02", "s3cret");
    store.set("system", "serialnumber", "SN0042");
    UserAuthenticationDatabase db("SN0042", 0);
    Authenticator issued;
    // The nonce is random, so the answers below are computed from it at run time and can't be
    // fixed texts.
    issued.setRealmAndRandomNonce("SN0042");
    const std::string nonce = issued.nonce();
    const std::string old = "0123"; // issued on an earlier connection or before a restart
    const std::string uri = "rtsp://127.0.0.1/udpstream";
    // The Digest response without qop: MD5 of MD5(user:realm:password), the nonce and
    // MD5(method:uri), joined by colons. The realm is fixed to SN0042, so in the "other realm"
    // case the response is right and the realm field alone causes the refusal.
    auto response = [&](const std::string& user, const std::string& pass, const std::string& method,
                        const std::string& forNonce) {
        return md5(md5(user + ":SN0042:" + pass) + ":" + forNonce + ":" + md5(method + ":" + uri));
    };
    // Puts the same nonce in the header and in the response, so an old nonce still gets an answer
    // that is right in itself. The case with two different nonces calls authorization() directly.
    auto answer = [&](const std::string& user, const std::string& realm, const std::string& forNonce,
                      const std::string& pass, const std::string& method) {
        return authorization(user, realm, forNonce, uri, response(user, pass, method, forNonce));
    };
    struct Case {
        const char* what;
        std::string auth;
        // The method of the request and of the check. It may differ from the one hashed into the
        // answer: an answer made for DESCRIBE is refused on SETUP.
        const char* method;
        DigestOutcome expected;
    };
    const Case cases[] = {
        {"describe", answer("viewer", "SN0042", nonce, "s3cret", "DESCRIBE"), "DESCRIBE", DigestOutcome::Passed},
        {"setup", answer("viewer", "SN0042", nonce, "s3cret", "SETUP"), "SETUP", DigestOutcome::Passed},
        {"response binds the method", answer("viewer", "SN0042", nonce, "s3cret", "DESCRIBE"), "SETUP",
         DigestOutcome::Refused},
        {"wrong password", answer("viewer", "SN0042", nonce, "wrong", "DESCRIBE"), "DESCRIBE", DigestOutcome::Refused},
        {"right answer to an old nonce", answer("viewer", "SN0042", old, "s3cret", "DESCRIBE"), "DESCRIBE",
         DigestOutcome::StaleNonce},
        {"wrong answer to an old nonce", answer("viewer", "SN0042", old, "wrong", "DESCRIBE"), "DESCRIBE",
         DigestOutcome::Refused},
        {"issued nonce, its response for another",
         authorization("viewer", "SN0042", nonce, uri, response("viewer", "s3cret", "DESCRIBE", old)), "DESCRIBE",
         DigestOutcome::Refused},
        {"other realm", answer("viewer", "other", nonce, "s3cret", "DESCRIBE"), "DESCRIBE", DigestOutcome::Refused},
        {"names compare case-sensitively", answer("Viewer", "SN0042", nonce, "s3cret", "DESCRIBE"), "DESCRIBE",
         DigestOutcome::Refused},
        {"no response",
         "Authorization: Digest username=\"viewer\", realm=\"SN0042\", nonce=\"" + nonce + "\", uri=\"" + uri +
             "\"\r\n",
         "DESCRIBE", DigestOutcome::Refused},
        {"no Authorization", "", "DESCRIBE", DigestOutcome::Refused},
    };
    for (const Case& c : cases) {
        // Each auth text is empty or ends in CRLF, so the closing CRLF makes the blank line in
        // both cases.
        std::string req = std::string(c.method) + " " + uri + " RTSP/1.0\r\nCSeq: 2\r\n" + c.auth + "\r\n";
        EXPECT_EQ(checkDigestAuthorization(req.data(), req.size(), c.method, issued, db), c.expected) << c.what;
    }
    // The first request of a connection: no nonce issued on it yet.
    std::string req =
        "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\n" + answer("viewer", "SN0042", old, "s3cret", "DESCRIBE") + "\r\n";
    // A default Authenticator has issued no nonce. The right answer to an earlier one still counts
    // as stale, not refused, so a client that reconnects can repeat its login with a new nonce.
    EXPECT_EQ(checkDigestAuthorization(req.data(), req.size(), "DESCRIBE", Authenticator(), db),
              DigestOutcome::StaleNonce);
}

// The same rule as the web: a further user's password alone leaves RTSP open.
TEST(DigestAuthorization, OnWhileTheFirstUserHasAPassword)
{
    TestStore store;
    // Built before a setting is stored, yet its answers follow the later set() calls: the database
    // reads the store when asked and keeps no copy from construction.
    UserAuthenticationDatabase db("ignored", 0);
    EXPECT_FALSE(db.loginRequired());
    store.set("security", "username05", "guest");
    store.set("security", "userpass05", "guestpass");
    EXPECT_FALSE(db.loginRequired());
    store.set("security", "userpass01", "adminpass1");
    EXPECT_TRUE(db.loginRequired());
    char pass[32];
    // The name is looked up in slot 05 and the password comes from the same slot. A name in
    // another case or a null name finds nothing.
    ASSERT_TRUE(db.lookupPassword("guest", pass, sizeof pass));
    EXPECT_STREQ(pass, "guestpass");
    EXPECT_FALSE(db.lookupPassword("Guest", pass, sizeof pass));
    EXPECT_FALSE(db.lookupPassword(nullptr, pass, sizeof pass));
    char realm[32];
    // The stored serial number wins over the constructor's "ignored", even though it is set after
    // the database was built.
    store.set("system", "serialnumber", "SN-LIVE");
    db.realm(realm, sizeof realm);
    EXPECT_STREQ(realm, "SN-LIVE");
}

// Compares whole replies byte for byte, so a change in header order, spacing or line ends fails
// here. The date is passed in as a finished line with its CRLF, which keeps the expected texts
// constant.
TEST(Replies, FixedTexts)
{
    char out[kReplyBufferSize];
    const char* date = "Date: Thu, Jan 01 1970 00:00:00 GMT\r\n";
    char d[64];
    // Time 0 is the epoch, which gives a date known in advance.
    dateHeader(d, sizeof d, 0);
    EXPECT_STREQ(d, date);

    replyOptions(out, sizeof out, "1", date);
    EXPECT_STREQ(out,
                 "RTSP/1.0 200 OK\r\nCSeq: 1\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
    replyNotAllowed(out, sizeof out, "4", date);
    EXPECT_STREQ(out,
                 "RTSP/1.0 405 Method Not Allowed\r\nCseq: 4\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "Allow: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE \r\n\r\n");
    // Takes no CSeq, since a request that could not be parsed may not have yielded one.
    replyBadRequest(out, sizeof out, date);
    EXPECT_STREQ(out,
                 "RTSP/1.0 400 Bad Request\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "Allow: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE\r\n\r\n");
    replyUnauthorized(out, sizeof out, "2", date, "SN0042", "abc");
    EXPECT_STREQ(out,
                 "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "WWW-Authenticate: Digest realm=\"SN0042\", nonce=\"abc\"\r\n\r\n");
    // The last argument adds the stale mark, which tells a client to retry with the new nonce
    // without asking for the password again. Left out, as in the call above, no mark is written.
    replyUnauthorized(out, sizeof out, "2", date, "SN0042", "abc", true);
    EXPECT_STREQ(out,
                 "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "WWW-Authenticate: Digest realm=\"SN0042\", nonce=\"abc\", stale=\"TRUE\"\r\n\r\n");
    // Channels 0 and 1, session 7, timeout 60. The UDP reply below carries both port pairs and no
    // timeout.
    replySetupTcp(out, sizeof out, "3", date, 0, 1, 7, 60);
    EXPECT_STREQ(out,
                 "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 7;timeout=60\r\n\r\n");
    replySetupUdp(out, sizeof out, "3", date, 5000, 5001, 6970, 6971, 7);
    EXPECT_STREQ(out,
                 "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: Thu, Jan 01 1970 00:00:00 GMT\r\n"
                 "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971\r\nSession: 7\r\n\r\n");
    char url[64];
    // Port 554 is the RTSP default and is left out of the URL; another port is written.
    streamUrl(url, sizeof url, "10.0.0.1", 554, "udpstream");
    EXPECT_STREQ(url, "rtsp://10.0.0.1/udpstream");
    streamUrl(url, sizeof url, "10.0.0.1", 8554, "udpstream");
    EXPECT_STREQ(url, "rtsp://10.0.0.1:8554/udpstream");
}

TEST(Replies, DescribeContentLengthMatchesBody)
{
    char out[kReplyBufferSize];
    // Lengths of two, three and four digits, so the header's own size changes between the cases
    // while the body must still match it.
    for (size_t sdpLength : {size_t(10), size_t(900), size_t(1500)}) {
        std::string sdp(sdpLength, 'a');
        size_t n = replyDescribe(out, sizeof out, "2", "", "rtsp://h/udpstream", sdp.c_str());
        std::string reply(out, n);
        // The body starts after the first blank line, four bytes past where it is found.
        size_t body = reply.find("\r\n\r\n") + 4;
        EXPECT_EQ(rtsptest::RtspClient::contentLength(reply), reply.size() - body) << sdpLength;
        EXPECT_EQ(reply.substr(body), sdp);
    }
    // An SDP that cannot fit is never cut under a Content-Length promising it whole.
    std::string huge(kReplyBufferSize, 'a');
    size_t n = replyDescribe(out, sizeof out, "2", "", "rtsp://h/udpstream", huge.c_str());
    EXPECT_EQ(std::string(out, n).find("Content-Length"), std::string::npos);
}

TEST(Mpeg4Config, EndsAtTheStartCodeAfterTheVolHeader)
{
    // A VOL longer than the 28 bytes a fixed cut would keep.
    std::vector<uint8_t> frame = rtsptest::syntheticKeyFrame(30, 50);
    // The configuration runs from the start of the frame up to the start code after the VOL. The
    // four start codes and two header bytes before the VOL's content take 18 bytes, and 30 bytes
    // of content make 48.
    Mpeg4Config c;
    ASSERT_TRUE(extractMpeg4Config(frame.data(), frame.size(), c));
    EXPECT_EQ(c.length, 18u + 30u);
    // The byte after the B0 start code, 03 in the text below.
    EXPECT_EQ(c.profileLevel, 3);
    char text[kMpeg4ConfigTextSize];
    mpeg4ConfigText(c, text, sizeof text);
    // The 18 bytes before the VOL's content as 36 hex digits. The whole text has two upper-case
    // digits a byte, 96 for these 48.
    EXPECT_EQ(std::string(text).substr(0, 36), "000001B003000001B5090000010000000120");
    EXPECT_EQ(std::strlen(text), 2 * c.length);
    EXPECT_EQ(std::string(text).find_first_of("abcdef"), std::string::npos);

    // Goes from the headers straight to a picture (B6) with no VOL between them, so there is no
    // configuration to take.
    std::vector<uint8_t> noVol = {0, 0, 1, 0xB0, 3, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0xB6, 1, 2, 3};
    EXPECT_FALSE(extractMpeg4Config(noVol.data(), noVol.size(), c));
    std::vector<uint8_t> notKey = rtsptest::syntheticFrame(100);
    EXPECT_FALSE(extractMpeg4Config(notKey.data(), notKey.size(), c));
    // The VOL content alone is as long as the limit, and the headers push it over. Extraction
    // fails instead of returning a shortened configuration.
    std::vector<uint8_t> endless = rtsptest::syntheticKeyFrame(kMaxMpeg4ConfigBytes, 10);
    EXPECT_FALSE(extractMpeg4Config(endless.data(), endless.size(), c));
}

TEST(RtpPackets, HeaderBytesAndChunks)
{
    uint8_t p[32];
    // Four bytes of interleaving prefix and twelve of RTP header. The prefix length counts header
    // and payload: 12 + 1400 = 1412 = 0x0584. In 0xE0 the top bit is the marker and the rest is
    // payload type 96.
    ASSERT_EQ(rtp::writeHeader(p, 2, rtp::kPayloadMpeg4, true, 0x1234, 0xA1B2C3D4, 0x01020304, 1400), 16u);
    const uint8_t interleaved[] = {'$',  2,    0x05, 0x84, 0x80, 0xE0, 0x12, 0x34,
                                   0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(0, std::memcmp(p, interleaved, sizeof interleaved)); // 1412 bytes follow the prefix
    // Without interleaving the prefix is left out and the RTP header starts at byte 0. The
    // multi-byte fields are big-endian: timestamp 8000 is 00 00 1F 40.
    ASSERT_EQ(rtp::writeHeader(p, rtp::kNotInterleaved, rtp::kPayloadPcmu, false, 7, 8000, 9, 160), 12u);
    const uint8_t udp[] = {0x80, 0x00, 0x00, 0x07, 0x00, 0x00, 0x1F, 0x40, 0, 0, 0, 9};
    EXPECT_EQ(0, std::memcmp(p, udp, sizeof udp));

    // A frame is cut into pieces of 1400 bytes and a remainder: 3000 gives 1400, 1400 and 200. An
    // exact 1400 gives one piece with no empty one after it.
    struct Case {
        size_t frame;
        std::vector<size_t> chunks;
    } cases[] = {{3000, {1400, 1400, 200}}, {1400, {1400}}, {1401, {1400, 1}}, {1, {1}}};
    // As long as the longest case, so one buffer serves them all.
    std::vector<uint8_t> data(3000);
    for (const Case& c : cases) {
        rtp::FrameChunker chunker;
        chunker.begin(data.data(), c.frame);
        std::vector<size_t> got;
        std::vector<bool> last;
        while (!chunker.done()) {
            size_t n = 0;
            bool l = false;
            chunker.next(&n, &l);
            got.push_back(n);
            last.push_back(l);
        }
        EXPECT_EQ(got, c.chunks) << c.frame;
        // The last-piece flag must be set on the final piece and on no earlier one, also when that
        // piece is the whole frame.
        for (size_t i = 0; i < last.size(); ++i)
            EXPECT_EQ(last[i], i + 1 == last.size()) << c.frame;
    }
}

// Does nothing but must exist: by default SIGUSR1 ends the process, and an ignored signal would
// not interrupt poll.
void onSignal(int) {}

TEST(InterruptedWaits, SignalsDoNotEndAWait)
{
    struct sigaction sa {};
    sa.sa_handler = onSignal; // no SA_RESTART: poll returns EINTR
    sigaction(SIGUSR1, &sa, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Taken here because pthread_self() inside the lambda would name the interrupting thread, not
    // the one that waits.
    pthread_t self = pthread_self();
    // Five signals about 40 ms apart fall roughly between 40 and 200 ms, well inside the 400 ms
    // wait.
    std::thread interrupter([self] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(self, SIGUSR1);
        }
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitReadable(fds[0], 400), 0); // a time-out, not an error
    // A wait that ended at the first signal would last about 40 ms. The limit lies 20 ms below the
    // full time to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(380));
    // Joined before the next ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable would terminate the process.
    interrupter.join();
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // With a byte in the pipe the same wait reports 1 for readable, where the empty pipe gave 0.
    EXPECT_EQ(waitReadable(fds[0], 400), 1);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
