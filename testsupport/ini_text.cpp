/*
 * Reads or replaces one value in INI text held in a string. Both functions locate the key's line
 * through keyLine and work only up to its line feed, leaving all other text as it was.
 */
#include "ini_text.h"

namespace testsupport {
namespace {

// Where the line "key=..." of section starts, or npos.
size_t keyLine(const std::string& ini, const std::string& section, const std::string& key)
{
    size_t at = ini.rfind("[" + section + "]\n", 0) == 0 ? 0 : ini.find("\n[" + section + "]\n");
    if (at == std::string::npos)
        return std::string::npos;
    size_t next = ini.find("\n[", at + 1);
    // The leading line feed makes the key match whole: port= is not found inside a line
    // rtsp_port=554.
    size_t line = ini.find("\n" + key + "=", at);
    if (line == std::string::npos || (next != std::string::npos && line > next))
        return std::string::npos;
    return line + 1;
}

} // namespace

std::string iniValue(const std::string& ini, const std::string& section, const std::string& key)
{
    size_t line = keyLine(ini, section, key);
    if (line == std::string::npos)
        return "<missing>";
    size_t begin = line + key.size() + 1;
    // On a last line without a line feed the count is still larger than what remains, and substr
    // stops at the end.
    return ini.substr(begin, ini.find('\n', begin) - begin);
}

bool setIniValue(std::string& ini, const std::string& section, const std::string& key, const std::string& value)
{
    size_t line = keyLine(ini, section, key);
    if (line == std::string::npos)
        return false;
    size_t end = ini.find('\n', line);
    ini.replace(line, end == std::string::npos ? std::string::npos : end - line, key + "=" + value);
    return true;
}

} // namespace testsupport
