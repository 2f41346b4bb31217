/*
 * Runs the device's programs as child processes in a temporary root and reaches the running ctlhub
 * through the configuration store bound into the test process. The constructor copies a root
 * prepared once a process and edits its INI file; start() then takes each program through launch()
 * and ready(). When ready() sees ctlhub up it binds the store, which commit(), live() and
 * setLive() need. Failures throw nothing: they gather in one string and come back as false or -1.
 */
#include "device_under_test.h"

#include "bounded_waits.h"
#include "ini_text.h"

#include "ini_element.h"
#include "ipc_layout.h"
#include "store_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {
namespace {

constexpr const char* kDeviceUpLine = "ctlhub: device up";
constexpr const char* kStoreLibrary = "/userdisk/cfgcore.so";
// A device boot under a minute even when several device tests start at once
// on a busy machine.
constexpr auto kStartLimit = 60s;

// Each probe is a real connection closed at once, so a polled server sees one for every try that
// succeeds. The path is cut to one byte less than sun_path holds; the zeroed struct supplies the
// terminator.
bool acceptsConnections(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// tools/boot-order: name, build path, readiness, arguments; one a line.
std::vector<std::vector<std::string>> bootOrderLines()
{
    std::ifstream in(sourceDir() + "/tools/boot-order");
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        // Shorter lines are dropped here, which lets the constructor take fields 0 to 2 and
        // begin() + 3 unchecked. With exactly three fields the argument list is empty.
        if (fields.size() >= 3)
            lines.push_back(fields);
    }
    return lines;
}

// A root prepared by tools/prepare-device-root once a process, as
// ./run-device prepares one; every device of the process gets a copy.
class PreparedRoot {
public:
    // A failure is kept in error_ rather than thrown, and copyTo() hands it to each device that
    // asks for a copy.
    PreparedRoot()
    {
        std::string tmpl = (fs::temp_directory_path() / "nuvra-prepared-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            error_ = "mkdtemp failed";
            return;
        }
        path_ = tmpl;
        ChildResult r = runChild({"/bin/bash", sourceDir() + "/tools/prepare-device-root", buildDir(), path_}, 60s);
        if (r.status != 0)
            error_ = "prepare-device-root failed: " + r.out + r.err;
    }
    ~PreparedRoot()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copies it into root; "" or what went wrong.
    std::string copyTo(const std::string& root) const
    {
        std::error_code ec;
        if (error_.empty())
            fs::copy(path_, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        return !error_.empty() ? error_ : ec ? "copying the prepared root: " + ec.message() : "";
    }

private:
    std::string path_, error_;
};

} // namespace

// Size 0 and flags 0 only look a key up, so a missing object gives -1 and is passed over, never
// created. Removing a shared memory segment merely marks it: it lives on until the last process
// detaches. That is why callers unbind the store first.
void removeDeviceIpc()
{
    for (int key : {ipc::kShmDirectoryKey, ipc::kConfigStoreKey, ipc::kPreAlarmStoreKey, ipc::kScheduleMapKey,
                    ipc::kSnapshotRingKey, ipc::kMotionMaskKey, ipc::kSequentialBufferKey, ipc::kAlarmSnapshotKey,
                    ipc::kAlarmVideoKey, ipc::kTextMailKey, ipc::kIOStatusKey, ipc::kTrapKey, ipc::kEventServerKey,
                    ipc::kVideoRingKey, ipc::kAudioRingKey}) {
        int id = shmget(key, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    for (int key : {ipc::kStoreSemKey, ipc::kCodecLockSemKey, ipc::kMotionMaskSemKey, ipc::kSysLogSemKey,
                    ipc::kSnapshotRingSemKey, ipc::kAlarmSnapshotSemKey, ipc::kTextMailSemKey, ipc::kPreAlarmSemKey,
                    ipc::kTrapSemKey, ipc::kEventServerSemKey, ipc::kVideoRingSemKey, ipc::kAudioRingSemKey}) {
        int id = semget(key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    int queue = msgget(ipc::kPtzQueueKey, 0);
    if (queue >= 0)
        msgctl(queue, IPC_RMID, nullptr);
}

DeviceUnderTest::DeviceUnderTest(const std::vector<Setting>& settings)
{
    for (const auto& fields : bootOrderLines())
        bootOrder_.push_back({fields[0], fields[1], fields[2], {fields.begin() + 3, fields.end()}});
    if (bootOrder_.empty())
        fail("no programs in " + sourceDir() + "/tools/boot-order");

    // Built when the first device is constructed and deleted at process exit, so the script runs
    // once and later devices pay only for the copy.
    static const PreparedRoot prepared;
    std::string copyError = prepared.copyTo(root.path());
    if (!copyError.empty())
        fail(copyError);

    std::string ini = root.readFile("/userdisk/sys_config.ini");
    // A setting can only replace a key the template already has. An unknown one is noted in
    // failure() and the remaining settings are still written.
    for (const Setting& s : settings) {
        if (!setIniValue(ini, s.section, s.key, s.value))
            fail("no key " + s.section + "/" + s.key + " in the template");
    }
    root.writeFile("/userdisk/sys_config.ini", ini);
}

// The order matters: this process lets go of the store, the programs end in reverse order of their
// latest launch, and the IPC objects go last, when the programs started here have been stopped.
DeviceUnderTest::~DeviceUnderTest()
{
    unbindStore();
    for (auto name = startOrder_.rbegin(); name != startOrder_.rend(); ++name)
        stop(*name);
    removeDeviceIpc();
}

// Returns false so that callers can write "return fail(...)". Reasons are appended, so two
// failures read "first; second; ".
bool DeviceUnderTest::fail(const std::string& why)
{
    failure_ += why + "; ";
    return false;
}

// The pointer stays good for the device's life, as bootOrder_ is filled in the constructor and not
// changed afterwards.
const DeviceUnderTest::Program* DeviceUnderTest::program(const std::string& name)
{
    for (const Program& p : bootOrder_)
        if (p.name == name)
            return &p;
    fail("no program " + name + " in tools/boot-order");
    return nullptr;
}

bool DeviceUnderTest::launch(const std::string& name)
{
    const Program* p = program(name);
    if (p == nullptr)
        return false;
    // A binding kept from an earlier ctlhub would still refer to the old segments, so it is
    // dropped before they are removed.
    if (name == "ctlhub") {
        unbindStore();
        removeDeviceIpc(); // ctlhub creates them afresh
    }
    std::vector<std::string> argv = {buildDir() + "/" + p->buildPath};
    argv.insert(argv.end(), p->args.begin(), p->args.end());
    ChildOptions options;
    options.workDir = root.file("/userdisk");
    options.logFile = root.file("/var/log/" + name + ".log");
    // The first launch creates the entry and a relaunch reuses it. After a failed start the entry
    // remains, but the name is not added to startOrder_.
    ChildProcess& child = running_[name];
    if (!child.start(argv, options))
        return fail("cannot start " + argv[0]);
    // As the boot script does: ctlhub finds the others by their pid files.
    root.writeFile("/var/run/" + name + ".pid", std::to_string(child.pid()) + "\n");
    // A relaunched program moves to the end: with vcodecd, ctlhub, mediasrv running, launching
    // vcodecd again gives ctlhub, mediasrv, vcodecd, and the destructor stops vcodecd first.
    startOrder_.erase(std::remove(startOrder_.begin(), startOrder_.end(), name), startOrder_.end());
    startOrder_.push_back(name);
    return true;
}

// Every wait also ends when the program dies, so a crash fails at once instead of after
// kStartLimit; the alive() that follows tells the two outcomes apart. A readiness word matching
// none of the three forms counts as started right after the launch.
bool DeviceUnderTest::ready(const Program& p, size_t logStart)
{
    const std::string& when = p.ready;
    auto alive = [&] { return running(p.name); };
    bool done = true;
    if (when.rfind("socket:", 0) == 0) {
        const std::string socketPath = root.file(when.substr(7));
        done = eventually([&] { return acceptsConnections(socketPath) || !alive(); }, kStartLimit) && alive();
    } else if (when == "device-up") {
        // Searching from logStart keeps an up line written before this launch from matching.
        done = eventually([&] { return log(p.name).find(kDeviceUpLine, logStart) != std::string::npos || !alive(); },
                          kStartLimit) &&
            alive();
        if (done)
            bindStore();
        done = done && store_ != nullptr;
    } else if (when.rfind("live:", 0) == 0) {
        // "live:a/b=1" has its slash at 6 and its equals sign at 8, which gives section "a", key
        // "b" and value "1". The store must be bound already, so ctlhub has to come earlier in the
        // boot order; otherwise this fails without waiting.
        size_t slash = when.find('/'), equals = when.find('=');
        std::string section = when.substr(5, slash - 5), key = when.substr(slash + 1, equals - slash - 1);
        done = store_ != nullptr &&
            eventually([&] { return live(section, key) == when.substr(equals + 1) || !alive(); }, kStartLimit) &&
            alive();
    }
    return done || fail(p.name + " did not start (" + when + "): " + log(p.name));
}

// All names are checked first, so a misspelt one fails before anything runs. The order of the
// argument does not matter and a repeated name starts once. After a failure the programs already
// started keep running until stopped or destroyed.
bool DeviceUnderTest::start(const std::vector<std::string>& programs)
{
    for (const std::string& name : programs) {
        if (program(name) == nullptr)
            return false;
    }
    for (const Program& p : bootOrder_) {
        if (std::find(programs.begin(), programs.end(), p.name) == programs.end())
            continue;
        // Must be taken before launch(), or the new program's own up line could fall before the
        // mark and be missed.
        const size_t logStart = log(p.name).size();
        if (!launch(p.name) || !ready(p, logStart))
            return false;
    }
    return true;
}

int DeviceUnderTest::stop(const std::string& name, std::chrono::milliseconds grace)
{
    auto child = running_.find(name);
    if (child == running_.end())
        return -1;
    if (name == "ctlhub")
        unbindStore();
    int status = child->second.stop(grace);
    std::remove(root.file("/var/run/" + name + ".pid").c_str());
    return status;
}

// Unlike stop(), this leaves the pid file and, for ctlhub, the store binding in place.
int DeviceUnderTest::waitExit(const std::string& name, std::chrono::milliseconds timeout)
{
    auto child = running_.find(name);
    return child == running_.end() ? -1 : child->second.wait(timeout);
}

bool DeviceUnderTest::running(const std::string& name)
{
    auto child = running_.find(name);
    return child != running_.end() && child->second.running();
}

pid_t DeviceUnderTest::pid(const std::string& name) const
{
    auto child = running_.find(name);
    return child == running_.end() ? -1 : child->second.pid();
}

void DeviceUnderTest::bindStore()
{
    if (store_ == nullptr)
        store_ = openDLL(kStoreLibrary);
    if (store_ == nullptr)
        fail("cannot bind " + std::string(kStoreLibrary));
}

void DeviceUnderTest::unbindStore()
{
    if (store_ == nullptr)
        return;
    // This call goes into the library, so it has to come before closeDLL(). With store_ null
    // again, live() answers "<missing>" and commit() refuses.
    store::endConfigShareMemory();
    closeDLL(store_);
    store_ = nullptr;
}

// The lock is taken here and held while the values are set; a refused value gives it back. The
// timeout applies to each of the three waits separately, so the default 10 s can add up to about
// 30 s.
bool DeviceUnderTest::commit(const std::vector<Setting>& settings, std::chrono::milliseconds timeout)
{
    if (store_ == nullptr)
        return fail("commit without a store: ctlhub is not up");
    if (!eventually([] { return store::lockConfigSetting() == 0; }, timeout))
        return fail("the store lock stayed taken");
    for (const Setting& s : settings) {
        int result = store::setConfigValue(s.section.c_str(), s.key.c_str(), s.value.c_str(), 0);
        if (result != 1) {
            store::resetConfigLock();
            return fail(s.section + "/" + s.key + "=" + s.value + " refused: " + std::to_string(result));
        }
    }
    // Clears the "1" an earlier transaction left, which the wait below would otherwise take for
    // this one's success.
    setLive("additional", "processsuccess", "0");
    if (store::startProcess() != 1)
        return fail("startProcess refused the transaction");
    // ctlhub saves after marking processsuccess; the pass is over once the lock is free.
    bool applied = waitLive("additional", "processsuccess", "1", timeout) &&
        eventually(
                       [] {
                           // Getting the lock proves it was free; it is given back at once so the
                           // next commit can take it.
                           if (store::lockConfigSetting() != 0)
                               return false;
                           store::resetConfigLock();
                           return true;
                       },
                       timeout);
    return applied || fail("ctlhub did not apply the transaction: " + log("ctlhub"));
}

std::string DeviceUnderTest::live(const std::string& section, const std::string& key) const
{
    tag_IniElement* row = store_ != nullptr ? store::getConfigValueExist(section.c_str(), key.c_str()) : nullptr;
    if (row == nullptr)
        return "<missing>";
    char value[sizeof row->value];
    std::memcpy(value, row->value, sizeof value); // ctlhub may write it meanwhile
    // The copy may catch a half-written value without a terminator; this one bounds the string.
    value[sizeof value - 1] = '\0';
    return value;
}

// Bypasses the lock and the transaction. A missing row or an unbound store is ignored silently,
// and a value too long for the row is cut.
void DeviceUnderTest::setLive(const std::string& section, const std::string& key, const std::string& value) const
{
    tag_IniElement* row = store_ != nullptr ? store::getConfigValueExist(section.c_str(), key.c_str()) : nullptr;
    if (row != nullptr)
        std::snprintf(row->value, sizeof row->value, "%s", value.c_str());
}

bool DeviceUnderTest::waitLive(const std::string& section, const std::string& key, const std::string& value,
                               std::chrono::milliseconds timeout) const
{
    return eventually([&] { return live(section, key) == value; }, timeout);
}

std::string DeviceUnderTest::saved(const std::string& section, const std::string& key) const
{
    // The constructor's settings go to /userdisk/sys_config.ini, so they do not show here until a
    // save has written this other file.
    return iniValue(root.readFile("/inilog/sys_config.ini"), section, key);
}

std::string DeviceUnderTest::log(const std::string& program) const
{
    return root.readFile("/var/log/" + program + ".log");
}

long DeviceUnderTest::picturesSkipped() const
{
    long skipped = 0;
    // Counts are summed line by line: "sim chip: 3 captures skipped" and "frame copier 1A: 2
    // frames skipped" give 5. The hexadecimal stream number is read only to get past it.
    for (const char* program : {"vcodecd", "mediasrv"}) {
        std::istringstream in(log(program));
        unsigned stream = 0;
        long n = 0;
        for (std::string line; std::getline(in, line);)
            if (std::sscanf(line.c_str(), "sim chip: %ld captures skipped", &n) == 1 ||
                std::sscanf(line.c_str(), "frame copier %X: %ld frames skipped", &stream, &n) == 2)
                skipped += n;
    }
    return skipped;
}

} // namespace testsupport
