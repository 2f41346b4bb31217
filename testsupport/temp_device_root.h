#pragma once
#include <string>

// A device root folder of the test's own: created empty with the device's
// directories, exported as NUVRA_ROOT while the object lives, removed after.
class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    const std::string& path() const { return root_; }
    // Host path of a device path, e.g. file("/inilog/sys_config.ini").
    std::string file(const std::string& devicePath) const { return root_ + devicePath; }
    void writeFile(const std::string& devicePath, const std::string& contents) const;
    std::string readFile(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;

private:
    std::string root_;
    std::string previousRoot_;
    bool hadPreviousRoot_ = false;
};

// The build tree and source tree, as CTest passes them to every test.
std::string buildDir();
std::string sourceDir();
