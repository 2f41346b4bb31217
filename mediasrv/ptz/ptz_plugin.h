#pragma once
// A PTZ driver plug-in opened in this process (lazy binding) and closed with
// the object. Only the PTZ server and the probe helper open plug-ins; the web
// server asks the probe helper (plugin_probe.h).
#include "ptz_protocol.h"

#include <string>

class PtzPlugin {
public:
    PtzPlugin() = default;
    ~PtzPlugin();
    PtzPlugin(const PtzPlugin&) = delete;
    PtzPlugin& operator=(const PtzPlugin&) = delete;

    // False when the file does not open as a shared object; error() says why.
    bool open(const std::string& path);
    bool isOpen() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The entry point of that name, or null.
    void* symbol(const char* name) const;

    // Calls LoadPTZModule, then GetModelInfo into a zero-filled record. False
    // (and nothing called) when either entry point is missing; missing names
    // the one.
    bool queryModel(ptz::tag_PtzModelInfo& info, std::string& missing);
    // Calls UnLoadPTZModule; false when it is missing.
    bool unload();
    void close();

private:
    void* handle_ = nullptr;
    std::string error_;
};
