// openDLL: binding the store library by path and name.
#include "store_loader.h"

#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// Returns what open printed on stdout and hands its result back through handle, so a test can
// check both from one call.
std::string captured(void* (*open)(const char*), const char* path, void** handle)
{
    ::testing::internal::CaptureStdout();
    *handle = open(path);
    // Pushes text still held in the stdio buffer to the redirected output before the capture is
    // read.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

class Loader : public ::testing::Test {
protected:
    // The built library is copied to a device path below the temporary root, so each test decides
    // which library openDLL finds.
    void install(const std::string& built, const std::string& devicePath)
    {
        std::filesystem::copy_file(buildDir() + built, root_.file(devicePath));
    }
    TempDeviceRoot root_;
};

TEST_F(Loader, RefusesALibraryLackingAnEntryPoint)
{
    install("/cfgstore/cfgcore_lacking_entry.so", "/userdisk/cfgcore.so");
    void* handle = nullptr;
    EXPECT_EQ(captured(openDLL, "/userdisk/cfgcore.so", &handle), "dlsym Error \"setSectionDefault\"!!\n");
    EXPECT_EQ(handle, nullptr);
}

TEST_F(Loader, ReportsAMissingLibrary)
{
    void* handle = nullptr;
    EXPECT_EQ(captured(openDLL, "/userdisk/cfgcore.so", &handle), "dlopen Error !!!\n");
    EXPECT_EQ(handle, nullptr);
}

// Only one library is installed, so all three spellings of the path must lead to it. The expected
// text comes from initConfigShareMemory, which returns -1 when the directory segment is missing.
TEST_F(Loader, BindsAllNamesThenFailsToAttachWithoutAStore)
{
    install("/cfgstore/cfgcore.so", "/userdisk/cfgcore.so");
    for (const char* path : {"/userdisk/cfgcore.so", "./cfgcore.so", "cfgcore.so"}) {
        void* handle = nullptr;
        EXPECT_EQ(captured(openDLL, path, &handle),
                  "Failed : initConfigShareMemory shmget error 1\r\ninitConfigShareMemory Error!!\n")
            << path;
        EXPECT_EQ(handle, nullptr);
        // The handle is null after the failed attach, yet the bound pointers stay set, which shows
        // how far openDLL got.
        EXPECT_NE(store::setSectionDefault, nullptr) << "every name was bound before the attach";
    }
    closeDLL(nullptr);
}

} // namespace
