/*
 * Drives the logger through log_main, log and log_delete under a temporary device root, then
 * checks the files on disk byte by byte. Offsets are written out as 4 and 160 rather than taken
 * from the header, so a change of the layout constants shows up as a failure. The tests share one
 * real semaphore set per process, so a test that takes it must give it back before the next one
 * logs.
 */
#include "byte_order.h"
#include "ipc_layout.h"
#include "system_log.h"
#include "sysv_ipc.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/sem.h>
#include <thread>

namespace {

// The log semaphore as the control daemon leaves it at boot.
int logSemaphore()
{
    // Created once per process. CreateSem is exclusive, so a set already under this key gives -1,
    // which SetUp turns into a failure before the test body runs.
    static int id = [] {
        int created = CreateSem(ipc::kSysLogSemKey, 1);
        SetSemVal(created, 0, 1);
        return created;
    }();
    return id;
}

// "<Www Mmm dd hh:mm:ss yyyy> " as ctime writes it: a letter, d digit, D digit or space.
bool hasTimePrefix(const std::string& text)
{
    // 27 characters with the closing space; D allows for ctime padding a one-digit day with a
    // space.
    const std::string pattern = "<aaa aaa Dd dd:dd:dd dddd> ";
    if (text.size() < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok = pattern[i] == 'a' ? std::isalpha(c) != 0
            : pattern[i] == 'd'     ? std::isdigit(c) != 0
            : pattern[i] == 'D'     ? (std::isdigit(c) != 0 || c == ' ')
                                    : c == static_cast<unsigned char>(pattern[i]);
        if (!ok)
            return false;
    }
    return true;
}

uint32_t countOf(const std::string& file) { return loadBe32(reinterpret_cast<const uint8_t*>(file.data())); }

std::string recordOf(const std::string& file, int i) { return file.substr(4 + 160 * i, 160); }

// A log file with the given count, records 0 to count - 1 marked "old".
std::string logFile(uint32_t count, size_t size = kSysLogFileSize)
{
    std::string file(kSysLogFileSize, '.');
    storeBe32(reinterpret_cast<uint8_t*>(file.data()), count);
    // Counts such as 5000 promise more records than the file has room for, so marking stops at
    // 1000.
    for (uint32_t i = 0; i < count && i < 1000; ++i)
        file.replace(4 + 160 * i, 4, std::string("old", 4));
    // Cuts or pads the finished image while the header keeps its count, so count and size can
    // disagree.
    file.resize(size, '.');
    return file;
}

class SystemLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(logSemaphore(), -1); }
    TempDeviceRoot root;
};

} // namespace

TEST_F(SystemLog, FirstRecordCreatesTheWholeFile)
{
    log_main("SYS: started");
    std::string file = root.readFile(kSysLogPath);
    ASSERT_EQ(file.size(), size_t(kSysLogFileSize));
    EXPECT_EQ(countOf(file), 1u);
    std::string record = recordOf(file, 0);
    std::string text = record.substr(0, record.find('\0'));
    EXPECT_TRUE(hasTimePrefix(text)) << text;
    EXPECT_EQ(text.substr(27), "SYS: started");
    // The text is 27 + 12 = 39 characters, its NUL sits at 39, and the other 120 bytes stay dots.
    EXPECT_EQ(record.substr(text.size() + 1), std::string(160 - text.size() - 1, '.'));
    EXPECT_EQ(recordOf(file, 1), std::string(160, '.'));
    // Record 999 starts at 159844 and must run exactly to the end at 160004.
    EXPECT_EQ(file.substr(4 + 160 * 999), std::string(160, '.'));
    EXPECT_EQ(semctl(logSemaphore(), 0, GETVAL), 1);

    log_main("SYS: second");
    file = root.readFile(kSysLogPath);
    EXPECT_EQ(countOf(file), 2u);
    EXPECT_NE(recordOf(file, 1).find("> SYS: second"), std::string::npos);
}

