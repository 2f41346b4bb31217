#pragma once
// Test support for the store's own tests: the firmware's template INI file,
// and an in-process store built by ctlhub's own steps.
#include "apply_pass.h"
#include "ipc_objects.h"
#include "store_owner.h"

#include "ini_text.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace store_test {

// The template INI file generated from the default table at build time.
inline std::string templateIni()
{
    std::ifstream in(buildDir() + "/cfgstore/sys_config.ini", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The INI text with the value of section/key replaced; a failure when the key is not there.
inline std::string withValue(std::string ini, const std::string& section, const std::string& key,
                             const std::string& value)
{
    EXPECT_TRUE(testsupport::setIniValue(ini, section, key, value)) << section << "/" << key;
    return ini;
}

using testsupport::iniValue;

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
