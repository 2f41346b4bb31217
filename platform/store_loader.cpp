/*
 * Loads the configuration store library at run time and binds its entry points to the global
 * function pointers of the same names. The entry point list is expanded once to define the
 * pointers and once to fill them, so both follow one list. openDLL resolves the path, binds each
 * symbol and then attaches the store, in that order, because attaching already calls through a
 * bound pointer. StoreBinding ties this to a scope.
 */
#include "store_loader.h"

#include "device_root.h"

#include <cstdio>
#include <dlfcn.h>

namespace store {
// Every pointer is null until openDLL has bound it, so no store function may be called before
// that.
#define CFGCORE_DEFINE_POINTER(name, ret, args) ret(*name) args = nullptr;
CFGCORE_ENTRY_POINTS(CFGCORE_DEFINE_POINTER)
#undef CFGCORE_DEFINE_POINTER
} // namespace store

namespace {

// Binds one entry point; false (after printing its message) when it is missing.
template <typename Fn>
bool bind(void* handle, const char* name, Fn*& pointer)
{
    // Clears any older error, so that the dlerror() call after dlsym reports on this lookup alone.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (dlerror() != nullptr || symbol == nullptr) {
        std::printf("dlsym Error \"%s\"!!\n", name);
        return false;
    }
    pointer = reinterpret_cast<Fn*>(symbol);
    return true;
}

} // namespace

void* openDLL(const char* path)
{
    // Always by absolute device path: a relative name ("./cfgcore.so") means the
    // device's working directory /userdisk, never whatever directory we run in.
    std::string name(path != nullptr ? path : "");
    // "./cfgcore.so" becomes "cfgcore.so" and then "/userdisk/cfgcore.so" below; a path that
    // starts with a slash is kept as it is.
    if (name.rfind("./", 0) == 0)
        name.erase(0, 2);
    std::string file = devicePath(name.empty() || name[0] != '/' ? "/userdisk/" + name : name);
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        std::printf("dlopen Error !!!\n");
        return nullptr;
    }
// The name serves both as the symbol to look up and as the pointer to fill. The first missing
// symbol ends openDLL with null.
#define CFGCORE_BIND(name, ret, args)                                                                                  \
    if (!bind(handle, #name, store::name))                                                                             \
        return nullptr;
    CFGCORE_ENTRY_POINTS(CFGCORE_BIND)
#undef CFGCORE_BIND
    if (store::initConfigShareMemory() != 1) {
        dlclose(handle);
        std::printf("initConfigShareMemory Error!!\n");
        return nullptr;
    }
    return handle;
}

void closeDLL(void* handle)
{
    if (handle != nullptr)
        dlclose(handle);
}

StoreBinding::StoreBinding(const char* path) : handle_(openDLL(path)) {}

StoreBinding::~StoreBinding()
{
    if (handle_ != nullptr) {
        // This call runs code inside the library, so it has to come before the handle is closed.
        store::endConfigShareMemory();
        closeDLL(handle_);
    }
}

std::string StoreBinding::value(const char* section, const char* key) const
{
    if (handle_ == nullptr)
        return "";
    // The result is copied into a string before returning, so the caller does not hold a pointer
    // into the store.
    const char* text = store::getConfigValue(section, key, 0, nullptr);
    return text != nullptr ? text : "";
}
