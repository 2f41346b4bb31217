/*
 * Turns INI text into section and key items, checks a file for damage and replaces files as a
 * whole. forEachLine cuts each line at its end, has parseLine classify it and passes the sections
 * and keys to a callback. findDamage runs that path over a file and, when the versions agree, over
 * its template, then compares the two sets of items. readConfigVersion scans a file on its own,
 * without parseLine's rules. saveRows and copyFile build the full content in memory and leave the
 * disk work to replaceFile.
 */
#include "ini_file.h"

#include "transfer_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace ini {
namespace {

constexpr int kFileMode = 0600; // the file holds passwords
constexpr size_t kVersionMax = 15;
constexpr char kVersionKey[] = "configfileversion";

// The unsigned parameter keeps bytes from 0x80 up, such as UTF-8 text, out of the range below
// 0x20. A tab (0x09) does count as a control character.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A rename changes the directory, which the fsync of the file itself does not cover. Failure is
// ignored here because the new file is already in place.
void syncDirectoryOf(const std::string& path)
{
    // dirname may write into its argument, so it gets a terminated copy instead of the caller's
    // string.
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    int fd = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes data to scratch, syncs it and renames it over live.
bool replaceFile(const std::string& data, const std::string& scratch, const std::string& live)
{
    int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        std::fprintf(stderr, "ini: cannot create %s: %s\n", scratch.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when the write
    // or the sync has failed.
    ok = close(fd) == 0 && ok;
    // rename replaces live in one step only within one file system, so scratch and live have to be
    // on the same one.
    if (ok && rename(scratch.c_str(), live.c_str()) == 0) {
        syncDirectoryOf(live);
        return true;
    }
    std::fprintf(stderr, "ini: cannot write %s: %s\n", live.c_str(), std::strerror(errno));
    unlink(scratch.c_str());
    return false;
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

} // namespace

void writeSectionLine(std::string& out, std::string_view name)
{
    out += '[';
    out += name;
    out += "]\n";
}

void writeKeyLine(std::string& out, std::string_view name, std::string_view value)
{
    out += name;
    out += '=';
    out += value;
    out += '\n';
}

// Every early return for a problem leaves kind at kNone, which is how callers tell a refused line
// from an item.
Line parseLine(std::string_view text, const char** problem)
{
    Line line;
    *problem = nullptr;
    for (unsigned char c : text) {
        if (isControl(c)) {
            *problem = "control character";
            return line;
        }
    }
    // The "=" is looked for before the brackets, so "[a]=b" is a key named "[a]" and not a
    // section.
    size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
        if (eq == 0) {
            *problem = "key without a name";
            return line;
        }
        line.kind = Line::kKey;
        line.name = std::string(text.substr(0, std::min(eq, kIniNameMax)));
        line.value = std::string(text.substr(eq + 1, kIniValueMax));
        return line;
    }
    // Three characters is the shortest section line, so "[]" is refused. "[ab]" has size 4 and
    // yields the 2 characters from index 1.
    if (text.size() >= 3 && text.front() == '[' && text.back() == ']') {
        line.kind = Line::kSection;
        line.name = std::string(text.substr(1, std::min(text.size() - 2, kIniNameMax)));
        return line;
    }
    if (!text.empty())
        *problem = text.find('[') != std::string_view::npos ? "malformed section line" : "neither section nor key";
    return line;
}

bool forEachLine(const std::string& path, size_t maxLine, const std::function<void(const Line&)>& onLine,
                 const std::function<void(int number, const char* problem)>& onRefused)
{
    FilePtr file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        return false;
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int number = 0;
    while ((length = getline(&buffer, &capacity, file.get())) >= 0) {
        ++number;
        // The view takes getline's length rather than stopping at a NUL, so a NUL inside the line
        // reaches parseLine and is refused as a control character.
        std::string_view text(buffer, size_t(length));
        // The first "\n" and the first "\r" end the line.
        text = text.substr(0, text.find('\n'));
        // When nothing is found, find gives npos and substr keeps the whole text; "a=1\r\n"
        // becomes "a=1".
        text = text.substr(0, text.find('\r'));
        const char* problem = nullptr;
        Line line;
        if (text.size() > maxLine)
            problem = "line too long";
        else
            line = parseLine(text, &problem);
        if (problem != nullptr) {
            std::fprintf(stderr, "ini: %s line %d refused: %s\n", path.c_str(), number, problem);
            if (onRefused)
                onRefused(number, problem);
        }
        if (line.kind != Line::kNone)
            onLine(line);
    }
    // getline allocates this buffer and enlarges it as needed, so one free after the loop covers
    // all lines.
    std::free(buffer);
    return true;
}

// Needs the lines in file order, since a key is judged by the last section line seen. In [a] [b]
// [a] x=1 [c], the second [a] and x=1 give false and [c] gives true again. Keys ahead of the first
// section are taken.
bool FirstCopyOfEachSection::take(const Line& line)
{
    if (line.kind == Line::kSection)
        inRepeat_ = !seen_.insert(line.name).second;
    return !inRepeat_;
}

std::string findDamage(const std::string& path, const std::string& templatePath)
{
    std::string damage;
    std::set<std::string> items; // "[section]" and "[section]key"
    std::string section;
    // Both passes share the section variable by reference: a section line sets it, and the keys
    // after it are stored under that name.
    auto collect = [&](std::set<std::string>& into) {
        return [&into, &section](const Line& line) {
            if (line.kind == Line::kSection)
                section = line.name;
            into.insert("[" + section + "]" + (line.kind == Line::kKey ? line.name : std::string()));
        };
    };
    std::string repeated;
    FirstCopyOfEachSection firstCopies;
    auto collectFile = collect(items);
    bool opened = forEachLine(
        path, kMaxStoreLine,
        [&](const Line& line) {
            // take comes first in the condition because it must see every line to keep its state;
            // only the first repeated name is kept for the report.
            if (!firstCopies.take(line) && line.kind == Line::kSection && repeated.empty())
                repeated = line.name;
            collectFile(line);
        },
        [&](int number, const char* problem) {
            if (damage.empty())
                damage = "line " + std::to_string(number) + " refused (" + problem + ")";
        });
    if (!opened)
        return "cannot be read";
    if (!damage.empty())
        return damage;
    if (!repeated.empty())
        return "repeats section [" + repeated + "]";
    std::string version, templateVersion;
    if (!readConfigVersion(path, version))
        return "has no format version";
    if (!readConfigVersion(templatePath, templateVersion) || version != templateVersion)
        return ""; // another version's rows are the template's business
    std::set<std::string> wanted;
    // Without this, template keys ahead of its first section would be filed under the last section
    // of the checked file.
    section.clear();
    forEachLine(templatePath, kMaxStoreLine, collect(wanted));
    for (const std::string& item : wanted) {
        if (items.count(item) == 0)
            return "lacks " + item;
    }
    return "";
}

bool readConfigVersion(const std::string& path, std::string& version)
{
    FilePtr file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        return false;
    char* buffer = nullptr;
    size_t capacity = 0;
    bool found = false;
    while (!found && getline(&buffer, &capacity, file.get()) >= 0) {
        // Only the beginning of the line is compared, and the - 1 leaves the terminating NUL out
        // of the comparison.
        if (std::strncmp(buffer, kVersionKey, sizeof kVersionKey - 1) != 0)
            continue;
        found = true;
        version.clear();
        const char* eq = std::strchr(buffer, '=');
        // A matching line without "=" still counts as found and gives an empty version.
        for (const char* p = eq != nullptr ? eq + 1 : ""; *p != '\0' && version.size() < kVersionMax; ++p) {
            if (*p != '\n' && *p != '\r')
                version += *p;
        }
    }
    std::free(buffer);
    return found;
}

bool saveRows(const tag_IniElement* first, const tag_IniElement* end, const std::string& scratch,
              const std::string& live)
{
    std::string text;
    for (const tag_IniElement* row = first; row < end; ++row) {
        // strnlen bounds the read to the field, so a name or value that fills it without a NUL
        // does not run into the next field.
        std::string_view name(row->name, strnlen(row->name, sizeof row->name));
        if (row->flags & row_flag::kSection)
            writeSectionLine(text, name);
        else
            writeKeyLine(text, name, std::string_view(row->value, strnlen(row->value, sizeof row->value)));
    }
    return replaceFile(text, scratch, live);
}

bool copyFile(const std::string& src, const std::string& dst)
{
    FilePtr in(std::fopen(src.c_str(), "re"), &std::fclose);
    if (!in)
        return false;
    std::string data;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        data.append(chunk, n);
    // fread returns 0 at the end of the file and on an error alike. Without this check a partly
    // read source would replace dst.
    if (std::ferror(in.get()))
        return false;
    return replaceFile(data, dst + ".new", dst);
}

} // namespace ini
