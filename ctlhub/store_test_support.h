#pragma once
// Test support: a device root holding the firmware's template INI file (and
// the store library), and an in-process store built by ctlhub's own steps.
#include "apply_pass.h"
#include "ipc_objects.h"
#include "store_owner.h"

#include "temp_device_root.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace store_test {

inline std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The template INI file generated from the default table at build time.
inline std::string templateIni() { return readHostFile(buildDir() + "/cfgstore/sys_config.ini"); }

// Replaces the value of the first line "key=..." after the line "[section]".
inline std::string withValue(std::string ini, const std::string& section, const std::string& key,
                             const std::string& value)
{
    size_t at = ini.find("[" + section + "]\n");
    at = ini.find("\n" + key + "=", at);
    size_t end = ini.find('\n', at + 1);
    return ini.replace(at + 1, end - at - 1, key + "=" + value);
}

// The value of key in section of an INI text, or "<missing>".
inline std::string iniValue(const std::string& ini, const std::string& section, const std::string& key)
{
    size_t at = ini.find("[" + section + "]\n");
    if (at == std::string::npos)
        return "<missing>";
    size_t next = ini.find("\n[", at + 1);
    size_t line = ini.find("\n" + key + "=", at);
    if (line == std::string::npos || (next != std::string::npos && line > next))
        return "<missing>";
    size_t begin = line + key.size() + 2;
    return ini.substr(begin, ini.find('\n', begin) - begin);
}

// ctlhub's start-up up to the apply loop, in this process. True when every
// creation step succeeded.
inline bool bootStore()
{
    hub::CheckConfigFile();
    if (hub::initShareMem() != 1)
        return false;
    hub::SetConfigFile();
    hub::FixConfig();
    hub::SetConfigOperation();
    if (hub::initSem() != 0)
        return false;
    hub::logConfigFileReports();
    return true;
}

} // namespace store_test
