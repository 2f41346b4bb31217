/*
 * Wraps one dlopen handle, where null means that nothing is open: lookups then give null, and
 * closing again does nothing.
 */
#include "ptz_plugin.h"

#include <dlfcn.h>

#include <cstring>

PtzPlugin::~PtzPlugin() { close(); }

bool PtzPlugin::open(const std::string& path)
{
    // Drops an earlier plug-in first, so its handle is not leaked when the object is reused.
    close();
    handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
    }
    return handle_ != nullptr;
}

void* PtzPlugin::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

bool PtzPlugin::queryModel(ptz::tag_PtzModelInfo& info, std::string& missing)
{
    auto load = reinterpret_cast<ptz::LoadFunction>(symbol(ptz::kLoadEntry));
    auto model = reinterpret_cast<ptz::ModelFunction>(symbol(ptz::kModelEntry));
    if (load == nullptr || model == nullptr) {
        missing = load == nullptr ? ptz::kLoadEntry : ptz::kModelEntry;
        return false;
    }
    load();
    // Fields the plug-in leaves alone read as zero instead of keeping values from an earlier
    // query.
    std::memset(&info, 0, sizeof info);
    model(&info);
    return true;
}

bool PtzPlugin::unload()
{
    auto unloadFn = reinterpret_cast<ptz::UnloadFunction>(symbol(ptz::kUnloadEntry));
    if (unloadFn == nullptr)
        return false;
    unloadFn();
    return true;
}

void PtzPlugin::close()
{
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
}
