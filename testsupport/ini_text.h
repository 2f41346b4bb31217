#pragma once
// The text of a device INI file ("[section]" lines, then "key=value" lines):
// one value read or replaced in place.
#include <string>

namespace testsupport {

// The value of key in section, or "<missing>".
std::string iniValue(const std::string& ini, const std::string& section, const std::string& key);

// Replaces the value of key in section; false when the section or the key is not there.
bool setIniValue(std::string& ini, const std::string& section, const std::string& key, const std::string& value);

} // namespace testsupport
