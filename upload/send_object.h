#pragma once
// A sender object: one worker thread per record part and channel that waits
// for one job at a time (a clip of the pre-alarm store, a timed snapshot, or
// the images of an alarm snapshot slot), delivers it to the first of two
// servers that takes it, logs the outcome and hands the material back by
// clearing the job's word in shared memory. SendObject holds the job and the
// hand-over; SendMail and SendFTP deliver it.

#include "alarm_records.h"
#include "prealarm_layout.h"
#include "thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/time.h>

namespace upload {

// Reads a live store value (null when the key does not exist). The programs
// use the bound store library; tests give a table of their own.
using StoreLookup = char* (*)(const char* section, const char* key);
char* liveStoreValue(const char* section, const char* key);

// Content kinds and phases.
constexpr uint32_t kKindText = 1;
constexpr uint32_t kKindTimedSnapshot = 2;
constexpr uint32_t kKindClip = 4;
constexpr uint32_t kKindAlarmImages = 8;
constexpr uint16_t kPhaseTrigger = 0;
constexpr uint16_t kPhaseAfter = 1;
constexpr uint16_t kPhaseTimed = 3;

constexpr int kNameLength = 128;

// Characters a name built from settings may keep; every other becomes "_",
// so a name never holds a path separator or a command-line break.
void keepNameCharacters(char* name);

} // namespace upload

class SendObject {
public:
    explicit SendObject(upload::StoreLookup lookup = upload::liveStoreValue);
    SendObject(const SendObject&) = delete;
    SendObject& operator=(const SendObject&) = delete;

    virtual void Initial() = 0;
    virtual void StartSend0();

    void setStartTick(unsigned tick, timeval t);
    void setEndTick(unsigned tick, timeval t);
    void setTick(int preSeconds, unsigned tick, timeval t);
    void addVideoContent(tag_Alarm_Video_Buffer_Element* element, char* blockArea, tag_AllocTable* table);
    void addSnapShotContent(void* record);
    static void decreaseRefCount(tag_AllocTable* entry);
    // Marks the object busy and builds the attachment names; eventName may be null.
    void StartSend(const char* eventName);

    timeval imageTime[2] = {};
    unsigned imageTick[2] = {};
    int hasStartImage = 0;
    volatile int busy = 0;
    volatile int done = 0;
    uint32_t kind = upload::kKindText;
    uint16_t phase = 0;
    uint16_t firstImage = 0;
    void* snapShotContent = nullptr;
    int clipStart = 0;
    int clipEnd = 0;
    char* clipData = nullptr;
    tag_AllocTable* allocTable = nullptr;
    char fileName[2][upload::kNameLength] = {};
    const char* attachDate = nullptr;
    const char* enableCustWord = nullptr;
    const char* customerWord = nullptr;
    tag_Alarm_Video_Buffer_Element* videoElement = nullptr;

protected:
    ~SendObject() = default;

    // Blocks until a job is handed over; false when the thread is asked to stop.
    bool WaitForJob(const Thread& owner);
    void ReleaseStartSignal();
    void WakeForStop();
    void BindNameSettings();
    const char* Value(const char* section, const char* key) const;

    // The chip JPEG record of image k of the job (k 0 or 1), or null.
    const void* ImageRecord(int k) const;
    // False (after a log line with prefix) when the clip's block chain is broken.
    bool ClipChainIntact(const char* logPrefix) const;
    // Gives the job's material back: lowers the clip's counts and clears this
    // channel's pending word (mail or FTP), then marks the job done.
    void ReleaseMaterial(bool mailChannel);

    upload::StoreLookup lookup_;

private:
    void BuildName(int index, const char* base, const char* suffix, const char* eventName);

    std::mutex signalMutex_;
    std::condition_variable signal_;
    bool signalled_ = false;
    bool stopping_ = false;
};
