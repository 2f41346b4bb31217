// ctlhub as a real process from the build tree, and writers that bind
// cfgcore.so with openDLL as every device program does.
#include "bounded_waits.h"
#include "device_under_test.h"
#include "store_loader.h"

#include "ini_element.h"
#include "store_errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;
using testsupport::waitExit;

namespace {

// Starts ctlhub for each test and keeps a pointer to the live processsuccess value. Tests write
// "0" through it before committing and ctlhub sets it to "1", so a "1" seen afterwards belongs to
// the new pass.
class Ctlhub : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device_.start({"ctlhub"})) << device_.failure();
        processSuccess_ = store::getConfigValue("additional", "processsuccess", 0, nullptr);
        ASSERT_NE(processSuccess_, nullptr);
    }

    // A test also fails if ctlhub does not stop with exit code 0.
    void TearDown() override { EXPECT_EQ(device_.stop("ctlhub"), 0) << log(); }

    std::string log() { return device_.log("ctlhub"); }
    std::string saved(const char* section, const char* key) { return device_.saved(section, key); }
    bool applied() { return device_.waitLive("additional", "processsuccess", "1", 5s); }
    // ctlhub saves after marking processsuccess; the pass is over once the lock is free.
    bool passComplete()
    {
        // Gives the lock straight back after taking it, so the caller can start its own
        // transaction next.
        return eventually([] {
            if (store::lockConfigSetting() != 0)
                return false;
            store::resetConfigLock();
            return true;
        });
    }

    DeviceUnderTest device_;
    char* processSuccess_ = nullptr;
};

TEST_F(Ctlhub, AppliesAndSavesATransactionCommittedByAnotherProgram)
{
    // The child leaves through _exit, so it never runs the parent's test teardown. Its exit code
    // names the failed step: 2 binding or locking, 3 staging or committing, 4 no apply seen in
    // time.
    pid_t writer = fork();
    if (writer == 0) {
        // A program of its own: binds the library, commits and waits for the apply.
        void* handle = openDLL("/userdisk/cfgcore.so");
        if (handle == nullptr || store::lockConfigSetting() != 0)
            _exit(2);
        char* success = store::getConfigValue("additional", "processsuccess", 0, nullptr);
        // Copies the terminator too. Doing this before the commit keeps a "1" from an earlier pass
        // from being taken for this one.
        std::memcpy(success, "0", 2);
        if (store::setConfigValue("network", "networktype", "2", 0) != 1 ||
            store::setConfigValue("network", "ipaddress", "10.20.30.40", 0) != 1 ||
            store::setConfigValue("system", "hostname", "Back door", 0) != 1 || store::startProcess() != 1)
            _exit(3);
        // 500 rounds of 10 ms give about 5 seconds, well inside the 10 seconds the parent waits.
        for (int i = 0; i < 500 && success[0] == '0'; ++i)
            usleep(10000);
        _exit(success[0] == '1' ? 0 : 4);
    }
    EXPECT_EQ(waitExit(writer, 10000ms), 0) << log();
    EXPECT_STREQ(store::getConfigValue("network", "ipaddress", 0, nullptr), "10.20.30.40");
    // The live value may be checked at once, but the saved file only after this, because saving
    // comes after processsuccess is set.
    ASSERT_TRUE(passComplete()) << "ctlhub released the lock";
    EXPECT_EQ(saved("network", "ipaddress"), "10.20.30.40");
    EXPECT_EQ(saved("system", "hostname"), "Back door");
}

TEST_F(Ctlhub, CommitWithNothingStagedStillCompletesAPass)
{
    // Without this reset a leftover "1" would satisfy applied() before the pass had run.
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
    // The mask has a gap in its set bits and is refused. From then on the transaction is failed:
    // the valid contact value below gets the same error, and the commit is rejected.
    EXPECT_EQ(store::setConfigValue("network", "subnet", "255.0.255.0", 0), store_error::kInvalidIP);
    EXPECT_STREQ(store::getErrorString(store_error::kInvalidIP), "Invalid IP....");
    EXPECT_EQ(store::setConfigValue("system", "contact", "valid", 0), store_error::kInvalidIP);
    EXPECT_EQ(store::startProcess(), store_error::kCommitAfterError);

    ASSERT_EQ(store::lockConfigSetting(), 0) << "both released the lock at once";
    std::memcpy(processSuccess_, "0", 2);
    // Commits with nothing newly staged. If the aborted or failed transaction had left values
    // behind, this pass would apply them and the empty checks below would fail.
    EXPECT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(applied());
    ASSERT_TRUE(passComplete());
    EXPECT_STREQ(store::getConfigValue("system", "contact", 0, nullptr), "");
    EXPECT_STREQ(store::getConfigValue("system", "location", 0, nullptr), "");
    EXPECT_EQ(saved("system", "location"), "");
}

TEST_F(Ctlhub, KilledWriterDoesNotWedgeTheStore)
{
    // The writer sends one byte through the pipe once it holds the lock and has staged a value, so
    // the parent does not kill it too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        void* handle = openDLL("/userdisk/cfgcore.so");
        if (handle == nullptr || store::lockConfigSetting() != 0 ||
            store::setConfigValue("system", "contact", "ghost", 0) != 1)
            _exit(2);
        (void)!write(ready[1], "r", 1);
        // Keeps the writer alive, still holding the lock, until the signal arrives.
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(store::lockConfigSetting(), 1) << "held by the writer";
    // SIGKILL cannot be caught, so the writer has no chance to release the lock. The waitpid call
    // then reaps it, leaving no zombie under its process id.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);

    // The successful attempt leaves this process holding the lock, and the staging and commit
    // below rely on that.
    ASSERT_TRUE(eventually([] { return store::lockConfigSetting() == 0; }, 10000ms)) << log();
    tag_IniElement* contact = store::getConfigValueExist("system", "contact");
    EXPECT_EQ(contact->flags & row_flag::kPending, 0) << "the dead writer's value is gone";
    std::memcpy(processSuccess_, "0", 2);
    EXPECT_EQ(store::setConfigValue("system", "location", "after", 0), 1);
    EXPECT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(applied());
    ASSERT_TRUE(passComplete());
    // The same row pointer is read again after the pass, to show that "ghost" was not applied
    // along with the new location.
    EXPECT_STREQ(contact->value, "");
    EXPECT_EQ(saved("system", "contact"), "");
    EXPECT_EQ(saved("system", "location"), "after");
    EXPECT_NE(log().find("released"), std::string::npos) << log();
    close(ready[0]);
    close(ready[1]);
}

// Does not use the fixture, whose set-up requires ctlhub to start successfully.
TEST(CtlhubStartup, ExitsWhenTheStoreCannotBeBuilt)
{
    DeviceUnderTest device;
    ASSERT_EQ(device.failure(), "");
    std::filesystem::remove(device.root.file("/userdisk/sys_config.ini")); // neither a live file nor a template
    ASSERT_TRUE(device.launch("ctlhub"));
    // Start-up has to end with exit code 1 and a logged message, rather than leave a process
    // running without a store.
    EXPECT_EQ(device.waitExit("ctlhub", 10000ms), 1);
    EXPECT_NE(device.log("ctlhub").find("cannot"), std::string::npos);
}

} // namespace
