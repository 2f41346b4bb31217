#pragma once
// Test support: a device root prepared as for a PC run (template, store
// library, board images, stand-ins, pinprobe from the build tree), ctlhub from
// the build tree running in it, and the test bound to its store as a writer.
#include "store_test_support.h"

#include "bounded_waits.h"

#include "ipc_layout.h"
#include "snmp_trap_buffer.h"
#include "store_loader.h"
#include "sysv_ipc.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace device_test {

using namespace std::chrono_literals;
using Setting = std::array<const char*, 3>;  // section, key, value

using testsupport::eventually;
using testsupport::runHostProgram;
using testsupport::waitExit;

// Every System V object of the device in this namespace, so ctlhub starts afresh.
inline void removeDeviceIpc()
{
    for (int key : {ipc::kShmDirectoryKey, ipc::kConfigStoreKey, ipc::kPreAlarmStoreKey, ipc::kScheduleMapKey,
                    ipc::kSnapshotRingKey, ipc::kMotionMaskKey, ipc::kSequentialBufferKey, ipc::kAlarmSnapshotKey,
                    ipc::kAlarmVideoKey, ipc::kTextMailKey, ipc::kIOStatusKey, ipc::kTrapKey, ipc::kEventServerKey,
                    ipc::kVideoRingKey, ipc::kAudioRingKey}) {
        int id = shmget(key, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    for (int key : {ipc::kStoreSemKey, ipc::kCodecLockSemKey, ipc::kMotionMaskSemKey, ipc::kSysLogSemKey,
                    ipc::kSnapshotRingSemKey, ipc::kAlarmSnapshotSemKey, ipc::kTextMailSemKey, ipc::kPreAlarmSemKey,
                    ipc::kTrapSemKey, ipc::kEventServerSemKey, ipc::kVideoRingSemKey, ipc::kAudioRingSemKey}) {
        int id = semget(key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
}

class HubDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(runHostProgram({"/bin/bash", sourceDir() + "/tools/prepare-device-root", buildDir(), root_.path()}), 0);
        for (const char* program : {"/userdisk/discoverd", "/userdisk/devupnp", "/userdisk/snmpcfg"}) {
            if (realPrograms().count(program) == 0) {
                ASSERT_EQ(runHostProgram({"/usr/bin/install", "-m", "0755", sourceDir() + "/tools/standins/log-args",
                                          root_.file(program)}),
                          0);
            }
        }
        prepareRoot();
        startHub();
    }

    void TearDown() override
    {
        stopHub();
        removeDeviceIpc();
    }

    // A test's own changes to the root before ctlhub starts.
    virtual void prepareRoot() {}
    // The daemons ctlhub starts that run for real here; the others stay the
    // logging stand-ins, so ctlhub's own steps show in the stand-in log.
    virtual std::set<std::string> realPrograms() const { return {}; }

    void startHub()
    {
        removeDeviceIpc();
        std::string program = buildDir() + "/ctlhub/ctlhub";
        std::string log = root_.file("/var/log/ctlhub.log");
        std::string cwd = root_.file("/userdisk");
        const size_t logStart = hubLog().size();
        hub_ = fork();
        if (hub_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (chdir(cwd.c_str()) == 0)
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(eventually([&] { return hubLog().find("device up", logStart) != std::string::npos; }, 20000ms))
            << hubLog();
        handle_ = openDLL("/userdisk/cfgcore.so");
        ASSERT_NE(handle_, nullptr) << hubLog();
        processSuccess_ = store::getConfigValue("additional", "processsuccess", 0, nullptr);
        int trapId = OpenShm(ipc::kTrapKey, ipc::kTrapSize);
        ASSERT_GE(trapId, 0);
        traps_ = static_cast<tag_SNMP_Trap_Buffer*>(GetShmBuffer(trapId));
    }

    // ctlhub ends on TERM (on a PC) and ends what it started.
    void stopHub()
    {
        if (handle_ != nullptr) {
            store::endConfigShareMemory();
            closeDLL(handle_);
            handle_ = nullptr;
        }
        if (traps_ != nullptr) {
            RemoveShm(traps_);
            traps_ = nullptr;
        }
        if (hub_ > 0) {
            kill(hub_, SIGTERM);
            EXPECT_EQ(waitExit(hub_, 10000ms), 0) << hubLog();
            hub_ = -1;
        }
    }

    // One transaction; true once ctlhub has applied it and released the lock.
    bool commit(const std::vector<Setting>& settings, std::chrono::milliseconds timeout = 10000ms)
    {
        if (handle_ == nullptr || !eventually([] { return store::lockConfigSetting() == 0; }, timeout))
            return false;
        for (const Setting& s : settings) {
            int result = store::setConfigValue(s[0], s[1], s[2], 0);
            if (result != 1) {
                ADD_FAILURE() << s[0] << "/" << s[1] << "=" << s[2] << ": " << result;
                store::resetConfigLock();
                return false;
            }
        }
        std::memcpy(processSuccess_, "0", 2);
        if (store::startProcess() != 1)
            return false;
        return eventually([this] { return processSuccess_[0] == '1'; }, timeout) && lockFree(timeout);
    }

    static bool lockFree(std::chrono::milliseconds timeout = 10000ms)
    {
        return eventually([] {
            if (store::lockConfigSetting() != 0)
                return false;
            store::resetConfigLock();
            return true;
        }, timeout);
    }

    const char* live(const char* section, const char* key) { return store::getConfigValue(section, key, 0, nullptr); }
    std::string saved(const char* section, const char* key)
    {
        return store_test::iniValue(root_.readFile("/inilog/sys_config.ini"), section, key);
    }
    std::string hubLog() { return root_.readFile("/var/log/ctlhub.log"); }
    std::string standinLog() { return root_.readFile("/var/log/standins.log"); }
    bool inStandinLog(const std::string& argvLine) { return standinLog().find(argvLine + "\n") != std::string::npos; }
    // Programs started in the background log a little later.
    bool ran(const std::string& argvLine)
    {
        return eventually([&] { return inStandinLog(argvLine); }, 10000ms);
    }
    void clearStandinLog() { root_.writeFile("/var/log/standins.log", ""); }

    // The queued trap of that kind, or null.
    const tag_SNMP_Trap_Buffer* queuedTrap(int kind)
    {
        for (int k = 0; k < kTrapSlots; ++k) {
            if (traps_[k].state == kTrapSlotQueued && traps_[k].trapKind == kind)
                return &traps_[k];
        }
        return nullptr;
    }
    void freeTrapSlots()
    {
        for (int k = 0; k < kTrapSlots; ++k)
            traps_[k].state = kTrapSlotFree;
    }

    TempDeviceRoot root_;
    pid_t hub_ = -1;
    void* handle_ = nullptr;
    char* processSuccess_ = nullptr;
    tag_SNMP_Trap_Buffer* traps_ = nullptr;
};

} // namespace device_test
