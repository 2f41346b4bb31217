/*
 * Turns raised alarm flags into relay closings and queued requests, driven by a table with one row
 * for each source. poll clears a raised flag and hands its row to raise, which checks the
 * switches, the schedule and the hold-off time before it acts. Relays, trap and HTTP event come
 * first; pictures and the video clip follow only if mail or FTP is wanted. Settings are read
 * through the lookup at the moment of use, so a change counts from the next alarm. lastAlarm_ is
 * the engine's own memory between passes. Each pass ends by publishing the video signal and the
 * I/O states.
 */
#include "event_engine.h"

#include "request_posting.h"

#include "board_node.h"
#include "board_requests.h"
#include "trap_kinds.h"
#include "video_decoder.h"

#include <cstdlib>
#include <sys/time.h>

namespace pinprobe {

using namespace alarm_requests;

// One alarm source: its flag in section event, the settings that enable it and
// say where it goes (null: the source has no such setting), its schedule bits
// and its trap kind.
struct AlarmSource {
    // Also the key under which lastAlarm_ keeps the time of the source's last alarm and by which
    // closeRelays finds its relays.
    const char* flag;
    // Appears in the HTTP query, the mail subject and text, and the snapshot's event name.
    const char* name;
    const char* section;
    const char* enable;  // in section alarm for power and network, else the section's own
    // Both switches must be on: motion window 2 needs motiondetect/enable and winenable02.
    const char* enable2; // a second switch (window, input), or null
    const char* byMail;
    const char* byFtp;
    const char* byHttp;
    // The number read from this setting is the server mask of the HTTP event; 0 sends none.
    const char* servers;
    const char* query;
    uint16_t scheduleMask; // 0: not scheduled
    // 0 means that the source queues no trap.
    int trapKind;
};

namespace {

constexpr uint16_t kDigitalInputs = schedule::kDigitalInputMask;
constexpr uint16_t kMotion = schedule::kMotionMask;
constexpr uint16_t kVideoLoss = schedule::kVideoLossMask;
constexpr int kVideoUnitBytes = 100 * 1024; // alarmbasic/maxrecordsize counts these

} // namespace

namespace {

// Row order is the order in which poll serves flags raised together. The motion windows share a
// schedule bit and a trap kind but have separate flags, so the hold-off of one does not silence
// another. A row without switches and schedule mask is held back by the delay alone.
const AlarmSource kSources[] = {
    {"di01", "DI1", "dialarm", "enable", nullptr, "sendviaemail01", "sendviaftp01", "sendhttpevent01", "eventserver01",
     "customcgicmd01", kDigitalInputs, trap_kind::kDigitalInput1},
    {"di02", "DI2", "dialarm", "enable", nullptr, "sendviaemail02", "sendviaftp02", "sendhttpevent02", "eventserver02",
     "customcgicmd02", kDigitalInputs, trap_kind::kDigitalInput2},
    {"videoloss", "VideoLoss", "videoalarm", "enable", nullptr, "sendviaemail", "sendviaftp", "sendhttpevent",
     "eventserver", "customcgicmd", kVideoLoss, trap_kind::kVideoLoss},
    {"vmd01_01", "Motion1", "motiondetect", "enable", "winenable01", "sendviaemail01", "sendviaftp01",
     "sendhttpevent01", "eventserver01", "customcgicmd01", kMotion, trap_kind::kMotion},
    {"vmd01_02", "Motion2", "motiondetect", "enable", "winenable02", "sendviaemail02", "sendviaftp02",
     "sendhttpevent02", "eventserver02", "customcgicmd02", kMotion, trap_kind::kMotion},
    {"vmd01_03", "Motion3", "motiondetect", "enable", "winenable03", "sendviaemail03", "sendviaftp03",
     "sendhttpevent03", "eventserver03", "customcgicmd03", kMotion, trap_kind::kMotion},
    {"powerfail01", "PowerFail1", "alarm", "enablepowerfail", "triggerpower01", "powerfailsendemail01", nullptr,
     nullptr, nullptr, nullptr, 0, trap_kind::kPowerFail1},
    {"powerfail02", "PowerFail2", "alarm", "enablepowerfail", "triggerpower02", "powerfailsendemail02", nullptr,
     nullptr, nullptr, nullptr, 0, trap_kind::kPowerFail2},
    {"landisconnect", "NetworkFail", "alarm", "enablenetworkfail", "triggernetworkfail01", nullptr, nullptr, nullptr,
     nullptr, nullptr, 0, trap_kind::kNetworkFail},
    {"casesensor01", "CaseOpened", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
     trap_kind::kCaseOpened},
    {"audioloss", "AudioLoss", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// The relays an alarm closes: per flag, the section and its key for relay 1 and 2.
struct RelayKeys {
    const char* flag;
    const char* section;
    const char* relay[2];
};

// The flag text must match a row of kSources. A source with no row here closes no relay.
const RelayKeys kRelayKeys[] = {
    {"di01", "dialarm", {"triggerdo1_01", "triggerdo2_01"}},
    {"di02", "dialarm", {"triggerdo1_02", "triggerdo2_02"}},
    {"videoloss", "videoalarm", {"triggerdo01", "triggerdo02"}},
    {"vmd01_01", "motiondetect", {"triggerdo1_01", "triggerdo2_01"}},
    {"vmd01_02", "motiondetect", {"triggerdo1_02", "triggerdo2_02"}},
    {"vmd01_03", "motiondetect", {"triggerdo1_03", "triggerdo2_03"}},
};

} // namespace

void EventEngine::closeRelays(const char* flag)
{
    static const uint32_t kLines[2] = {board::kRelay1Line, board::kRelay2Line};
    for (const RelayKeys& keys : kRelayKeys) {
        // Making a string of one side compares the characters; two plain pointers would compare
        // addresses.
        if (std::string(keys.flag) != flag)
            continue;
        for (int m = 0; m < 2; ++m) {
            if (!isOn(keys.section, keys.relay[m]))
                continue;
            // The request takes the line by address, so it gets a variable of its own.
            be32 line = kLines[m];
            boardRequest(board::kDigitalIoNode, board::kDioRelayClose, &line);
        }
    }
}

// A null name and a missing key both read as an empty string. isOn then gives false and atoi gives
// 0, so callers need no null checks for absent settings.
std::string EventEngine::value(const char* section, const char* key) const
{
    if (section == nullptr || key == nullptr)
        return "";
    const char* text = lookup_(section, key);
    return text != nullptr ? text : "";
}

bool EventEngine::scheduled(uint16_t mask, const std::tm& local) const
{
    if (mask == 0)
        return true;
    // The map is asked by weekday (0 is Sunday) and minute of the day: Monday 08:00 is day 1,
    // minute 480.
    return (areas_.schedule->at(local.tm_wday, local.tm_hour * 60 + local.tm_min) & mask) != 0;
}

void EventEngine::poll(unsigned now, unsigned ticksPerSecond, const std::tm& local)
{
    for (const AlarmSource& source : kSources) {
        char* flag = lookup_("event", source.flag);
        // Any first character other than '0' counts as raised; a missing or empty value does not.
        if (flag == nullptr || flag[0] == '0' || flag[0] == '\0')
            continue;
        // Clearing comes before the checks in raise, so an alarm they refuse is dropped and does
        // not fire later when the schedule opens. A flag set again while raise is running survives
        // for the next pass.
        flag[0] = '0'; // consumed
        raise(source, now, ticksPerSecond, local);
    }
    publishVideoSignal();
    publishIo();
}

// The checks run from the switches to the hold-off, and the alarm's time is stored only after all
// have passed. A refused alarm therefore never lengthens the hold-off.
void EventEngine::raise(const AlarmSource& source, unsigned now, unsigned ticksPerSecond, const std::tm& local)
{
    if (source.enable != nullptr && !isOn(source.section, source.enable))
        return;
    if (source.enable2 != nullptr && !isOn(source.section, source.enable2))
        return;
    if (!scheduled(source.scheduleMask, local))
        return;
    unsigned delay = unsigned(std::atoi(value("alarmbasic", "delaysec").c_str())) * ticksPerSecond;
    auto last = lastAlarm_.find(source.flag);
    // The unsigned difference stays right when the tick counter wraps: last 4294967291 and now 5
    // give 10. With delaysec missing the delay is 0, and nothing is held back.
    if (last != lastAlarm_.end() && now - last->second < delay)
        return;
    lastAlarm_[source.flag] = now;

    closeRelays(source.flag);

    if (source.trapKind != 0)
        postTrap(areas_, source.trapKind, kTrapValueInteger, 1, "");
    if (source.byHttp != nullptr && isOn(source.section, source.byHttp)) {
        int servers = std::atoi(value(source.section, source.servers).c_str());
        if (servers != 0)
            postHttpEvent(areas_, servers, std::string("event=") + source.name, value(source.section, source.query));
    }

    uint32_t destinations = 0;
    if (source.byMail != nullptr && isOn(source.section, source.byMail))
        destinations |= alarm_snapshot::kByMail;
    if (source.byFtp != nullptr && isOn(source.section, source.byFtp))
        destinations |= alarm_snapshot::kByFtp;
    // Pictures and clip both need somewhere to go. The relays, trap and HTTP event above do not
    // depend on this.
    if (destinations == 0)
        return;

    char when[32];
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local);
    std::string subject = value("system", "hostname") + " Alarm: " + source.name;
    std::string text = std::string(source.name) + " triggered at " + when;
    if (isOn("alarmbasic", "enablecustword"))
        text += "\r\n" + value("alarmbasic", "customerword");

    SnapshotRequest pictures;
    pictures.destinations = destinations;
    pictures.subject = subject;
    pictures.text = text;
    pictures.eventName = source.name;
    if (isOn("alarmbasic", "enablebefore")) {
        pictures.preAlarm = true;
        // With now at 2000, 100 ticks per second and beforesec at 5, the wanted picture is the one
        // at tick 1500.
        pictures.preAlarmTick = now - unsigned(std::atoi(value("alarmbasic", "beforesec").c_str())) * ticksPerSecond;
    }
    if (isOn("alarmbasic", "enableafter")) {
        pictures.after = true;
        pictures.afterTick = now + unsigned(std::atoi(value("alarmbasic", "aftersec").c_str())) * ticksPerSecond;
    }
    postSnapshot(areas_, pictures);

    if (std::atoi(value("alarmbasic", "sendvideo").c_str()) == 0)
        return;
    // maxrecordsize is the clip's size in units; prerecordsize the percent of it before the alarm.
    int total = std::atoi(value("alarmbasic", "maxrecordsize").c_str()) * kVideoUnitBytes;
    int percentBefore = std::atoi(value("alarmbasic", "prerecordsize").c_str());
    VideoRequest clip;
    clip.destinations = destinations;
    // A unit is 102400 bytes, a multiple of 100, so dividing first loses nothing and keeps the
    // intermediate product small.
    clip.preAlarmBytes = total / 100 * percentBefore;
    // Taking the remainder makes the two parts add up to the total at any percentage.
    clip.afterBytes = total - clip.preAlarmBytes;
    clip.alarmTick = now;
    timeval start{};
    gettimeofday(&start, nullptr);
    clip.startSeconds = uint32_t(start.tv_sec);
    clip.startMicroseconds = uint32_t(start.tv_usec);
    clip.subject = subject;
    clip.text = text;
    postVideoRequest(areas_, clip);
}

// The camera's signal is the video decoder's sync; an unreadable decoder
// leaves the flag as it stands.
void EventEngine::publishVideoSignal()
{
    char* status = lookup_("event", "video01status");
    int sync = 0;
    // The decoder is asked only if the key exists, and its answer is used only if the call reports
    // success.
    if (status != nullptr && adv7180_get_video_sync(&sync) == 0)
        status[0] = sync ? '1' : '0';
}

void EventEngine::publishIo()
{
    IoState state;
    const char* inputs[] = {"di01status", "di02status"};
    const char* outputs[] = {"do01status", "do02status"};
    const char* power[] = {"power01status", "power02status"};
    for (int i = 0; i < 2; ++i) {
        // Only the exact value "1" counts as on, so a missing key is published as off.
        state.digitalInput[i] = isOn("event", inputs[i]);
        state.digitalOutput[i] = isOn("event", outputs[i]);
        state.powerInput[i] = isOn("event", power[i]);
    }
    publishIoStatus(areas_, state);
}

} // namespace pinprobe
