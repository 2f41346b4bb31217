#pragma once
#include "shm_directory.h"
#include "store_rows.h"

// ctlhub as owner of the configuration store: it builds the configuration
// segment from the built-in sections and the INI file, installs or migrates
// that file against the firmware's template, and writes it back. ctlhub does
// not load cfgcore: these are its own functions on the same rows, without
// validation or transactions.
namespace hub {

// The live rows as ctlhub built them.
StoreRows& store();

// Format versions found at boot: old = the live file's, new = the template's.
struct ConfigVersions {
    int oldVersion = 0;
    int newVersion = 0;
};
ConfigVersions& configVersions();

// Installs the live INI file from the template, or moves the live file to the
// scratch path and installs the template when their versions differ. A live
// file that fails its checks (ini::findDamage) is replaced by the last good
// copy, or else moved to the scratch path like a previous version's; either is
// reported in the system log.
void CheckConfigFile();
// Writes the reports of the INI steps made before the system log could be
// used (before initSem); later reports go to the log at once.
void logConfigFileReports();
// Sizes, creates and fills segment 1201 from the live file and records it in
// the directory slot. 0, or -1 when the file is missing or holds no row, or the
// segment cannot be had.
int initConfigShareMem(tag_ShmMutex* directory, int slot);
// Carries the writable values of the previous file (scratch path) over, then saves.
void SetConfigFile();
// Migrates video/codectype from old versions; saves when the versions differ.
void FixConfig();
// Copies the access bytes of the default table into the live rows.
void SetConfigOperation();
// Writes the persistent rows to the live file (not while factorydefault is "1")
// and keeps a copy as the last good file. A failure is reported in the system log.
enum class SaveResult { kSaved, kSkipped, kFailed };
SaveResult SaveIniFileFromMemory();
// Sets a live value and saves the file.
void ConfigWriteAndSave(const char* section, const char* key, const char* value);

// Writes a live value in place (a flag, or a value ctlhub owns), without saving.
void setLiveValue(const char* section, const char* key, const char* value);
// Drops a key's staged value: the live value stays, both marks go.
void discardStaged(tag_IniElement* row);

// Lookups on the live rows. getIniElement with an empty key gives the section row.
tag_IniElement* getIniElement(const char* section, const char* key);
// Without a buffer: the live value's address, or fallback. With a buffer (of a
// value's width): copies the live value, fallback or "" into it and returns it.
char* getConfigValue(const char* section, const char* key, char* buffer, const char* fallback);
// 1 when the row was pending and its staged value became the live one, -1 otherwise.
int ChangeValue(tag_IniElement* row);
const tag_SystemConfig* getDefaultConfig(const char* section, const char* key);
// printf while extraflag/printmsg is "1".
void my_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace hub
