/*
 * Checks the Base64 functions against tables of known pairs and malformed texts, then feeds the
 * same data cut at many places to show that the result does not depend on the cuts. The tables run
 * each text through both modes, since strict and lenient decoding differ only on malformed input.
 * The last tests also cover line wrapping, a full output buffer and a group left open at the end.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns whatever base64Decode left in the output, even after a failure, so a test can see that a
// strict fault leaves it empty.
std::string decoded(std::string_view text, Base64Mode mode, bool* ok = nullptr)
{
    std::string out;
    bool good = base64Decode(text, mode, out);
    if (ok)
        *ok = good;
    return out;
}

std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

TEST(Base64, StandardVectorsEncodeAndDecodeInBothModes)
{
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    // The last row reaches the two symbols of the alphabet: FB FF splits into 62, 63 and 60, which
    // is "+/8" and one "=".
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text) << c.bytes;
        for (Base64Mode mode : {Base64Mode::kStrict, Base64Mode::kLenient}) {
            bool ok = false;
            EXPECT_EQ(decoded(c.text, mode, &ok), c.bytes) << c.text;
            EXPECT_TRUE(ok) << c.text;
        }
    }
    // The table's C strings cannot hold a zero byte; these bytes do. 256 is one more than a
    // multiple of 3, so the text also ends in padding.
    const std::string bytes = allByteValues();
    EXPECT_EQ(decoded(base64Encode(bytes), Base64Mode::kStrict), bytes);
}

TEST(Base64, StrictRejectsWhatLenientSkips)
{
    const struct {
        const char* text;
        bool strictOk;
        const char* bytes; // strict result when accepted; lenient result always
    } cases[] = {
        {"Zm9v", true, "foo"},   {"Zg", true, "f"},                 // padding left out
        {"Zm8", true, "fo"},     {"Zm9v\r\nYmFy", false, "foobar"}, // line break inside
        {" Zm9v", false, "foo"}, {"Zm*9v", false, "foo"},
        {"Z", false, ""},                                   // a lone character carries no byte
        {"Zm9vY", false, "foo"}, {"Zg=", false, "f"},       // padding short of the group
        {"Zm9v=", false, "foo"},                            // padding after a full group
        {"Zg===", false, "f"},   {"Zg==Zg==", false, "ff"}, // padded pieces one after another
        {"Zg==x", false, "f"},                              // a lone character after the padding
        {"=Zm9v", false, "foo"}, {"Zm9-", false, "fo"},     // URL-safe alphabet is not this one
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so the check passes only when the
        // decoder's answer was stored.
        bool ok = !c.strictOk;
        std::string strict = decoded(c.text, Base64Mode::kStrict, &ok);
        EXPECT_EQ(ok, c.strictOk) << c.text;
        EXPECT_EQ(strict, c.strictOk ? c.bytes : "") << c.text;
        // Reuses the string of the strict run, which also shows that old content does not survive
        // a decode.
        EXPECT_TRUE(base64Decode(c.text, Base64Mode::kLenient, strict)) << c.text;
        EXPECT_EQ(strict, c.bytes) << c.text;
    }
}

TEST(Base64, EncoderWrapsLinesAndTakesPiecesAcrossGroups)
{
    const std::string bytes = allByteValues();
    const std::string plain = base64Encode(bytes);
    // Pieces of 1, 2 and 7 bytes break groups apart, 3 and 57 end on a group, and 57 bytes fill
    // exactly one line of 76 characters.
    for (size_t piece : {1, 2, 3, 7, 57, 256}) {
        Base64Encoder encoder(76);
        std::string text;
        for (size_t at = 0; at < bytes.size(); at += piece)
            encoder.add(bytes.data() + at, std::min(piece, bytes.size() - at), text);
        encoder.finish(text);
        // Full lines end with CR LF; the short last line is left open.
        std::string unwrapped;
        size_t at = 0;
        for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            EXPECT_EQ(end - at, 76u) << "line at " << at << ", piece " << piece;
            unwrapped += text.substr(at, end - at);
        }
        // 256 bytes make 344 characters: four lines of 76 and an open line of 40.
        EXPECT_EQ(text.size() - at, plain.size() % 76) << piece;
        unwrapped += text.substr(at);
        EXPECT_EQ(unwrapped, plain) << piece;
    }
    // A last line exactly full ends with its CR LF; an empty input writes nothing.
    Base64Encoder full(8);
    std::string text;
    full.add("abcdef", 6, text);
    full.finish(text);
    EXPECT_EQ(text, "YWJjZGVm\r\n");
    Base64Encoder empty(8);
    text.clear();
    empty.finish(text);
    EXPECT_EQ(text, "");
}

TEST(Base64, StreamDecoderCarriesGroupsAcrossPiecesAndCapsOutput)
{
    const std::string text = "DESCRIBE rtsp://h/udpstream RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    // The request is 49 bytes long, so its text ends in "==" and a second padded text follows.
    // Each "=" closes its group, which is why no finish() is needed below.
    const std::string encoded = base64Encode(text) + base64Encode("x");
    for (size_t split = 0; split <= encoded.size(); ++split) {
        Base64StreamDecoder b;
        uint8_t out[128];
        size_t n = b.decode(encoded.data(), split, out, sizeof out);
        n += b.decode(encoded.data() + split, encoded.size() - split, out + n, sizeof out - n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), text + "x") << split;
    }
    Base64StreamDecoder b;
    uint8_t out[8];
    // The 16 alphabet characters carry the 12 bytes A to L; the first 8 fill the buffer and the
    // rest are dropped.
    EXPECT_EQ(b.decode("QUJD\r\nREVG\nR0hJSktM", 20, out, sizeof out), sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "ABCDEFGH");
    // A group left open is written by finish, and only once.
    b.reset();
    // "QUJD" gives three bytes at once, while "RA" stays open as 12 bits until finish() turns it
    // into "D".
    EXPECT_EQ(b.decode("QUJDRA", 6, out, sizeof out), 3u);
    EXPECT_EQ(b.finish(out, sizeof out), 1u);
    EXPECT_EQ(out[0], 'D');
    EXPECT_EQ(b.finish(out, sizeof out), 0u);
}

} // namespace
