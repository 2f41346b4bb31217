// The client settings cache over a registry key of the test's own under
// HKEY_CURRENT_USER (run under wine).
#include "registry_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixture that gives each test a clean key named after the process id, so test processes running
// side by side do not share values. Its helpers call the registry API directly, so what CRegistry
// stores is checked without CRegistry's own reading.
class RegistrySettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = "Software\\NuvraTest" + std::to_string(GetCurrentProcessId());
        // Clears what an earlier run with the same process id may have left behind.
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str()); }

    void setString(const std::string& subkey, const std::string& name, const std::string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path_ + "\\" + subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating null, as REG_SZ data should: "2" is stored as two bytes.
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }

    // Returns "<missing>" for a value that is absent or not a string, which keeps it apart from a
    // value that exists but is empty.
    std::string getString(const std::string& subkey, const std::string& name)
    {
        char data[256] = {};
        DWORD size = sizeof data - 1;
        if (RegGetValueA(HKEY_CURRENT_USER, (path_ + "\\" + subkey).c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data,
                         &size) != ERROR_SUCCESS)
            return "<missing>";
        return data;
    }

    std::string path_;
};

TEST_F(RegistrySettings, MissingKeyReadsZeroAndIsCreatedWithEmptyValues)
{
    {
        CRegistry settings(HKEY_CURRENT_USER, path_);
        settings.Load();
        EXPECT_EQ(settings.ReadNumber("clientsetting\\videooption"), 0);
        EXPECT_EQ(settings.ReadNumber("clientsetting\\protocoloption"), 0);
    }
    // The inner scope has ended, so the destructor has already written the values that were merely
    // read.
    EXPECT_EQ(getString("clientsetting", "videooption"), "");
    EXPECT_EQ(getString("clientsetting", "protocoloption"), "");
}

TEST_F(RegistrySettings, ValuesReadAsNumbersWhateverTheCaseOfTheirNames)
{
    setString("ClientSetting", "VideoOption", "2");
    setString("clientsetting", "protocoloption", "abc");
    // Leading digits count and the rest is dropped, so "7x" reads as 7, while "abc" has none and
    // reads as 0.
    setString("clientsetting", "debuglevel", "7x");
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, (path_ + "\\clientsetting").c_str(), 0, KEY_ALL_ACCESS, &key);
    DWORD number = 5;
    RegSetValueExA(key, "dwordvalue", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);

    CRegistry settings(HKEY_CURRENT_USER, path_);
    settings.Load();
    EXPECT_EQ(settings.ReadNumber("clientsetting\\videooption"), 2);
    EXPECT_EQ(settings.ReadNumber("clientsetting\\protocoloption"), 0);
    EXPECT_EQ(settings.ReadNumber("clientsetting\\debuglevel"), 7);
    EXPECT_EQ(settings.ReadNumber("clientsetting\\dwordvalue"), 0); // not a string: skipped
}

TEST_F(RegistrySettings, WrittenNumbersAreSavedAsStrings)
{
    {
        CRegistry settings(HKEY_CURRENT_USER, path_);
        settings.Load();
        settings.WriteNumber("clientsetting\\protocoloption", 3);
        settings.WriteNumber("toplevel", 9);
        EXPECT_TRUE(settings.Save());
        EXPECT_EQ(getString("clientsetting", "protocoloption"), "3");
        // Written after Save, so the check below can pass only if the destructor stores it.
        settings.WriteNumber("clientsetting\\videooption", 1);
    }
    // The destructor writes back too.
    EXPECT_EQ(getString("clientsetting", "videooption"), "1");
    // A name without a backslash belongs to the root key itself.
    EXPECT_EQ(getString("", "toplevel"), "9");
    // A second cache has nothing but the registry to load from, which proves the round trip.
    CRegistry again(HKEY_CURRENT_USER, path_);
    again.Load();
    EXPECT_EQ(again.ReadNumber("toplevel"), 9);
    EXPECT_EQ(again.ReadNumber("clientsetting\\protocoloption"), 3);
}

} // namespace
