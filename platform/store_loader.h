#pragma once
#include "cfgcore_entry_points.h"

// Program-side binding of the configuration store library: after openDLL the
// function pointers below (same names as the library's entry points) are bound.
namespace store {
#define CFGCORE_DECLARE_POINTER(name, ret, args) extern ret(*name) args;
CFGCORE_ENTRY_POINTS(CFGCORE_DECLARE_POINTER)
#undef CFGCORE_DECLARE_POINTER
} // namespace store

// Loads the library at path (a device path, resolved under the device root),
// binds the 19 entry points and attaches the store. The handle, or NULL after
// printing one message.
void* openDLL(const char* path);
void closeDLL(void* handle);
