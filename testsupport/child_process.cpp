/*
 * Starts programs with fork and exec, waits for them with a time limit and keeps their output in a
 * temporary folder. start() prepares descriptors, arguments and environment before the fork, so
 * the child makes only a few system calls. running() and wait() both finish in ended(), which
 * stores the status and clears pid_, so a collected pid is not signalled again. The captured
 * output stays readable until release().
 */
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {
namespace {

// start() refuses longer input: nothing reads the pipe yet at that point, so a write beyond its
// capacity would block for good.
constexpr size_t kPipeCapacity = 64 * 1024;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int statusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

} // namespace

int waitExit(pid_t pid, std::chrono::milliseconds timeout)
{
    // The pid's descriptor turns readable when the program ends.
    int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int waitStatus = 0;
    bool killed = false;
    pid_t r;
    // 0 means the program still runs, and an interrupted call is repeated. Any other error, such
    // as a pid that is not our child, ends the loop and gives -1.
    while ((r = waitpid(pid, &waitStatus, WNOHANG)) == 0 || (r < 0 && errno == EINTR)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            r = waitpid(pid, &waitStatus, 0);
            killed = true;
            break;
        }
        // Sleeps until the program ends, but at most 100 ms a round: with 3000 ms left it polls
        // for 100, with 20 ms left for 20. Without a pid descriptor it checks every 5 ms instead.
        pollfd end = {pidFd, POLLIN, 0};
        if (pidFd < 0 || poll(&end, 1, int(std::min<long long>(left.count(), 100))) < 0)
            usleep(5000);
    }
    if (pidFd >= 0)
        close(pidFd);
    return r == pid && !killed ? statusOf(waitStatus) : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) { start(argv, options); }

ChildProcess::~ChildProcess() { release(); }

// The member defaults (no pid, no folder) are set before the assignment runs, so its release()
// finds nothing to stop or remove.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        release();
        pid_ = other.pid_;
        group_ = other.group_;
        ended_ = other.ended_;
        status_ = other.status_;
        captureDir_ = std::move(other.captureDir_);
        // The source gives up pid and folder; otherwise its destructor would stop the program and
        // delete the output now held here.
        other.pid_ = -1;
        other.ended_ = false;
        other.captureDir_.clear();
    }
    return *this;
}

void ChildProcess::release()
{
    if (pid_ > 0)
        stop();
    if (!captureDir_.empty()) {
        std::error_code ec;
        fs::remove_all(captureDir_, ec);
        captureDir_.clear();
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options)
{
    // An object can be started again: the previous program is stopped and its captured output
    // removed first.
    release();
    ended_ = false;
    status_ = -1;
    group_ = options.ownProcessGroup;
    if (argv.empty() || options.input.size() > kPipeCapacity)
        return false;

    std::string outPath = options.logFile, errPath = options.logFile;
    // With a log file, output and errors are two separate openings of one file; O_APPEND keeps
    // them from overwriting each other.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (options.logFile.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "nuvra-child-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            return false;
        captureDir_ = tmpl;
        outPath = captureDir_ + "/out";
        errPath = captureDir_ + "/err";
    }
    // The caller's descriptor is duplicated, so the close after the fork leaves the original open.
    // The copy is numbered 3 or higher, clear of the standard descriptors that dup2 replaces.
    int out = options.outputFd >= 0 ? fcntl(options.outputFd, F_DUPFD_CLOEXEC, 3) : open(outPath.c_str(), flags, 0600);
    int err = open(errPath.c_str(), flags, 0600);
    // The whole input fits the pipe, so it is written before the program starts.
    int input[2] = {-1, -1};
    if (options.input.empty()) {
        input[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (pipe2(input, O_CLOEXEC) == 0) {
        if (write(input[1], options.input.data(), options.input.size()) != ssize_t(options.input.size())) {
            close(input[0]);
            input[0] = -1;
        }
        // With the last write end closed, the program reads end of file after the input.
        close(input[1]);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment is built here: the child of a threaded process must not allocate.
    std::vector<std::string> environment = options.environment;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string name(*e, std::strcspn(*e, "="));
        // The "=" belongs to the comparison: an entry "PATH=/x" replaces PATH but leaves PATHS
        // alone.
        bool replaced = std::any_of(environment.begin(), environment.end(),
                                    [&](const std::string& set) { return set.rfind(name + "=", 0) == 0; });
        if (!replaced)
            envp.push_back(*e);
    }
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();

    // A descriptor that could not be opened counts as a failed fork, so both cases share the
    // cleanup below.
    pid_t pid = (out >= 0 && err >= 0 && input[0] >= 0) ? fork() : -1;
    if (pid == 0) {
        // A test that crashed leaves nothing running behind it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; a changed parent pid
        // reveals that.
        if (getppid() != parent)
            _exit(127);
        if (group_)
            setpgid(0, 0);
        // A blocked signal stays blocked across exec, so the mask is cleared to let SIGTERM reach
        // the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.workDir.empty() || chdir(options.workDir.c_str()) == 0)
            execvpe(args[0], args.data(), envp.data());
        // Reached when the folder or the program cannot be used; the caller sees exit status 127.
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    for (int fd : {out, err, input[0]})
        if (fd >= 0)
            close(fd);
    if (pid < 0)
        return false;
    // Set in the parent as well as in the child, so the group exists before signal() can address
    // it, whichever runs first.
    if (group_)
        setpgid(pid, pid);
    pid_ = pid;
    return true;
}

void ChildProcess::ended(int status)
{
    status_ = status;
    ended_ = true;
    // The group can outlive its leader, so this runs after the program is collected and before
    // pid_ is cleared.
    if (group_)
        kill(-pid_, SIGKILL); // what the server left of its sessions
    pid_ = -1;
}

bool ChildProcess::running()
{
    int waitStatus = 0;
    if (pid_ <= 0)
        return false;
    if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
        ended(statusOf(waitStatus));
        return false;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    // Once the program has ended, further calls return the stored status at once.
    if (pid_ > 0)
        ended(waitExit(pid_, timeout));
    return status_;
}

void ChildProcess::signal(int sig)
{
    if (pid_ > 0)
        kill(group_ ? -pid_ : pid_, sig);
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    signal(SIGTERM);
    return wait(grace);
}

std::string ChildProcess::out() const { return captureDir_.empty() ? "" : readAll(captureDir_ + "/out"); }

std::string ChildProcess::err() const { return captureDir_.empty() ? "" : readAll(captureDir_ + "/err"); }

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, ChildOptions options)
{
    // Without a log file start() captures the output; it is copied into the result before the
    // child's destructor deletes the folder.
    options.logFile.clear();
    ChildProcess child(argv, options);
    ChildResult result;
    result.status = child.wait(timeout);
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace testsupport
