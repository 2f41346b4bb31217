#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding).
//
// Decoding comes in two modes:
// - strict: alphabet characters only; padding, when present, fills the last
//   group to four characters and nothing follows it; a last group of a single
//   character fails. Padding may be left out.
// - lenient: characters outside the alphabet (line breaks, spaces) are skipped,
//   and "=" closes the group it ends, so padded pieces may follow one another;
//   a group of a single character carries no byte and is dropped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum class Base64Mode { kStrict, kLenient };

// Encodes bytes piece by piece (a group of three may span two pieces). With a
// line length (a multiple of 4), CR LF follows every full line.
class Base64Encoder {
public:
    explicit Base64Encoder(unsigned lineLength = 0) : lineLength_(lineLength) {}

    // Appends the text for the complete groups to out.
    void add(const void* bytes, size_t length, std::string& out);
    // Appends the last, padded group (if any).
    void finish(std::string& out);

private:
    void emitGroup(std::string& out);

    unsigned lineLength_;
    unsigned column_ = 0;
    uint8_t group_[3] = {};
    int groupLength_ = 0;
};

// Lenient decoding of a stream read piece by piece: a piece that ends inside a
// group keeps it for the next piece.
class Base64StreamDecoder {
public:
    // Decodes in[0, length) into out, at most room bytes; the count written.
    // Bytes that do not fit are dropped.
    size_t decode(const char* in, size_t length, uint8_t* out, size_t room);
    // Writes the bytes of a group left open by the last piece (as "=" would).
    size_t finish(uint8_t* out, size_t room);
    void reset()
    {
        bits_ = 0;
        count_ = 0;
    }

private:
    size_t closeGroup(uint8_t* out, size_t room);

    uint32_t bits_ = 0;
    int count_ = 0; // 6-bit groups held in bits_
};

std::string base64Encode(std::string_view bytes);
// Decodes the whole text into out; false (out empty) when strict decoding
// finds a fault. Lenient decoding always succeeds.
bool base64Decode(std::string_view text, Base64Mode mode, std::string& out);
