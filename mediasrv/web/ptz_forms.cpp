// The PTZ command forms (setptzctrl, setpreset, setcuscmd, senddata), the
// driver list and removal, and the PTZ page function.
#include "ptz_forms.h"

#include "plugin_probe.h"
#include "ptz_protocol.h"
#include "store_view.h"

#include "device_root.h"
#include "store_loader.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The lowest slot a driver can be removed from: web_removePTZDriver refuses slots 0 to 2.
constexpr int kFirstUploadSlot = 3;
constexpr int kSlots = 10;
constexpr int kPresets = 25;
constexpr int kForcedStaging = 2;

// A copy in lower case, so form words match in any case: "AddPreset" compares equal to "addpreset"
// in web_setPreset. The cast to unsigned char is needed because tolower is undefined for negative
// char values.
std::string lowered(const char* text)
{
    std::string s = text;
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* var(webs_t wp, const char* name, const char* fallback)
{
    // The cast only fits the kit's char* parameter. A null fallback is allowed here, and reply
    // treats it like an empty return page.
    return websGetRequestVar(wp, name, const_cast<char*>(fallback));
}

// The slot serves the form, or the console is told and nothing is sent.
bool slotServes(int slot, int lowest)
{
    // The lowest slot depends on the form: movement and custom commands need slot 2, while presets
    // and raw data need slot 3. A refused form still gets its normal reply.
    if (slot >= lowest)
        return true;
    std::printf("Not supported driver id:%d\n", slot);
    return false;
}

// Redirect to the return page, or 200 with body.
void reply(webs_t wp, const char* returnPage, const char* body)
{
    // Null and empty both mean that no page was asked for. The name gets a leading slash, so
    // "ptz.asp" redirects to "/ptz.asp", and the return keeps a redirected request from being
    // answered a second time.
    if (returnPage != nullptr && *returnPage) {
        websRedirect(wp, ("/" + std::string(returnPage)).c_str());
        return;
    }
    websResponse(wp, 200, body, nullptr);
    websDone(wp, 200);
}

// A probe of the slot's plug-in for the page function and the function list,
// with the console messages of a failed one. False when it cannot be used.
bool slotModel(int slot, ptz::tag_PtzModelInfo& info)
{
    std::string path = ptzSlotPlugin(slot);
    // A slot without a recorded plug-in fails silently; the messages below are for a probe that
    // was tried.
    if (path.empty())
        return false;
    ProbeResult r = probePlugin(devicePath(path), true, info);
    switch (r.outcome) {
    case ProbeOutcome::Ok:
        return true;
    case ProbeOutcome::NotElf:
    case ProbeOutcome::OpenFailed:
        std::printf("Open So file Error! %s\n", path.c_str());
        break;
    case ProbeOutcome::NoLoadEntry:
        std::printf("Load So func(InitModule) Error!\n");
        break;
    case ProbeOutcome::NoModelEntry:
        std::printf("Load So func(GetModelInfo) Error!\n");
        break;
    case ProbeOutcome::NoUnloadEntry:
        std::printf("Load So func(UnloadModule) Error!\n");
        break;
    // The other outcomes have no fixed wording, so the probe's own detail text is printed.
    default:
        std::printf("PTZ driver %s refused: %s\n", path.c_str(), r.detail.c_str());
        break;
    }
    return false;
}

bool supports(const ptz::tag_PtzModelInfo& info, int id)
{
    // The range test comes first so that an id outside the table never indexes commands. A command
    // counts as supported when the model gives it a non-empty function name.
    return id >= 0 && id < ptz::kModelCommands && info.commands[id].function[0] != '\0';
}

} // namespace

// The fallback is slot 1, which has no plug-in: the function lists then show every command as
// false and the command forms send nothing.
int selectedPtzSlot() { return int(store_view::numberValue("serial", "ptzdriver", 1)); }

std::string ptzSlotPlugin(int slot)
{
    // The range test also keeps the number to two digits, so the key fits its buffer: slot 3 reads
    // "drvfile03" and slot 10 reads "drvfile10".
    if (slot < 2 || slot > kSlots)
        return "";
    char key[16], value[128];
    std::snprintf(key, sizeof key, "drvfile%02d", slot);
    return store_view::copyValue("camctrl", key, value, sizeof value, "");
}

