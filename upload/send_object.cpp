/*
 * Holds one upload job and carries it from the thread that posts it to the worker that delivers
 * it. The posting side fills in kind, phase, times and material, calls StartSend to build the
 * attachment names, and then lets the worker go through the start signal. The worker sits in
 * WaitForJob, fetches its material through ImageRecord or the clip fields, and ends with
 * ReleaseMaterial. A mutex guards the signal flags but not the job fields, so these must be
 * complete before the signal is released.
 */
#include "send_object.h"

#include "sequential_buffer.h"
#include "store_loader.h"
#include "system_log.h"
#include "tick_clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace upload {

char* liveStoreValue(const char* section, const char* key)
{
    // The library's function pointer may still be null; the caller then sees the same null as for
    // a missing key.
    return store::getConfigValue != nullptr ? store::getConfigValue(section, key, 0, nullptr) : nullptr;
}

void keepNameCharacters(char* name)
{
    // Works in place and keeps the length: "../gate 1" becomes ".._gate_1".
    for (char* c = name; *c != '\0'; ++c) {
        bool keep = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '.' ||
            *c == '_' || *c == '-';
        if (!keep)
            *c = '_';
    }
}

} // namespace upload

using namespace upload;

SendObject::SendObject(StoreLookup lookup) : lookup_(lookup) {}

const char* SendObject::Value(const char* section, const char* key) const
{
    const char* value = lookup_ != nullptr ? lookup_(section, key) : nullptr;
    // A missing key reads as an empty string, so callers can compare the result without a null
    // check.
    return value != nullptr ? value : "";
}

void SendObject::BindNameSettings()
{
    // Pointers are kept, not copies, so StartSend reads the text as it stands when a job starts.
    attachDate = Value("alarmbasic", "attachdate");
    enableCustWord = Value("alarmbasic", "enablecustword");
    customerWord = Value("alarmbasic", "customerword");
}

void SendObject::StartSend0() { std::printf("SendObject::StartSend0\n"); }

// Call it after setTick: setTick with 0 seconds sets firstImage to 1, and this puts it back to 0
// so that StartSend names both images.
void SendObject::setStartTick(unsigned tick, timeval t)
{
    imageTime[0] = t;
    imageTick[0] = tick;
    hasStartImage = 1;
    firstImage = 0;
}

void SendObject::setEndTick(unsigned tick, timeval t)
{
    imageTime[1] = t;
    imageTick[1] = tick;
}

void SendObject::setTick(int preSeconds, unsigned tick, timeval t)
{
    imageTime[1] = t;
    imageTick[1] = tick;
    if (preSeconds == 0) {
        hasStartImage = 0;
        firstImage = 1;
        return;
    }
    hasStartImage = 1;
    firstImage = 0;
    // With preSeconds 5 the first image is dated 5 seconds before t, and its tick lies 5 *
    // GetTicksPerSec() before tick.
    imageTime[0] = t;
    imageTime[0].tv_sec -= preSeconds;
    imageTick[0] = tick - unsigned(preSeconds) * GetTicksPerSec();
}

void SendObject::addVideoContent(tag_Alarm_Video_Buffer_Element* element, char* blockArea, tag_AllocTable* table)
{
    // The block range is copied here, so the element must have its first and last block set before
    // this call.
    clipStart = element->firstBlock;
    clipEnd = element->lastBlock;
    clipData = blockArea;
    allocTable = table;
    videoElement = element;
}

void SendObject::addSnapShotContent(void* record) { snapShotContent = record; }

void SendObject::decreaseRefCount(tag_AllocTable* entry)
{
    // The entry's own lock makes the test and the decrement one step; a count of 0 stays 0.
    entry->lock.lock();
    if (entry->refCount > 0)
        entry->refCount = int16_t(entry->refCount - 1);
    entry->lock.unlock();
}

