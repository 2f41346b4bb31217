/*
 * Converts between bytes and Base64 text, at once or piece by piece. The encoder collects three
 * bytes per group and the stream decoder four characters; both keep an unfinished group between
 * calls, so finish() has to follow the last piece. The one-shot functions run these same classes,
 * and strict mode only adds a check of the whole text before the lenient decoder starts.
 */
#include "base64.h"

namespace {

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool strictlyFormed(std::string_view text)
{
    size_t data = text.find('=');
    if (data == std::string_view::npos)
        data = text.size();
    for (size_t i = 0; i < data; ++i)
        if (valueOf(text[i]) < 0)
            return false;
    size_t padding = text.size() - data;
    if (padding > 2 || text.find_first_not_of('=', data) != std::string_view::npos)
        return false;
    // Characters in the last group. One alone holds 6 bits, too few for a byte. "Zg==" has 2 here
    // and 2 of padding, which completes 4; "Zg=" makes only 3 and fails.
    size_t last = data % 4;
    if (last == 1)
        return false;
    // Padding, when present, completes the last group exactly.
    return padding == 0 || (last != 0 && last + padding == 4);
}

} // namespace

void Base64Encoder::add(const void* bytes, size_t length, std::string& out)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        group_[groupLength_++] = p[i];
        if (groupLength_ == 3)
            emitGroup(out);
    }
}

void Base64Encoder::finish(std::string& out)
{
    if (groupLength_ > 0)
        emitGroup(out);
}

void Base64Encoder::emitGroup(std::string& out)
{
    uint32_t v = uint32_t(group_[0]) << 16;
    if (groupLength_ > 1)
        v |= uint32_t(group_[1]) << 8;
    if (groupLength_ > 2)
        v |= group_[2];
    // Cuts 24 bits into four 6-bit indexes, high bits first. The single byte 0x66 ("f") gives 25
    // and 32, "Zg", and two "=" stand for the absent bytes.
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += groupLength_ > 1 ? kBase64Alphabet[v >> 6 & 63] : '=';
    out += groupLength_ > 2 ? kBase64Alphabet[v & 63] : '=';
    groupLength_ = 0;
    column_ += 4;
    if (lineLength_ != 0 && column_ >= lineLength_) {
        out += "\r\n";
        column_ = 0;
    }
}

size_t Base64StreamDecoder::decode(const char* in, size_t length, uint8_t* out, size_t room)
{
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = in[i];
        if (c == '=') {
            written += closeGroup(out + written, room - written);
            continue;
        }
        int v = valueOf(c);
        if (v < 0)
            continue;
        bits_ = bits_ << 6 | unsigned(v);
        if (++count_ == 4) {
            // Without room the bytes are lost, but the group is still consumed, so the following
            // text stays aligned.
            for (int shift : {16, 8, 0})
                if (written < room)
                    out[written++] = uint8_t(bits_ >> shift);
            reset();
        }
    }
    return written;
}

size_t Base64StreamDecoder::finish(uint8_t* out, size_t room) { return closeGroup(out, room); }

size_t Base64StreamDecoder::closeGroup(uint8_t* out, size_t room)
{
    // Two characters carry one byte, three carry two.
    uint8_t bytes[2];
    // The spare low bits are dropped: "Zg" is 25 << 6 | 32 = 1632, and 1632 >> 4 = 102, "f". With
    // no or one character held, nothing is written.
    size_t n = 0;
    if (count_ == 2) {
        bytes[n++] = uint8_t(bits_ >> 4);
    } else if (count_ == 3) {
        bytes[n++] = uint8_t(bits_ >> 10);
        bytes[n++] = uint8_t(bits_ >> 2);
    }
    reset();
    size_t written = 0;
    for (size_t i = 0; i < n && written < room; ++i)
        out[written++] = bytes[i];
    return written;
}

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    Base64Encoder encoder;
    encoder.add(bytes.data(), bytes.size(), out);
    encoder.finish(out);
    return out;
}

bool base64Decode(std::string_view text, Base64Mode mode, std::string& out)
{
    out.clear();
    if (mode == Base64Mode::kStrict && !strictlyFormed(text))
        return false;
    // Room for the full groups and one open group, so no byte is dropped: 6 characters get 6 bytes
    // of room and fill at most 4.
    out.resize(text.size() / 4 * 3 + 3);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data());
    Base64StreamDecoder decoder;
    size_t n = decoder.decode(text.data(), text.size(), bytes, out.size());
    n += decoder.finish(bytes + n, out.size() - n);
    out.resize(n);
    return true;
}