void web_SetPTZCtrl(webs_t wp, char*, char*)
{
    const std::string move = lowered(var(wp, "move", ""));
    const char* returnPage = var(wp, "returnpage", nullptr);
    const int slot = selectedPtzSlot();
    const ptz::PtzCmdNamePair* row = ptz::findCommand(move.c_str());
    // An unknown move word gives a null row: nothing is sent, and the client still gets its reply.
    if (slotServes(slot, 2) && row != nullptr) {
        ptz::tag_PtzCmdRecord record{};
        record.kind = ptz::kTableCommand;
        record.command = row->id;
        // For slot 2 the camera, speed and preset fields stay zero from the initialiser. From slot
        // 3 up they are filled in, and -1 marks a field the form left out: recall=5 alone gives
        // preset 5 and three speeds of -1.
        if (slot >= 3) {
            record.camera = int32_t(store_view::numberValue("serial", "camid", 0));
            record.panSpeed = atoi(var(wp, "speedpan", "-1"));
            record.tiltSpeed = atoi(var(wp, "speedtilt", "-1"));
            record.zoomSpeed = atoi(var(wp, "speedzoom", "-1"));
            record.preset = atoi(var(wp, "recall", "-1"));
        }
        WebSendMsg(ptz::kCommandMessage, &record);
    }
    reply(wp, returnPage, "");
}

void web_setPreset(webs_t wp, char*, char*)
{
    // A missing move means add. Further down, any word other than "addpreset" is taken as a
    // deletion.
    const std::string move = lowered(var(wp, "move", "addpreset"));
    const char* pan = var(wp, "speedpan", "0");
    const char* tilt = var(wp, "speedtilt", "0");
    const char* zoom = var(wp, "speedzoom", "0");
    const int index = atoi(var(wp, "presetindex", "-1"));
    // The viewer names a preset in a variable "addpreset".
    const char* name = var(wp, "name", var(wp, "addpreset", ""));
    const char* returnPage = var(wp, "returnpage", "");
    const int slot = selectedPtzSlot();
    if (slotServes(slot, 3)) {
        const bool add = move == "addpreset";
        // Limits a speed to 1 to 16 for the command record: "0" or text that is no number gives 1,
        // and "40" gives 16. The store keys below receive the text as it came.
        auto speed = [](const char* text) { return std::clamp(atoi(text), 1, 16); };
        ptz::tag_PtzCmdRecord record{};
        record.kind = ptz::kTableCommand;
        record.camera = int32_t(store_view::numberValue("serial", "camid", 0));
        record.panSpeed = speed(pan);
        record.tiltSpeed = speed(tilt);
        record.zoomSpeed = speed(zoom);
        record.command = add ? ptz::kAddPreset : ptz::kDeletePreset;
        record.preset = index;
        // Sent before the store lock is tried, so a busy store costs only the saved preset keys,
        // not the command itself.
        WebSendMsg(ptz::kCommandMessage, &record);

        if (store::lockConfigSetting() != 0) {
            std::printf("Busy.....\n");
        } else {
            char key[32];
            // The four keys of one preset, written together. Index 7 gives presetname07,
            // presetpan07, presettilt07 and presetzoom07; a deletion overwrites them with an empty
            // name and zeros instead of removing the keys.
            const struct {
                const char* prefix;
                const char* value;
            } keys[] = {{"presetname", add ? name : ""},
                        {"presetpan", add ? pan : "0"},
                        {"presettilt", add ? tilt : "0"},
                        {"presetzoom", add ? zoom : "0"}};
            for (const auto& k : keys) {
                std::snprintf(key, sizeof key, "%s%02d", k.prefix, index);
                store::setConfigValue("camctrl", key, k.value, 0);
            }
            // Ends the change begun by lockConfigSetting, so it must be reached after every
            // successful lock.
            store::startProcess();
        }
    }
    reply(wp, returnPage, "");
}

void web_setPtzCustomCmd(webs_t wp, char*, char*)
{
    const char* command = var(wp, "cmdid", "");
    const char* returnPage = var(wp, "returnpage", nullptr);
    // The text is tested before atoi because an empty cmdid would otherwise become command 0.
    if (slotServes(selectedPtzSlot(), 2) && *command) {
        ptz::tag_PtzCmdRecord record{};
        record.kind = ptz::kCustomCommand;
        record.command = atoi(command);
        WebSendMsg(ptz::kCommandMessage, &record);
    }
    reply(wp, returnPage, "");
}

void web_senddata(webs_t wp, char*, char*)
{
    const char* data = var(wp, "data", "");
    const char* returnPage = var(wp, "returnpage", "");
    const char* text = "";
    if (slotServes(selectedPtzSlot(), 3)) {
        size_t length = strlen(data);
        // WebSendMsg cuts a longer text without telling anyone, so the length is checked here,
        // where the client can still be told. When the slot does not serve the form, the body
        // stays empty.
        if (length > 0 && length <= ptz::kMaxTextLength) {
            WebSendMsg(ptz::kTextMessage, data);
            text = "ok\r\n";
        } else {
            text = "data length error\r\n";
        }
    }
    reply(wp, returnPage, text);
}

