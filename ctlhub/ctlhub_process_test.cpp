// ctlhub as a real process from the build tree, and writers that bind
// cfgcore.so with openDLL as every device program does.
#include "bounded_waits.h"
#include "store_loader.h"
#include "store_test_support.h"

#include "ipc_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace store_test;
using namespace std::chrono_literals;

namespace {

// Starts ctlhub in the device root's /userdisk, its output in the root's ctlhub.log.
pid_t startCtlhub(const TempDeviceRoot& root)
{
    std::string program = buildDir() + "/ctlhub/ctlhub";
    std::string log = root.file("/ctlhub.log");
    std::string cwd = root.file("/userdisk");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(cwd.c_str()) == 0)
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

using testsupport::eventually;
using testsupport::waitExit;

class Ctlhub : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.writeFile("/userdisk/sys_config.ini", templateIni());
        std::filesystem::copy_file(buildDir() + "/cfgstore/cfgcore.so", root_.file("/userdisk/cfgcore.so"));
        // A semaphore set from an earlier test of this namespace would look ready.
        int old = semget(ipc::kStoreSemKey, 0, 0);
        if (old >= 0)
            semctl(old, 0, IPC_RMID);
        hub_ = startCtlhub(root_);
        // Writers wait until the device is up: ctlhub holds the store lock while it boots.
        ASSERT_TRUE(eventually([this] { return log().find("device up") != std::string::npos; }, 10000ms)) << log();
        handle_ = openDLL("/userdisk/cfgcore.so");
        ASSERT_NE(handle_, nullptr) << log();
        processSuccess_ = store::getConfigValue("additional", "processsuccess", 0, nullptr);
        ASSERT_NE(processSuccess_, nullptr);
    }

    void TearDown() override
    {
        if (handle_ != nullptr) {
            store::endConfigShareMemory();
            closeDLL(handle_);
        }
        if (hub_ > 0) {
            kill(hub_, SIGTERM);
            EXPECT_EQ(waitExit(hub_, 5000ms), 0) << log();
        }
    }

    std::string log() { return root_.readFile("/ctlhub.log"); }
    std::string saved(const char* section, const char* key)
    {
        return iniValue(root_.readFile("/inilog/sys_config.ini"), section, key);
    }
    bool applied() { return eventually([this] { return processSuccess_[0] == '1'; }); }
    // ctlhub saves after marking processsuccess; the pass is over once the lock is free.
    bool passComplete()
    {
        return eventually([] {
            if (store::lockConfigSetting() != 0)
                return false;
            store::resetConfigLock();
            return true;
        });
    }

    TempDeviceRoot root_;
    pid_t hub_ = -1;
    void* handle_ = nullptr;
    char* processSuccess_ = nullptr;
};

TEST_F(Ctlhub, AppliesAndSavesATransactionCommittedByAnotherProgram)
{
    pid_t writer = fork();
    if (writer == 0) {
        // A program of its own: binds the library, commits and waits for the apply.
        void* handle = openDLL("/userdisk/cfgcore.so");
        if (handle == nullptr || store::lockConfigSetting() != 0)
            _exit(2);
        char* success = store::getConfigValue("additional", "processsuccess", 0, nullptr);
        std::memcpy(success, "0", 2);
        if (store::setConfigValue("network", "networktype", "2", 0) != 1 ||
            store::setConfigValue("network", "ipaddress", "10.20.30.40", 0) != 1 ||
            store::setConfigValue("system", "hostname", "Back door", 0) != 1 || store::startProcess() != 1)
            _exit(3);
        for (int i = 0; i < 500 && success[0] == '0'; ++i)
            usleep(10000);
        _exit(success[0] == '1' ? 0 : 4);
    }
    EXPECT_EQ(waitExit(writer, 10000ms), 0) << log();
    EXPECT_STREQ(store::getConfigValue("network", "ipaddress", 0, nullptr), "10.20.30.40");
    ASSERT_TRUE(passComplete()) << "ctlhub released the lock";
    EXPECT_EQ(saved("network", "ipaddress"), "10.20.30.40");
    EXPECT_EQ(saved("system", "hostname"), "Back door");
}

TEST_F(Ctlhub, CommitWithNothingStagedStillCompletesAPass)
{
    std::memcpy(processSuccess_, "0", 2);
    ASSERT_EQ(store::lockConfigSetting(), 0);
    EXPECT_EQ(store::startProcess(), 1);
    EXPECT_TRUE(applied());
    EXPECT_TRUE(passComplete());
}

TEST_F(Ctlhub, AbortedAndFailedTransactionsChangeNothing)
{
    ASSERT_EQ(store::lockConfigSetting(), 0);
    EXPECT_EQ(store::setConfigValue("system", "contact", "abandoned", 0), 1);
    EXPECT_EQ(store::resetConfigLock(), 0);

    ASSERT_EQ(store::lockConfigSetting(), 0);
    EXPECT_EQ(store::setConfigValue("system", "location", "valid", 0), 1);
    EXPECT_EQ(store::setConfigValue("network", "subnet", "255.0.255.0", 0), -3);
    EXPECT_STREQ(store::getErrorString(-3), "Invalid IP....");
    EXPECT_EQ(store::setConfigValue("system", "contact", "valid", 0), -3);
    EXPECT_EQ(store::startProcess(), -18);

    ASSERT_EQ(store::lockConfigSetting(), 0) << "both released the lock at once";
    std::memcpy(processSuccess_, "0", 2);
    EXPECT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(applied());
    ASSERT_TRUE(passComplete());
    EXPECT_STREQ(store::getConfigValue("system", "contact", 0, nullptr), "");
    EXPECT_STREQ(store::getConfigValue("system", "location", 0, nullptr), "");
    EXPECT_EQ(saved("system", "location"), "");
}

TEST_F(Ctlhub, KilledWriterDoesNotWedgeTheStore)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        void* handle = openDLL("/userdisk/cfgcore.so");
        if (handle == nullptr || store::lockConfigSetting() != 0 ||
            store::setConfigValue("system", "contact", "ghost", 0) != 1)
            _exit(2);
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(store::lockConfigSetting(), 1) << "held by the writer";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);

    ASSERT_TRUE(eventually([] { return store::lockConfigSetting() == 0; }, 10000ms)) << log();
    tag_IniElement* contact = store::getConfigValueExist("system", "contact");
    EXPECT_EQ(contact->flags & row_flag::kPending, 0) << "the dead writer's value is gone";
    std::memcpy(processSuccess_, "0", 2);
    EXPECT_EQ(store::setConfigValue("system", "location", "after", 0), 1);
    EXPECT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(applied());
    ASSERT_TRUE(passComplete());
    EXPECT_STREQ(contact->value, "");
    EXPECT_EQ(saved("system", "contact"), "");
    EXPECT_EQ(saved("system", "location"), "after");
    EXPECT_NE(log().find("released"), std::string::npos) << log();
    close(ready[0]);
    close(ready[1]);
}

TEST(CtlhubStartup, ExitsWhenTheStoreCannotBeBuilt)
{
    TempDeviceRoot root;  // neither a live file nor a template
    pid_t hub = startCtlhub(root);
    EXPECT_EQ(waitExit(hub, 10000ms), 1);
    EXPECT_NE(root.readFile("/ctlhub.log").find("cannot"), std::string::npos);
}

} // namespace
