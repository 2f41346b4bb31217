#pragma once
// Test support: the device programs of the build tree running in a device root
// of the test's own. The root holds the template INI file with the test's
// settings, the store library, the web root, the board images and (when
// built) the codec firmware image; vcodecd
// (when built), ctlhub and mediasrv run from the build tree with /userdisk as
// working directory, each writing its output to /var/log/<name>.log; the store
// is bound in the test process too. Used by ISOLATED tests only.
#include "bounded_waits.h"
#include "temp_device_root.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class TestDevice {
public:
    struct Setting {
        std::string section, key, value;
    };

    // Prepares the root; nothing runs yet.
    explicit TestDevice(const std::vector<Setting>& settings);
    // Stops every program still running (TERM, then KILL) and unbinds the store.
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    // Starts vcodecd (when built) and ctlhub and binds the store once ctlhub
    // has created it. False, with the reason in failure(), when it did not come up.
    bool startHub();
    // Starts mediasrv and waits until `additional`/`systemloadsuccess` is "1".
    bool startMediaServer();
    void launchMediaServer();
    // Waits for mediasrv to end; its exit status, or -1 (then it is killed).
    int waitMediaServerExit(std::chrono::milliseconds timeout);
    // True while mediasrv runs (collects it when it has ended).
    bool mediaServerAlive();

    // The live value of section/key, written in place by setLive.
    std::string live(const char* section, const char* key) const;
    void setLive(const char* section, const char* key, const std::string& value) const;
    // The value of section/key in the INI file ctlhub saved, or "<missing>".
    std::string saved(const std::string& section, const std::string& key) const;
    // The output of a program so far, e.g. log("mediasrv").
    std::string log(const std::string& program) const;
    const std::string& failure() const { return failure_; }

    TempDeviceRoot root;

private:
    pid_t start(const std::string& program, const std::vector<std::string>& args = {});

    pid_t vcodecd_ = -1;
    pid_t ctlhub_ = -1;
    pid_t mediasrv_ = -1;
    void* store_ = nullptr;
    std::string failure_;
};

// Runs a host program to its end, at most timeout (then it is killed), its
// standard output and error going to output. Its exit status, or -1.
int runHostProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                   std::string* output = nullptr);

using testsupport::eventually;

// True when a TCP connection to 127.0.0.1:port is accepted.
bool listening(int port);
