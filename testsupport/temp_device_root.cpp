/*
 * Gives a test its own device folder tree and points NUVRA_ROOT at it for the object's lifetime.
 * The variable belongs to the whole process, so objects whose lifetimes overlap must be destroyed
 * in reverse order, or the wrong root stays set. File access maps each device path to a place
 * under root_.
 */
#include "temp_device_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

TempDeviceRoot::TempDeviceRoot()
{
    std::string tmpl = (fs::temp_directory_path() / "nuvra-root-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* d : {"/userdisk", "/inilog", "/var/kivonet", "/tmp", "/dev", "/etc"})
        fs::create_directories(root_ + d);
    // The value is copied because the setenv below may invalidate the pointer; the flag tells an
    // empty earlier value from none.
    if (const char* prev = std::getenv("NUVRA_ROOT")) {
        previousRoot_ = prev;
        hadPreviousRoot_ = true;
    }
    setenv("NUVRA_ROOT", root_.c_str(), 1);
}

TempDeviceRoot::~TempDeviceRoot()
{
    if (hadPreviousRoot_)
        setenv("NUVRA_ROOT", previousRoot_.c_str(), 1);
    else
        unsetenv("NUVRA_ROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TempDeviceRoot::writeFile(const std::string& devicePath, const std::string& contents) const
{
    fs::path p = file(devicePath);
    // Missing parent folders are made here, so paths outside the constructor's set of directories
    // work too.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string TempDeviceRoot::readFile(const std::string& devicePath) const
{
    std::ifstream in(file(devicePath), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempDeviceRoot::exists(const std::string& devicePath) const { return fs::exists(file(devicePath)); }

std::string buildDir()
{
    const char* d = std::getenv("NUVRA_BUILD_DIR");
    return d ? d : ".";
}

std::string sourceDir()
{
    const char* d = std::getenv("NUVRA_SOURCE_DIR");
    return d ? d : "..";
}
