/*
 * Wraps the string-based codec for callers that use plain character arrays. Decoding collects all
 * bytes first and judges success last, so the output is terminated even on failure, unless outSize
 * is 0.
 */
#include "base64_text.h"

#include "base64.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

char* Base64Encode(const void* data, size_t length)
{
    std::string text = base64Encode(std::string_view(static_cast<const char*>(data), length));
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char* Base64Encode(const char* text) { return Base64Encode(text, std::strlen(text)); }

int Base64Decode(char* out, const char* text, size_t outSize)
{
    // What precedes a fault or the end of the room is still written.
    std::string_view data(text, std::strcspn(text, "="));
    const size_t fault = data.find_first_not_of(kBase64Alphabet);
    std::string bytes;
    base64Decode(data.substr(0, fault), Base64Mode::kLenient, bytes);
    if (outSize == 0)
        return -1;
    // With "YWJj" and outSize 3, n is 2: out holds "ab" and the result is -1.
    const size_t n = std::min(bytes.size(), outSize - 1);
    std::memcpy(out, bytes.data(), n);
    out[n] = '\0';
    return fault == std::string_view::npos && n == bytes.size() ? 0 : -1;
}
