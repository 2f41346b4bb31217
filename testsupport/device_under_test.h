#pragma once
// The device programs of the build tree running in a device root of the
// test's own, started as ./run-device starts them. For ISOLATED tests (and the
// benchmarks, in namespaces of their own): the device's IPC objects are
// removed before ctlhub starts and after the device stops.
//
// A whole device, with settings in the configuration template:
//
//   DeviceUnderTest device({{"video", "size", "3"}});
//   ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();
//   ASSERT_TRUE(device.commit({{"system", "hostname", "Lab"}})) << device.failure();
//   EXPECT_EQ(device.saved("system", "hostname"), "Lab");
//   EXPECT_NE(device.log("ctlhub").find("..."), std::string::npos);
//
// The constructor prepares the root with tools/prepare-device-root (as
// ./run-device does); a test changes files in device.root before start().
// start() runs the named programs in the boot order of tools/boot-order, each
// once the one before counts as started (vcodecd's socket, ctlhub's "device
// up", mediasrv's systemloadsuccess), with /userdisk as working folder, the
// output in /var/log/<name>.log and the pid in /var/run/<name>.pid. Once
// ctlhub is up the store is bound in the test process: live(), setLive(),
// commit() and the store:: entry points work.
//
// A new program joins by a line in tools/boot-order (name, build path, when it
// counts as started, arguments): the launcher and this fixture both read it,
// and tests name it in start().
#include "child_process.h"
#include "temp_device_root.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class DeviceUnderTest {
public:
    struct Setting {
        std::string section, key, value;
    };

    // Prepares the root, the settings written into its configuration
    // template; nothing runs yet. A problem shows in failure() and start().
    explicit DeviceUnderTest(const std::vector<Setting>& settings = {});
    // Stops what runs (last started first), unbinds the store and removes
    // the device's IPC objects.
    ~DeviceUnderTest();
    DeviceUnderTest(const DeviceUnderTest&) = delete;
    DeviceUnderTest& operator=(const DeviceUnderTest&) = delete;

    // Starts the named programs in boot order, each once the one before it
    // counts as started. False, the reason in failure(), when one did not.
    bool start(const std::vector<std::string>& programs);
    // Starts one program without waiting for it (a start-up that must fail).
    bool launch(const std::string& program);
    // TERM, then KILL after grace; its exit status, or -1. Stopping ctlhub
    // unbinds the store first.
    int stop(const std::string& program, std::chrono::milliseconds grace = std::chrono::seconds(10));
    // Waits at most timeout for the program to end; its exit status, or -1
    // (then it is killed).
    int waitExit(const std::string& program, std::chrono::milliseconds timeout);
    bool running(const std::string& program);
    pid_t pid(const std::string& program) const;

    // One transaction, as a web form commits one: true once ctlhub has applied
    // it (processsuccess "1") and saved it (the store lock free again).
    bool commit(const std::vector<Setting>& settings, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The live value of section/key, or "<missing>".
    std::string live(const std::string& section, const std::string& key) const;
    // Writes a live value in place, as a program flagging ctlhub does.
    void setLive(const std::string& section, const std::string& key, const std::string& value) const;
    // True once the live value is value, within timeout.
    bool waitLive(const std::string& section, const std::string& key, const std::string& value,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The value of section/key in the INI file ctlhub saved, or "<missing>".
    std::string saved(const std::string& section, const std::string& key) const;
    // What a program wrote so far, e.g. log("mediasrv"); log("standins") is
    // the stand-in tools' log of argument vectors.
    std::string log(const std::string& program) const;
    // Pictures skipped so far, as the logs report them: captures the
    // simulated chip skipped (a full output queue, a starved encoder) and
    // frames the viewers' copiers skipped (a viewer that fell behind). A
    // test bounds a viewer's losses by these on a busy machine.
    long picturesSkipped() const;
    const std::string& failure() const { return failure_; }

    TempDeviceRoot root;

private:
    struct Program {
        std::string name, buildPath, ready;
        std::vector<std::string> args;
    };

    const Program* program(const std::string& name);
    bool ready(const Program& p, size_t logStart);
    void bindStore();
    void unbindStore();
    bool fail(const std::string& why);

    std::vector<Program> bootOrder_;
    std::map<std::string, ChildProcess> running_;
    std::vector<std::string> startOrder_;
    void* store_ = nullptr;
    std::string failure_;
};

// Every device IPC object of this namespace, so that ctlhub starts afresh.
void removeDeviceIpc();

} // namespace testsupport