void SendObject::BuildName(int index, const char* base, const char* suffix, const char* eventName)
{
    char name[kNameLength];
    std::snprintf(name, sizeof name, "%s", base);
    if (std::strcmp(attachDate != nullptr ? attachDate : "", "1") == 0) {
        std::tm local{};
        time_t seconds = imageTime[index].tv_sec;
        localtime_r(&seconds, &local);
        char date[64];
        std::snprintf(date, sizeof date, "_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        std::strncat(name, date, sizeof name - std::strlen(name) - 1);
    }
    char* out = fileName[index];
    // Three forms: no suffix gives the base alone, no event gives base and suffix
    // ("video_tri.pes"), and an event gives "snapshot_pre_DI1.jpg", or "snapshot_pre.jpg" when it
    // is empty.
    if (suffix == nullptr) {
        std::snprintf(out, kNameLength, "%s", name);
    } else if (eventName == nullptr) {
        std::snprintf(out, kNameLength, "%s%s", name, suffix);
    } else {
        std::snprintf(out, kNameLength, "%s_%s%s%s.jpg", name, suffix, eventName[0] != '\0' ? "_" : "", eventName);
    }
    keepNameCharacters(out);
}

void SendObject::StartSend(const char* eventName)
{
    busy = 1;
    done = 0;
    const bool custom = std::strcmp(enableCustWord != nullptr ? enableCustWord : "", "1") == 0;
    const char* word = customerWord != nullptr ? customerWord : "";
    const char* event = eventName != nullptr ? eventName : "";
    if (kind == kKindClip) {
        BuildName(1, custom ? word : "video", phase == kPhaseTrigger ? "_tri.pes" : "_post.pes", nullptr);
        return;
    }
    if (kind != kKindTimedSnapshot && kind != kKindAlarmImages)
        return;
    const char* base = custom ? word : "snapshot";
    // firstImage 1 leaves out index 0, so a job without a start image gets one name.
    for (int i = firstImage; i <= 1; ++i) {
        if (phase == kPhaseTrigger)
            BuildName(i, base, i == 0 ? "pre" : "tri", event);
        else if (phase == kPhaseAfter)
            BuildName(i, base, i == 0 ? "tri" : "post", event);
        else if (phase == kPhaseTimed)
            BuildName(i, base, "_seq.jpg", nullptr);
        else
            BuildName(i, base, nullptr, nullptr);
    }
}

void SendObject::ReleaseStartSignal()
{
    std::lock_guard<std::mutex> hold(signalMutex_);
    signalled_ = true;
    signal_.notify_one();
}

void SendObject::WakeForStop()
{
    std::lock_guard<std::mutex> hold(signalMutex_);
    stopping_ = true;
    signal_.notify_one();
}

bool SendObject::WaitForJob(const Thread& owner)
{
    std::unique_lock<std::mutex> hold(signalMutex_);
    // The flag is tested under the mutex, so a signal released before this wait is not lost.
    signal_.wait(hold, [&] { return signalled_ || stopping_ || owner.StopRequested(); });
    if (stopping_ || owner.StopRequested())
        return false;
    signalled_ = false;
    return true;
}

const void* SendObject::ImageRecord(int k) const
{
    if (snapShotContent == nullptr || k < 0 || k > 1)
        return nullptr;
    if (kind == kKindTimedSnapshot)
        return static_cast<const tag_Sequential_Buffer*>(snapShotContent)->snapshot.picture;
    if (kind != kKindAlarmImages)
        return nullptr;
    const auto* slot = static_cast<const tag_Alarm_SnapShot_Buffer*>(snapShotContent);
    // In the trigger phase k itself is the image index, 0 for the pre-alarm picture and 1 for the
    // trigger picture.
    int image = phase == kPhaseAfter ? alarm_snapshot::kAfterImage : k;
    return slot->images[image].picture;
}

bool SendObject::ClipChainIntact(const char* logPrefix) const
{
    if (prealarm::forEachChainBlock(clipData, allocTable, clipStart, clipEnd,
                                    [](int, const uint8_t*, unsigned) { return true; }))
        return true;
    char line[96];
    std::snprintf(line, sizeof line, "%sVideo clip blocks %d to %d do not form a chain", logPrefix, clipStart, clipEnd);
    log_main(line);
    return false;
}

void SendObject::ReleaseMaterial(bool mailChannel)
{
    if (kind == kKindClip && allocTable != nullptr && clipData != nullptr) {
        prealarm::forEachChainBlock(clipData, allocTable, clipStart, clipEnd, [this](int n, const uint8_t*, unsigned) {
            decreaseRefCount(&allocTable[n]);
            return true;
        });
    }
    // The fence keeps the lowered counts ahead of the word cleared below, so whoever sees that
    // word at 0 finds the counts already lowered.
    std::atomic_thread_fence(std::memory_order_release);
    if (kind == kKindClip && videoElement != nullptr) {
        if (mailChannel)
            videoElement->sendByMail = 0;
        else
            videoElement->sendByFtp = 0;
    } else if (kind == kKindTimedSnapshot && snapShotContent != nullptr) {
        static_cast<tag_Sequential_Buffer*>(snapShotContent)->inUse = 0;
    } else if (kind == kKindAlarmImages && snapShotContent != nullptr) {
        auto* slot = static_cast<tag_Alarm_SnapShot_Buffer*>(snapShotContent);
        // Mail and FTP have separate words, so one sender finishing leaves the other's job
        // pending.
        auto& pending = slot->pending[phase == kPhaseAfter ? alarm_snapshot::kAfterPart : alarm_snapshot::kTriggerPart];
        if (mailChannel)
            pending.mail = 0;
        else
            pending.ftp = 0;
    }
    done = 1;
    busy = 0;
}
