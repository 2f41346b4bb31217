#pragma once
// The store values the streaming side reads live: pointers into the store,
// one-character flags written in place through them. They come from the
// bound cfgcore unless a test installs a lookup of its own.

#include <cstddef>

namespace rtsp {

using StoreLookup = char* (*)(const char* section, const char* key, int ignored, char* fallback);

// Installs the lookup to use; nullptr returns to the bound store.
void useStore(StoreLookup lookup);

// Pointer to the live value, or fallback when the key does not exist.
char* liveValue(const char* section, const char* key, const char* fallback = nullptr);
// Copies the live value into out (terminated, cut to size - 1 characters);
// fallback when the key does not exist. Returns out.
char* copyValue(const char* section, const char* key, char* out, size_t size, const char* fallback = "");
// The live value as a decimal number; fallback when absent or not a number.
long numberValue(const char* section, const char* key, long fallback);
// The same for a live value already looked up (liveValue); null gives fallback.
long numberAt(const char* live, long fallback);

} // namespace rtsp
