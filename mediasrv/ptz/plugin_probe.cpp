/*
 * Finds out whether a plug-in file can be used and fetches its model record, leaving the loading
 * to a helper process. The ELF header is checked in this process; then a forked child limits
 * itself and becomes the helper, whose standard output is a pipe. The parent collects the record
 * until end of file or the deadline, ends the child's process group, and reads the exit status
 * before it looks at the record. One deadline covers both the reading and the wait for the exit.
 */
#include "plugin_probe.h"

#include "device_root.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kHelper = "/userdisk/ptzprobe";

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#else
#error "unknown machine"
#endif
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void limit(int resource, rlim_t value)
{
    // Soft and hard limit are set alike, so a process without privileges cannot raise the limit
    // again after exec.
    rlimit r{value, value};
    setrlimit(resource, &r);
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without end.
    return left > 0 ? int(left) : 0;
}

// Waits for the child until the deadline, then ends its whole process group
// (what a plug-in started lingers otherwise); the child's wait status, or -1
// when it did not finish in time. The child is reaped only after the group is
// ended, so its id cannot name another group meanwhile.
int reap(pid_t pid, Clock::time_point deadline)
{
    bool finished = false;
    for (;;) {
        // Zeroed on each pass: with WNOHANG waitid also returns 0 while the child still runs, and
        // si_pid then stays 0.
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            break;
        // The child is looked at before the clock. A helper that has exited therefore counts as
        // finished even if the deadline has passed, as happens when a process it started held the
        // pipe open until then.
        if (info.si_pid == pid) {
            finished = true;
            break;
        }
        if (msLeft(deadline) == 0)
            break;
        usleep(5000);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return finished ? status : -1;
}

} // namespace

std::string elfHeaderFault(const std::string& hostPath)
{
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open: " + std::string(strerror(errno));
    unsigned char header[sizeof(Elf64_Ehdr)] = {};
    ssize_t n = read(fd, header, sizeof header);
    close(fd);
    // 16 identification bytes plus 4 reach the end of the type at offset 16 and the machine at
    // offset 18. Both fields lie there in 32-bit and 64-bit headers alike.
    if (n < EI_NIDENT + 4 || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return "no ELF header";
    if (header[EI_CLASS] != kClass || header[EI_DATA] != kByteOrder)
        return "ELF class or byte order of another machine";
    // Copied as they stand in the file; this gives the right numbers only because the byte order
    // was compared above.
    uint16_t type, machine;
    std::memcpy(&type, header + 16, 2);
    std::memcpy(&machine, header + 18, 2);
    if (type != ET_DYN)
        return "not a shared object";
    if (machine != kMachine)
        return "built for another machine";
    return "";
}

ProbeResult probePlugin(const std::string& hostPath, bool callUnload, ptz::tag_PtzModelInfo& info,
                        const ProbeLimits& limits)
{
    std::string fault = elfHeaderFault(hostPath);
    if (!fault.empty())
        return {ProbeOutcome::NotElf, fault};

    // Everything the child needs is made before fork: it only calls
    // async-signal-safe functions until exec.
    const std::string helper = devicePath(kHelper);
    std::vector<const char*> argv = {helper.c_str(), hostPath.c_str()};
    if (callUnload)
        argv.push_back("unload");
    argv.push_back(nullptr);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fds[2];
    if (devNull < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        if (devNull >= 0)
            close(devNull);
        return {ProbeOutcome::Failed, "no pipe"};
    }
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(devNull, STDIN_FILENO);
        // The copies made by dup2 lack the close-on-exec flag, so input and output survive exec
        // while the descriptors from 3 up are closed next.
        dup2(fds[1], STDOUT_FILENO);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        limit(RLIMIT_CPU, rlim_t(limits.cpuSeconds));
        // Stops regular files from growing; writes to a pipe are not subject to this limit, so the
        // record still gets through.
        limit(RLIMIT_FSIZE, 0);
        limit(RLIMIT_CORE, 0);
        // A sanitizer build's helper reserves terabytes of shadow address space.
        if (!kAddressSanitizer)
            limit(RLIMIT_AS, rlim_t(limits.memoryBytes));
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid); // also here: the group exists before anything is killed
    close(devNull);
    // The parent's own write end has to go, or the read below would never see end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {ProbeOutcome::Failed, "cannot fork"};
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.wallMs);
    std::vector<uint8_t> record;
    uint8_t buffer[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Checked before appending, so the record never grows past the size of info, however much
        // the helper writes. The cleared record fails the size check further down if the exit
        // status is 0.
        if (record.size() + size_t(n) > sizeof info) {
            record.clear(); // more than a record: not one
            break;
        }
        record.insert(record.end(), buffer, buffer + n);
    }
    close(fds[0]);
    int status = reap(pid, deadline);

    if (status == -1)
        return {ProbeOutcome::Failed, "did not finish in time"};
    if (WIFSIGNALED(status))
        return {ProbeOutcome::Failed, "ended by signal " + std::to_string(WTERMSIG(status))};
    switch (WEXITSTATUS(status)) {
    case 0:
        break;
    case kProbeExitNoOpen:
        return {ProbeOutcome::OpenFailed, "the dynamic loader refused it"};
    case kProbeExitNoLoad:
        return {ProbeOutcome::NoLoadEntry, ptz::kLoadEntry};
    case kProbeExitNoModel:
        return {ProbeOutcome::NoModelEntry, ptz::kModelEntry};
    case kProbeExitNoUnload:
        return {ProbeOutcome::NoUnloadEntry, ptz::kUnloadEntry};
    default:
        return {ProbeOutcome::Failed, "helper exit status " + std::to_string(WEXITSTATUS(status))};
    }
    if (record.size() != sizeof info)
        return {ProbeOutcome::Failed, "no whole model record"};
    // info stays untouched up to here; with BadRecord it holds the refused record, so the outcome
    // must be checked before using it.
    std::memcpy(&info, record.data(), sizeof info);
    fault = ptz::modelInfoFault(info);
    if (!fault.empty())
        return {ProbeOutcome::BadRecord, fault};
    return {ProbeOutcome::Ok, ""};
}
