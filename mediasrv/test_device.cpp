/*
 * Lays out a device's file tree under root and runs vcodecd, ctlhub and mediasrv of the build tree
 * against it as child processes. The constructor fills the tree; startHub then brings up the codec
 * and the hub and opens the configuration store, which live and setLive need. After that
 * startMediaServer launches mediasrv and waits for its mark in that store. Setup problems gather
 * as text in failure_, and startHub refuses to run while it holds any. Readiness is polled with
 * eventually, and the destructor ends the children in reverse order of their start.
 */
#include "test_device.h"

#include "ipc_layout.h"
#include "store_loader.h"

#include "ini_element.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Replaces the value of key in the "[section]" block of an INI text; false
// when the key is not there.
bool setIniValue(std::string& ini, const TestDevice::Setting& s)
{
    // Example: in "[rtsp]\nrtspport=554\n" the section is at 0, the newline before the key at 6
    // and the one ending the value at 19, so 12 characters from 7 on are replaced and both
    // newlines stay.
    size_t at = ini.find("[" + s.section + "]\n");
    if (at == std::string::npos)
        return false;
    size_t next = ini.find("\n[", at + 1);
    size_t line = ini.find("\n" + s.key + "=", at);
    // The search for the key runs on past the section's end, so a hit after the next header
    // belongs to another section and counts as absent.
    if (line == std::string::npos || (next != std::string::npos && line > next))
        return false;
    size_t end = ini.find('\n', line + 1);
    ini.replace(line + 1, end - line - 1, s.key + "=" + s.value);
    return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// True once something accepts on the socket. A connection is tried because the socket's file can
// exist before its owner listens.
bool canConnectUnix(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed address supplies the
    // terminator.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Ends a child: TERM, up to 5 s, then KILL. Its exit status, or -1.
int stopChild(pid_t& pid)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The child has been reaped and its number may be given to another process, so it is
    // forgotten; a second call then returns -1 without signalling.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Tries a real connection on loopback and closes it at once, so the server sees a short visit from
// each poll.
bool listening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Returns the program's exit status, 127 when it could not be executed, and -1 when the pipe
// failed, a signal ended it or the timeout ran out. Standard output and error arrive mixed in
// output, which may be null.
int runHostProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* output)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    // With a blocking pipe, a silent child would hold the read below and the timeout would never
    // be checked.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    int status = -1;
    bool ended = eventually(
        [&] {
            char buf[4096];
            ssize_t n;
            // The pipe is emptied on each poll even when output is null: a child that fills it
            // would block in its write and never exit.
            while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) {
                if (output != nullptr)
                    output->append(buf, size_t(n));
            }
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        timeout);
    close(pipeFds[0]);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestDevice::TestDevice(const std::vector<Setting>& settings)
{
    std::string ini = readFile(buildDir() + "/cfgstore/sys_config.ini");
    for (const Setting& s : settings) {
        if (!setIniValue(ini, s))
            failure_ += "no key " + s.section + "/" + s.key + " in the template; ";
    }
    root.writeFile("/userdisk/sys_config.ini", ini);
    fs::copy_file(buildDir() + "/cfgstore/cfgcore.so", root.file("/userdisk/cfgcore.so"));
    fs::copy(sourceDir() + "/mediasrv/webroot", root.file("/userdisk/web"), fs::copy_options::recursive);
    fs::create_directories(root.file("/var/log"));
    fs::create_directories(root.file("/var/run"));
    if (runHostProgram({buildDir() + "/ctlhub/bootconfig/boardimage", root.path()}, 10s) != 0)
        failure_ += "boardimage failed; ";
    // The codec chip's firmware: without it vcodecd's chip encodes nothing.
    const std::string image = buildDir() + "/driver/vcodecimage";
    if (fs::exists(image) && runHostProgram({image, root.file("/userdisk/vcodec.bin")}, 10s) != 0)
        failure_ += "vcodecimage failed; ";
}

TestDevice::~TestDevice()
{
    // The store is let go before its library is closed, since the call that ends it comes first
    // and needs the library loaded.
    if (store_ != nullptr) {
        store::endConfigShareMemory();
        closeDLL(store_);
    }
    stopChild(mediasrv_);
    stopChild(ctlhub_);
    stopChild(vcodecd_);
    // The next device of this namespace must not find the old store ready.
    int sem = semget(ipc::kStoreSemKey, 0, 0);
    if (sem >= 0)
        semctl(sem, 0, IPC_RMID);
}

pid_t TestDevice::start(const std::string& program, const std::vector<std::string>& args)
{
    std::string path = buildDir() + "/" + program;
    // The log takes the last part of the program's path: "ctlhub/ctlhub" writes
    // /var/log/ctlhub.log, which log("ctlhub") reads back.
    std::string log = root.file("/var/log/" + fs::path(program).filename().string() + ".log");
    std::string cwd = root.file("/userdisk");
    pid_t pid = fork();
    if (pid == 0) {
        // Appending keeps the output of an earlier run when a program is started again on the same
        // device.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv = {path.data()};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (chdir(cwd.c_str()) == 0)
            execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

bool TestDevice::startHub()
{
    if (!failure_.empty())
        return false;
    if (fs::exists(buildDir() + "/driver/vcodecd")) {
        vcodecd_ = start("driver/vcodecd");
        if (!eventually([this] { return canConnectUnix(root.file("/dev/vcodec")); }, 5s))
            failure_ += "vcodecd did not open /dev/vcodec; ";
    }
    ctlhub_ = start("ctlhub/ctlhub");
    // Without IPC_CREAT, semget just looks the set up, so the poll cannot create what it waits
    // for.
    if (!eventually([] { return semget(ipc::kStoreSemKey, 0, 0) >= 0; }, 10s)) {
        failure_ += "ctlhub did not create the store: " + log("ctlhub");
        return false;
    }
    store_ = openDLL("/userdisk/cfgcore.so");
    // ctlhub marks itself once the device is up.
    if (store_ == nullptr || !eventually([this] { return live("process", "ctlhub") == "1"; }, 10s)) {
        failure_ += "ctlhub did not come up: " + log("ctlhub");
        return false;
    }
    return true;
}

void TestDevice::launchMediaServer() { mediasrv_ = start("mediasrv/mediasrv"); }

bool TestDevice::mediaServerAlive()
{
    int status = 0;
    // waitpid gives 0 while the child runs. Any other result means it is gone and its status has
    // been consumed, so a later waitMediaServerExit returns -1.
    if (mediasrv_ <= 0 || waitpid(mediasrv_, &status, WNOHANG) != 0) {
        mediasrv_ = -1;
        return false;
    }
    return true;
}

bool TestDevice::startMediaServer()
{
    launchMediaServer();
    if (!eventually([this] { return live("additional", "systemloadsuccess") == "1"; }, 10s)) {
        failure_ += "mediasrv did not announce itself: " + log("mediasrv");
        return false;
    }
    return true;
}

// Returns -1 also when no server is running, a signal ended it, or it outlasted the timeout and
// was killed here.
int TestDevice::waitMediaServerExit(std::chrono::milliseconds timeout)
{
    int status = 0;
    if (mediasrv_ <= 0)
        return -1;
    if (eventually([&] { return waitpid(mediasrv_, &status, WNOHANG) == mediasrv_; }, timeout)) {
        mediasrv_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    kill(mediasrv_, SIGKILL);
    waitpid(mediasrv_, nullptr, 0);
    mediasrv_ = -1;
    return -1;
}

std::string TestDevice::live(const char* section, const char* key) const
{
    tag_IniElement* row = store_ != nullptr ? store::getConfigValueExist(section, key) : nullptr;
    return row != nullptr ? row->value : "<missing>";
}

// Writes straight into the store's row, cutting the value to the row's size. A missing row or a
// store not yet opened leaves everything unchanged, with no error.
void TestDevice::setLive(const char* section, const char* key, const std::string& value) const
{
    tag_IniElement* row = store_ != nullptr ? store::getConfigValueExist(section, key) : nullptr;
    if (row != nullptr)
        std::snprintf(row->value, sizeof row->value, "%s", value.c_str());
}

// Reads the saved file, not the live store, so a value set with setLive need not show here.
std::string TestDevice::saved(const std::string& section, const std::string& key) const
{
    std::string ini = root.readFile("/inilog/sys_config.ini");
    size_t at = ini.find("[" + section + "]\n");
    if (at == std::string::npos)
        return "<missing>";
    size_t next = ini.find("\n[", at + 1);
    size_t line = ini.find("\n" + key + "=", at);
    if (line == std::string::npos || (next != std::string::npos && line > next))
        return "<missing>";
    // Skips the newline, the key and the equals sign: with the newline at 6 and the 8-letter key
    // rtspport, the value begins at 16.
    size_t begin = line + key.size() + 2;
    return ini.substr(begin, ini.find('\n', begin) - begin);
}

std::string TestDevice::log(const std::string& program) const
{
    return root.readFile("/var/log/" + program + ".log");
}
