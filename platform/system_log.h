#pragma once

// The shared system log /inilog/syslog.dat: a big-endian record count (0 to 999)
// and 1000 records of 160 bytes. A record is "<ctime> message", a NUL and dots;
// records not yet written are all dots. The 1000th record moves the file to
// /inilog/syslog.dat.1 and the next one starts a fresh file. Semaphore set 1304
// serialises every writer of both files in all programs.

constexpr int kSysLogRecords = 1000;
constexpr int kSysLogRecordSize = 160;
constexpr int kSysLogHeaderSize = 4;
constexpr int kSysLogFileSize = kSysLogHeaderSize + kSysLogRecords * kSysLogRecordSize;
constexpr char kSysLogPath[] = "/inilog/syslog.dat"; // a device path
constexpr char kSysLogOldPath[] = "/inilog/syslog.dat.1";

// Writes one record under the log semaphore. Callers start the message with
// their subsystem prefix ("SYS: ", "ERR: ").
void log_main(const char* message);
// Writes one record without the semaphore, for a caller that holds it.
// 0, or 1 when the file can neither be opened nor created.
int log(const char* message);
// Deletes both log files under the log semaphore.
void log_delete();
