#pragma once
// The microphone's volume in the Windows mixer: the first mixer device whose
// speaker destination has a microphone source line (lacking one, its last
// source line) with a volume control that can be read.
#include <windows.h>

#include <mmsystem.h>

class CMixer {
public:
    CMixer() = default;
    ~CMixer() { Close(); }
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // Searches the mixer devices in turn and keeps the first one with a
    // readable microphone volume open. False when a device could not be
    // opened or described, which ends the search; true otherwise, also when
    // no device has a microphone volume.
    bool Open();
    void Close();
    bool IsOpen() const { return mixer_ != nullptr; }
    // The volume control's value (one channel); false without one.
    bool GetValue(DWORD& value) const;
    bool SetValue(DWORD value);
    DWORD Minimum() const { return minimum_; }
    DWORD Maximum() const { return maximum_; }

private:
    bool FindMicrophoneVolume();

    HMIXER mixer_ = nullptr;
    DWORD controlId_ = 0;
    DWORD minimum_ = 0, maximum_ = 0;
};
