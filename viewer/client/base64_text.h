#pragma once
// Base64 on NUL-terminated strings ("=" padding, no line breaks), as the RTSP
// tunnel and the Basic authorization lines use it; the codec is platform's.
#include <cstddef>

// A new[] NUL-terminated string owned by the caller.
char* Base64Encode(const char* text);
char* Base64Encode(const void* data, size_t length);
// Decodes up to the end or the first "="; the output is NUL-terminated.
// 0 on success, -1 for a character outside the alphabet or when the bytes
// and the terminator do not fit in outSize.
int Base64Decode(char* out, const char* text, size_t outSize);
