#pragma once
// The device's fixed System V keys and segment sizes. Every program uses these
// names; the numbers are the device's own and never change.

namespace ipc {

// Shared-memory segments.
constexpr int kShmDirectoryKey = 1200;
constexpr int kShmDirectorySize = 576;
constexpr int kConfigStoreKey = 1201;
constexpr int kPreAlarmStoreKey = 1234;
constexpr int kPreAlarmStoreSize = 9437184;
constexpr int kScheduleMapKey = 1237;
constexpr int kScheduleMapSize = 80640;
constexpr int kSnapshotRingKey = 1238;
constexpr int kSnapshotRingSize = 2401204;
constexpr int kMotionMaskKey = 1239;
constexpr int kMotionMaskSize = 228;
constexpr int kSequentialBufferKey = 1240;
constexpr int kSequentialBufferSize = 400220;
constexpr int kAlarmSnapshotKey = 1241;
constexpr int kAlarmSnapshotSize = 1206720;
constexpr int kAlarmVideoKey = 1242;
constexpr int kAlarmVideoSize = 1340;
constexpr int kTextMailKey = 1245;
constexpr int kTextMailSize = 5660;
constexpr int kIOStatusKey = 1246;
constexpr int kIOStatusSize = 24;
constexpr int kTrapKey = 1247;
constexpr int kTrapSize = 580;
constexpr int kEventServerKey = 1248;
constexpr int kEventServerSize = 2200;
constexpr int kVideoRingKey = 2224; // 2000 + PES stream id 0xE0
constexpr int kVideoRingSize = 3994216;
constexpr int kAudioRingKey = 2192; // 2000 + PES stream id 0xC0
constexpr int kAudioRingSize = 92776;

// Semaphore sets.
constexpr int kStoreSemKey = 1201; // 0: store lock, 1: commit signal
constexpr int kCodecLockSemKey = 1299;
constexpr int kMotionMaskSemKey = 1303;
constexpr int kSysLogSemKey = 1304;
constexpr int kSnapshotRingSemKey = 1306;  // 30
constexpr int kAlarmSnapshotSemKey = 1307; // 5
constexpr int kTextMailSemKey = 1308;      // 5
constexpr int kPreAlarmSemKey = 1309;
constexpr int kTrapSemKey = 1310;        // 5
constexpr int kEventServerSemKey = 1311; // 10
constexpr int kVideoRingSemKey = 3224;   // 30
constexpr int kAudioRingSemKey = 3192;   // 30

// Message queue of PTZ commands.
constexpr int kPtzQueueKey = 1400;

// Mode of every object: the device's programs all run as one user.
constexpr int kObjectMode = 0600;

} // namespace ipc
