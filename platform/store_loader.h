#pragma once
#include "cfgcore_entry_points.h"

#include <string>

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

// A binding for the length of a scope. At its end the store is detached
// (endConfigShareMemory) before the library is released, so repeated bindings
// do not pile up attachments. One binding at a time per process: the library
// keeps a single attachment.
class StoreBinding {
public:
    explicit StoreBinding(const char* path = "/userdisk/cfgcore.so");
    ~StoreBinding();
    StoreBinding(const StoreBinding&) = delete;
    StoreBinding& operator=(const StoreBinding&) = delete;

    bool bound() const { return handle_ != nullptr; }
    // A copy of the value, "" for a missing key or when not bound.
    std::string value(const char* section, const char* key) const;

private:
    void* handle_;
};
