/*
 * Computes MD5 digests incrementally and returns them raw or as hex text. A context goes through
 * our_MD5Init, any number of our_MD5Update calls and one our_MD5Final; our_MD5Update passes full
 * 64-byte blocks to transform and keeps the remainder in the context's buffer. The data and file
 * functions run that sequence on a local context and finish through our_MD5End.
 */
#include "md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts of each round's four steps.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// A multiple of 64, so full reads go straight to transform without passing through the context's
// buffer.
constexpr size_t kFileBlock = 8192;

// n must be 1 to 31, since a shift by 32 is undefined; the amounts in kShift run from 4 to 23.
uint32_t rotateLeft(uint32_t x, int n) { return x << n | x >> (32 - n); }

// Mixes one block into the state. The words are assembled from bytes, lowest first, so the result
// does not depend on the host's byte order or on the block's alignment.
void transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
            uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each round visits all 16 words in its own order; here i = 16, 17, 18 take words 1,
            // 6, 11.
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        // Taken before the registers move, because it needs the old a. The additions wrap modulo
        // 2^32, as the algorithm requires.
        uint32_t sum = a + f + kSine[i] + x[k];
        a = d;
        d = c;
        c = b;
        b = b + rotateLeft(sum, kShift[round][i % 4]);
    }
    // Adding to the previous state, not replacing it, chains each block to the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// A caller's buffer needs 33 bytes: 32 digits and the NUL.
char* hexText(const unsigned char digest[16], char* out)
{
    static const char kHex[] = "0123456789abcdef";
    if (out == nullptr) {
        out = static_cast<char*>(std::malloc(33));
        if (out == nullptr)
            return nullptr;
    }
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[32] = '\0';
    return out;
}

} // namespace

void our_MD5Init(MD5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount = 0;
}

void our_MD5Update(MD5Context* context, const void* data, size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    // The fill level is derived from the bit count, so it must be read before the count grows.
    // After 70 bytes it is 6.
    size_t used = static_cast<size_t>(context->bitCount / 8 % 64);
    context->bitCount += static_cast<uint64_t>(length) * 8;
    if (used > 0) {
        size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context->buffer + used, in, take);
        used += take;
        in += take;
        length -= take;
        // The block is still incomplete; its bytes wait in the buffer for the next call.
        if (used < 64)
            return;
        transform(context->state, context->buffer);
    }
    for (; length >= 64; in += 64, length -= 64)
        transform(context->state, in);
    // The buffer is empty at this point, either from the start or because its block was just
    // transformed, so the tail goes to its beginning.
    if (length > 0)
        std::memcpy(context->buffer, in, length);
}

void our_MD5Final(unsigned char digest[16], MD5Context* context)
{
    unsigned char lengthBytes[8];
    // The length is saved before padding, because our_MD5Update counts the padding bytes as well.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(context->bitCount >> (8 * i));
    static const unsigned char kPadding[64] = {0x80};
    size_t used = static_cast<size_t>(context->bitCount / 8 % 64);
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes used it adds 53; with 60
    // used it adds 60 and runs into another block. At least one byte is always added, and at most
    // 64, the size of kPadding.
    our_MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    our_MD5Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
    // The message state is wiped, so the context needs our_MD5Init before it is used again.
    std::memset(context, 0, sizeof *context);
}

char* our_MD5End(MD5Context* context, char* out)
{
    unsigned char digest[16];
    our_MD5Final(digest, context);
    return hexText(digest, out);
}

char* our_MD5Data(const void* data, int length, char* out)
{
    MD5Context context;
    our_MD5Init(&context);
    // A zero or negative length gives the digest of empty input, and data is not touched.
    if (length > 0)
        our_MD5Update(&context, data, static_cast<size_t>(length));
    return our_MD5End(&context, out);
}

char* our_MD5File(const char* path, char* out)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    MD5Context context;
    our_MD5Init(&context);
    unsigned char block[kFileBlock];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        our_MD5Update(&context, block, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return nullptr;
    return our_MD5End(&context, out);
}
