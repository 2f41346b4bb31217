#pragma once
#include "ini_element.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

// The INI file of the store: one item a line, "[section]" or "key=value"; the
// value is everything after the first "=". No comments, quoting or escapes, so
// a line holding a control character is refused as a whole: it could only come
// from a damaged file or from a value that smuggles a line break.
namespace ini {

// Device paths: the live file, the firmware's template, and the scratch file
// (each save's write target, and the previous file during a migration).
constexpr char kLivePath[] = "/inilog/sys_config.ini";
constexpr char kTemplatePath[] = "/userdisk/sys_config.ini";
constexpr char kScratchPath[] = "/inilog/temp.ini";
// A copy of the last live file that passed its checks (see findDamage).
constexpr char kGoodCopyPath[] = "/inilog/sys_config.good";

constexpr size_t kMaxStoreLine = 1023;    // lines read into the store
constexpr size_t kMaxCarryOverLine = 255; // lines of the previous file carried over

struct Line {
    enum Kind { kNone, kSection, kKey } kind = kNone;
    std::string name;  // cut to the row's name width
    std::string value; // cut to the row's value width
};

// Classifies one line (its line end already removed). Lines that are neither a
// section nor a key give kNone, and problem says why when the line was not blank.
Line parseLine(std::string_view text, const char** problem);

// Calls onLine for each section and key line of the file, in file order. A line
// longer than maxLine is refused whole (never read as several lines). Refused
// lines are reported on stderr with the file and line number, and to onRefused
// when given. False when the file cannot be opened.
bool forEachLine(const std::string& path, size_t maxLine, const std::function<void(const Line&)>& onLine,
                 const std::function<void(int number, const char* problem)>& onRefused = nullptr);

// Passes over a section that already appeared in the same file, keys and all:
// a file holds each section once, so a repeat can only be damage.
class FirstCopyOfEachSection {
public:
    // False for the line of a repeated section and for its keys.
    bool take(const Line& line);

private:
    std::set<std::string> seen_;
    bool inRepeat_ = false;
};

// Why the file at path cannot be trusted, or "" when it passes the checks: it
// can be read, no line is refused, no section repeats, it has a format
// version, and when that is the template's version it holds every section and
// key of the template.
std::string findDamage(const std::string& path, const std::string& templatePath);

// The value of the first line that begins with "configfileversion" (line ends
// dropped, at most 15 characters); false when the file has no such line or
// cannot be read.
bool readConfigVersion(const std::string& path, std::string& version);

// Writes rows [first, end) to scratch (a section row as "[name]", any other as
// "name=value"), flushes it to the disk and renames it over live, so the live
// file is at every moment either the old or the new one. False, with live
// untouched, when any step fails.
bool saveRows(const tag_IniElement* first, const tag_IniElement* end, const std::string& scratch,
              const std::string& live);

// Copies src to dst through dst + ".new" and a rename. False on any failure.
bool copyFile(const std::string& src, const std::string& dst);

// The two line formats, for every writer of INI text.
void writeSectionLine(std::string& out, std::string_view name);
void writeKeyLine(std::string& out, std::string_view name, std::string_view value);

} // namespace ini
