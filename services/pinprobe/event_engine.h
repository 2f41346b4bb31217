#pragma once
// The engine's poll: consumes the raised alarm flags of section event, and for
// each one that its alarm settings enable and its schedule allows (and that
// did not fire within alarmbasic/delaysec), queues a trap, an HTTP event, an
// alarm snapshot request and an alarm video request as configured, and closes
// the relays the alarm's settings name. It also publishes the camera's signal
// (event/video01status) and the I/O status block.
#include "alarm_areas.h"

#include <ctime>
#include <map>
#include <string>

namespace pinprobe {

// Reads a live store value; null when the key does not exist. Flags are
// consumed by writing '0' through the returned pointer.
using StoreLookup = char* (*)(const char* section, const char* key);

struct AlarmSource;

class EventEngine {
public:
    EventEngine(const alarm_requests::AlarmAreas& areas, StoreLookup lookup) : areas_(areas), lookup_(lookup) {}

    // One pass at tick now (ticksPerSecond per second) and local time.
    void poll(unsigned now, unsigned ticksPerSecond, const std::tm& local);

private:
    void raise(const AlarmSource& source, unsigned now, unsigned ticksPerSecond, const std::tm& local);
    bool scheduled(uint16_t mask, const std::tm& local) const;
    std::string value(const char* section, const char* key) const;
    bool isOn(const char* section, const char* key) const { return value(section, key) == "1"; }
    void publishVideoSignal();
    void publishIo();
    void closeRelays(const char* flag);

    const alarm_requests::AlarmAreas& areas_;
    StoreLookup lookup_;
    std::map<std::string, unsigned> lastAlarm_; // by flag: tick of its last alarm
};

} // namespace pinprobe
