/*
 * Checks encoding and decoding against fixed tables of inputs, including padding, characters
 * outside the alphabet and tight output buffers.
 */
#include "base64_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(Base64, EncodesWithPadding)
{
    // The lengths cover one, two and no bytes left over after groups of three. The last case has
    // bytes above 127, which must not be sign-extended.
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"a", "YQ=="},
                 {"ab", "YWI="},
                 {"abc", "YWJj"},
                 {"admin:Adm1nPass", "YWRtaW46QWRtMW5QYXNz"},
                 {":", "Og=="},
                 {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) {
        std::unique_ptr<char[]> out(Base64Encode(c.text));
        EXPECT_STREQ(out.get(), c.encoded) << c.text;
    }
}

TEST(Base64, DecodesUpToPaddingAndRefusesWhatDoesNotFit)
{
    const struct {
        const char* text;
        size_t room;
        int result;
        const char* decoded;
    } cases[] = {
        {"YWI=", 16, 0, "ab"},     {"YWJj", 16, 0, "abc"},       {"YWJj", 4, 0, "abc"},
        {"YWJj", 3, -1, nullptr}, // no room for the terminator
        {"YW*j", 16, -1, nullptr}, {"YQ==trailing", 16, 0, "a"}, {"", 1, 0, ""},
    };
    for (const auto& c : cases) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(Base64Decode(out, c.text, c.room), c.result) << c.text;
        if (c.decoded != nullptr) {
            EXPECT_STREQ(out, c.decoded) << c.text;
        }
        // The byte just past the room must keep its filler. When the room is the whole array, its
        // last byte is checked instead.
        EXPECT_EQ(out[c.room < sizeof out ? c.room : sizeof out - 1], 'x') << c.text << ": wrote past the room";
    }
}

} // namespace
