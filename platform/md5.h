#pragma once
#include <cstddef>
#include <cstdint>

// MD5 (RFC 1321) with results as 32 lowercase hex characters and a NUL. Where
// out is NULL the text goes into a new malloc buffer (free with free()).
// Portable C++: the viewer builds this module too.

struct MD5Context {
    uint32_t state[4];
    uint64_t bitCount;
    unsigned char buffer[64];
};

void our_MD5Init(MD5Context* context);
void our_MD5Update(MD5Context* context, const void* data, size_t length);
void our_MD5Final(unsigned char digest[16], MD5Context* context);

// Finishes the digest into hex text; NULL only when the allocation fails.
char* our_MD5End(MD5Context* context, char* out);
char* our_MD5Data(const void* data, int length, char* out);
// Over a file's contents (path as given); NULL when it cannot be opened or read.
char* our_MD5File(const char* path, char* out);
