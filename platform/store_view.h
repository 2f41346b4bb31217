#pragma once
// Live store values as the device programs read them, through the bound
// entry points of the store (store_loader.h): pointers into the store's rows,
// one-character flags written in place through them. Without a bound store
// every lookup gives its fallback and the IP filter refuses.

#include <cstddef>

namespace store_view {

// Pointer to the live value, or fallback when the key does not exist.
char* liveValue(const char* section, const char* key, const char* fallback = nullptr);
// Copies the live value into out (terminated, cut to size - 1 characters);
// fallback when the key does not exist. Returns out.
char* copyValue(const char* section, const char* key, char* out, size_t size, const char* fallback = "");
// The live value as a decimal number; fallback when absent or not a number.
long numberValue(const char* section, const char* key, long fallback);
// The same for a live value already looked up (liveValue); null gives fallback.
long numberAt(const char* live, long fallback);
// The store's IP filter: non-zero when the address (network order) may connect.
int isValidIP(unsigned addressNetworkOrder);

} // namespace store_view