void web_getPTZFuncList(webs_t wp, char*, char*)
{
    const int slot = selectedPtzSlot();
    // Kept between requests. When no driver is selected it is not read, so data left by an earlier
    // probe cannot show up in the list.
    static ptz::tag_PtzModelInfo info;
    const bool none = slot <= 1;
    // The two cases without a usable driver differ: slot 1 or below lists every keyword as false,
    // while a plug-in that fails its probe gives an empty list.
    if (none || slotModel(slot, info)) {
        for (int i = 0; i < ptz::kCommandRows; ++i) {
            const ptz::PtzCmdNamePair& row = ptz::PtzCmdNameTable[i];
            bool on = !none && supports(info, row.id);
            if (websWrite(wp, "%s=%s\r\n", row.keyword, on ? "true" : "false") < 0)
                break;
        }
    }
    websDone(wp, 200);
}

int getPTZModuleInfo(int, webs_t wp, int, char**)
{
    const int slot = selectedPtzSlot();
    static ptz::tag_PtzModelInfo info;
    // The array is declared before the probe, so the page's script finds ButtonStatus even when
    // the probe fails and no rows follow.
    int result = websWrite(wp, "var ButtonStatus = new Array();\n");
    const bool none = slot <= 1;
    // A failed probe returns the result of the first write, which is not negative, so only a
    // failed write is reported as an error. The request is not finished here because the rest of
    // the page still follows.
    if (result < 0 || (!none && !slotModel(slot, info)))
        return result;
    for (int i = 0; i < ptz::kCommandRows; ++i) {
        const ptz::PtzCmdNamePair& row = ptz::PtzCmdNameTable[i];
        bool on = !none && supports(info, row.id);
        if (websWrite(wp, "ButtonStatus[%d] = new Array('%s', %s);\n", i, row.name, on ? "true" : "false") < 0)
            return -1;
    }
    return 1;
}

void web_removePTZDriver(webs_t wp, char*, char*)
{
    // A missing index becomes 0, which the range test below refuses.
    const int slot = atoi(var(wp, "index", ""));
    const char* returnPage = var(wp, "returnpage", "");
    if (slot < kFirstUploadSlot || slot > kSlots) {
        std::printf("No removable driver slot %d\n", slot);
    } else if (store::lockConfigSetting() != 0) {
        std::printf("Busy.....\n");
    } else {
        char key[16], file[32];
        std::snprintf(key, sizeof key, "drivers%02d", slot);
        // The empty name is what marks the slot as free: chooseSlot in the upload looks at this
        // key alone.
        store::setConfigValue("camctrl", key, "", kForcedStaging);
        std::snprintf(key, sizeof key, "drvfile%02d", slot);
        store::setConfigValue("camctrl", key, "", kForcedStaging);
        // The file name is built from the checked slot number and not from the stored path, so
        // only 03.so to 10.so can be deleted.
        std::snprintf(file, sizeof file, "/inilog/%02d.so", slot);
        unlink(devicePath(file).c_str());
        // When the selected driver is the one removed, the selection falls back to slot 1, so it
        // does not stay on an empty slot. This has to be staged before startProcess.
        if (selectedPtzSlot() == slot)
            store::setConfigValue("serial", "ptzdriver", "1", 0);
        // The call to startProcess is an argument of the print and completes the removal, so the
        // two cannot be dropped together.
        std::printf("PTZ driver slot %d removed: %d\n", slot, store::startProcess());
    }
    reply(wp, returnPage, "");
}

void webRegisterPtzForms()
{
    websFormDefine("uploadptzdriver.cgi", UploadPTZDriver);
    websFormDefine("senddata.cgi", web_senddata);
    websFormDefine("getscheduletime.cgi", web_getScheduleTime);
    websFormDefine("setpreset.cgi", web_setPreset);
    websFormDefine("showschedule.cgi", web_showSchedule);
    websFormDefine("setptzctrl.cgi", web_SetPTZCtrl);
    websFormDefine("setcuscmd.cgi", web_setPtzCustomCmd);
    websFormDefine("removeptzdriver.cgi", web_removePTZDriver);
    websFormDefine("getptzfunclist.cgi", web_getPTZFuncList);
    websAspDefine("getPTZModuleInfo", getPTZModuleInfo);
}
