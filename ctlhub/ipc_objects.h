#pragma once
#include "shm_directory.h"

struct tag_SNMP_Trap_Buffer;

// ctlhub creates every System V object of the device at boot, before any other
// program starts. Existing objects (ctlhub started again) are reused: segments
// are zero-filled and rebuilt, semaphores set back to their initial values.
namespace hub {

// Semaphore set 1201: the store lock a writer takes for its transaction, and
// the commit signal it raises for ctlhub.
namespace store_sem {
constexpr int kLock = 0;
constexpr int kCommitSignal = 1;
} // namespace store_sem

struct HubIpc {
    tag_ShmMutex* directory = nullptr;
    int storeSemId = -1;                       // 1201: store lock and commit signal
    int sysLogSemId = -1;                      // 1304
    int codecLockSemId = -1;                   // 1299
    int snapshotSemId = -1;                    // 1306
    int trapSemId = -1;                        // 1310
    tag_SNMP_Trap_Buffer* trapSlots = nullptr; // 1247
    void* scheduleMap = nullptr;               // 1237
};
HubIpc& hubIpc();

// The directory, the configuration segment (from the INI file) and every other
// segment with its initial contents; semaphore set 1303 right after the
// motion-mask block. 1, or -1 when any step fails.
int initShareMem();
// Every other semaphore set with its initial values. 0, or -1.
int initSem();

} // namespace hub
