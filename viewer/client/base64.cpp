/*
 * Converts bytes to base64 text and back without tables or shared state. The encoder returns a
 * new[] array that the caller must delete[], while the decoder fills the caller's buffer byte by
 * byte and stops at the first fault.
 */
#include "base64.h"

#include <cstring>
#include <string>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    // strchr also finds the terminator, so without this test NUL would yield 64.
    const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    return at != nullptr ? int(at - kAlphabet) : -1;
}

} // namespace

char* Base64Encode(const void* data, size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        unsigned group = unsigned(in[i]) << 16;
        if (i + 1 < length)
            group |= unsigned(in[i + 1]) << 8;
        if (i + 2 < length)
            group |= in[i + 2];
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        // For "ab" the group is 0x616200: sextets 24, 22 and 8 give "YWI", and the absent third
        // byte gives "=".
        out += i + 1 < length ? kAlphabet[group >> 6 & 63] : '=';
        out += i + 2 < length ? kAlphabet[group & 63] : '=';
    }
    char* copy = new char[out.size() + 1];
    std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

char* Base64Encode(const char* text) { return Base64Encode(text, std::strlen(text)); }

int Base64Decode(char* out, const char* text, size_t outSize)
{
    size_t written = 0;
    unsigned group = 0;
    int bits = 0;
    for (const char* p = text; *p != '\0' && *p != '='; ++p) {
        int v = valueOf(*p);
        if (v < 0)
            return -1;
        group = (group << 6 | unsigned(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // One byte is kept back for the terminator: "abc" needs outSize 4.
            if (written + 1 >= outSize)
                return -1;
            out[written++] = char(group >> bits & 0xFF);
        }
    }
    if (outSize == 0)
        return -1;
    out[written] = '\0';
    return 0;
}
