#include "system_log.h"

#include "byte_order.h"
#include "device_root.h"
#include "ipc_layout.h"
#include "semaphore.h"
#include "transfer_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kUnwritten = '.';
constexpr int kCutAt = kSysLogRecordSize - 5; // "..." at 155-157, NUL at 158 and 159

// The log semaphore (create or open; the control daemon gives it the value 1 at
// boot). Never deleted, so the set is never removed. NULL while unavailable.
Semaphore* logSemaphore()
{
    static std::mutex mutex;
    static Semaphore* semaphore = nullptr;
    std::lock_guard<std::mutex> hold(mutex);
    if (semaphore == nullptr)
        semaphore = Semaphore::createNew(ipc::kSysLogSemKey, 1);
    return semaphore;
}

// Runs fn while holding the log semaphore; without it when the set cannot be had.
template <typename Fn>
void underLogSemaphore(Fn fn)
{
    Semaphore* sem = logSemaphore();
    int taken = -1;
    if (sem != nullptr) {
        do
            taken = sem->P(0);
        while (taken == -1 && errno == EINTR);
    }
    fn();
    if (taken == 0)
        sem->V(0);
}

void buildRecord(char* record, const char* message, time_t now)
{
    char when[32] = "";
    if (ctime_r(&now, when) != nullptr)
        when[std::strcspn(when, "\n")] = '\0';
    std::string text = std::string("<") + when + "> " + (message != nullptr ? message : "");

    std::memset(record, kUnwritten, kSysLogRecordSize);
    if (text.size() < static_cast<size_t>(kSysLogRecordSize - 1)) {
        std::memcpy(record, text.data(), text.size());
        record[text.size()] = '\0';
    } else {
        std::memcpy(record, text.data(), kCutAt);
        std::memcpy(record + kCutAt, "...", 3);
        record[kSysLogRecordSize - 2] = '\0';
        record[kSysLogRecordSize - 1] = '\0';
    }
}

// Count 0 and every record unwritten.
bool writeFreshContents(int fd)
{
    std::vector<char> contents(kSysLogFileSize, kUnwritten);
    storeBe32(reinterpret_cast<uint8_t*>(contents.data()), 0);
    return ftruncate(fd, 0) == 0 && writeAllAt(fd, contents.data(), contents.size(), 0);
}

int createFresh(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0 && !writeFreshContents(fd)) {
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

// The file's record count, or -1 when the file is not a log of the expected
// size (cut short, grown, or never finished).
long readCount(int fd)
{
    struct stat st {};
    uint8_t header[kSysLogHeaderSize];
    if (fstat(fd, &st) != 0 || st.st_size != kSysLogFileSize ||
        pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return -1;
    return static_cast<long>(loadBe32(header));
}

} // namespace

int log(const char* message)
{
    const std::string path = devicePath(kSysLogPath);
    const std::string oldPath = devicePath(kSysLogOldPath);

    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    long count = 0;
    if (fd < 0) {
        fd = createFresh(path);
    } else {
        count = readCount(fd);
        if (count < 0) {
            // Not a log file of the fixed size: start it afresh in place.
            count = 0;
            if (!writeFreshContents(fd)) {
                close(fd);
                fd = -1;
            }
        } else if (count >= kSysLogRecords) {
            // Full (a missed rotation) or a corrupt count: move it aside as the
            // predecessor and start a fresh file, never writing past the end.
            close(fd);
            rename(path.c_str(), oldPath.c_str());
            count = 0;
            fd = createFresh(path);
        }
    }
    if (fd < 0) {
        std::printf("Log File Open Error.......................................................................\n");
        return 1;
    }

    char record[kSysLogRecordSize];
    buildRecord(record, message, time(nullptr));
    uint8_t header[kSysLogHeaderSize];
    storeBe32(header, static_cast<uint32_t>(count + 1));
    writeAllAt(fd, record, sizeof record, kSysLogHeaderSize + count * kSysLogRecordSize);
    writeAllAt(fd, header, sizeof header, 0);
    close(fd);

    if (count + 1 >= kSysLogRecords)
        rename(path.c_str(), oldPath.c_str());
    return 0;
}

void log_main(const char* message)
{
    underLogSemaphore([&] { log(message); });
}

void log_delete()
{
    underLogSemaphore([] {
        unlink(devicePath(kSysLogPath).c_str());
        unlink(devicePath(kSysLogOldPath).c_str());
    });
}