TEST_F(SystemLog, LongTextsAreCutInsideTheRecord)
{
    // "<Www Mmm dd hh:mm:ss yyyy> " is 27 characters: 131 more make 158, the
    // longest text that fits with its NUL.
    struct Case {
        size_t messageLength;
        bool cut;
    } cases[] = {{131, false}, {132, true}, {200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messageLength);
        // Without the file, each case writes record 0 of a new one.
        std::filesystem::remove(root.file(kSysLogPath));
        ASSERT_EQ(log(std::string(c.messageLength, 'm').c_str()), 0);
        std::string file = root.readFile(kSysLogPath);
        ASSERT_EQ(file.size(), size_t(kSysLogFileSize));
        std::string record = recordOf(file, 0);
        if (c.cut) {
            // 27 + 128 = 155, where the three dots begin; NULs fill 158 and 159.
            EXPECT_EQ(record.substr(27, 128), std::string(128, 'm'));
            EXPECT_EQ(record.substr(155), std::string("...\0\0", 5));
        } else {
            // The NUL lands at 158 and byte 159 keeps its fill dot.
            EXPECT_EQ(record.substr(27, 131), std::string(131, 'm'));
            EXPECT_EQ(record.substr(158), std::string("\0.", 2));
        }
        EXPECT_EQ(recordOf(file, 1), std::string(160, '.'));
    }
}

TEST_F(SystemLog, ThousandthRecordRotates)
{
    root.writeFile(kSysLogOldPath, "older predecessor");
    // Count 999 puts the next record at index 999; the new count of 1000 then renames the file
    // over the older predecessor.
    root.writeFile(kSysLogPath, logFile(999));
    log_main("SYS: last");
    EXPECT_FALSE(root.exists(kSysLogPath));
    std::string old = root.readFile(kSysLogOldPath);
    ASSERT_EQ(old.size(), size_t(kSysLogFileSize));
    EXPECT_EQ(countOf(old), 1000u);
    EXPECT_NE(recordOf(old, 999).find("> SYS: last"), std::string::npos);

    log_main("SYS: next");
    std::string file = root.readFile(kSysLogPath);
    EXPECT_EQ(countOf(file), 1u);
    EXPECT_NE(recordOf(file, 0).find("> SYS: next"), std::string::npos);
    EXPECT_EQ(root.readFile(kSysLogOldPath), old);
}

TEST_F(SystemLog, CorruptFileNeverMovesTheWriteOutside)
{
    // A count of 1000 or more keeps the old file as predecessor; 0xFFFFFFF6 belongs there because
    // it is read as 4294967286. A wrong size is restarted in place, leaving no predecessor.
    struct Case {
        const char* what;
        std::string contents;
        bool movedAside; // kept as the predecessor file
    } cases[] = {
        {"count 1000", logFile(1000), true},
        {"count 5000", logFile(5000), true},
        {"negative count", logFile(0xFFFFFFF6u), true},
        {"file cut short", logFile(3, 1000), false},
        {"header only", logFile(3, 4), false},
        {"empty file", "", false},
        {"file too long", logFile(3, kSysLogFileSize + 160), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise a predecessor from an earlier case would hide whether this one moved the file.
        std::filesystem::remove(root.file(kSysLogOldPath));
        root.writeFile(kSysLogPath, c.contents);
        log_main("ERR: after corruption");
        std::string file = root.readFile(kSysLogPath);
        ASSERT_EQ(file.size(), size_t(kSysLogFileSize));
        EXPECT_EQ(countOf(file), 1u);
        EXPECT_NE(recordOf(file, 0).find("> ERR: after corruption"), std::string::npos);
        EXPECT_EQ(file.find("old"), std::string::npos);
        EXPECT_EQ(root.exists(kSysLogOldPath), c.movedAside);
        if (c.movedAside) {
            EXPECT_EQ(root.readFile(kSysLogOldPath), c.contents);
        }
    }
}

TEST_F(SystemLog, DeleteRemovesBothFiles)
{
    log_main("SYS: one");
    root.writeFile(kSysLogOldPath, logFile(1000));
    log_delete();
    EXPECT_FALSE(root.exists(kSysLogPath));
    EXPECT_FALSE(root.exists(kSysLogOldPath));
    log_delete(); // nothing left to delete
    EXPECT_EQ(semctl(logSemaphore(), 0, GETVAL), 1);
}

TEST_F(SystemLog, WriterWaitsForTheSemaphore)
{
    ASSERT_EQ(P_Sem(logSemaphore(), 0), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        log_main("SYS: waited");
        done = true;
    });
    // Time for the writer to reach the semaphore; the missing file shows that it waits before
    // opening the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    EXPECT_FALSE(root.exists(kSysLogPath));
    V_Sem(logSemaphore(), 0);
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(countOf(root.readFile(kSysLogPath)), 1u);
}

TEST_F(SystemLog, UnwritableDirectoryReportsFailure)
{
    // log creates the file but not its directory, so both the open and the create fail.
    std::filesystem::remove_all(root.file("/inilog"));
    EXPECT_EQ(log("SYS: nowhere"), 1);
}
