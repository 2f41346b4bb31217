// Page functions that read more than a value: the system log and the
// navigation tree of the configuration pages.
#include "page_output.h"
#include "system_log_records.h"

#include "ipc_layout.h"
#include "semaphore.h"

#include <cstring>

namespace page {

namespace {

int getSystemLog(int, webs_t wp, int, char**)
{
    // Opened on first use and kept: every log writer takes the same set.
    static Semaphore* logLock = nullptr;
    // A failed open leaves the pointer null, so the next request tries again instead of failing
    // for good.
    if (!logLock)
        logLock = Semaphore::createNew(Semaphore::kOpener, ipc::kSysLogSemKey, 1);
    if (!logLock)
        return -1;
    logLock->P(0);
    // The records are copied out under the lock and written only after it is released, so a slow
    // client does not hold up the log writers.
    std::vector<std::string> records = systemLogRecords();
    logLock->V(0);
    std::string out;
    for (const std::string& record : records)
        out += htmlText(record) + "\n";
    return write(wp, out);
}

// One row of the menu. A folder's url is empty and is not written out.
struct TreeEntry {
    int depth; // 0 a document of the main menu, 1 a folder or its document, 2 inside Event Alarm
    // A folder may stand at depth 0 or 1 only: its own variable is taken from parents[depth + 1],
    // and parents has three entries.
    bool folder;
    const char* label;
    const char* url;
};

// Order matters, because a row attaches to the folder last opened one level above it. Moving a row
// past a folder of that level moves it to another branch. Labels and addresses are written into
// double-quoted script strings without escaping, so they must hold no quotes or backslashes.
constexpr TreeEntry kTree[] = {
    {0, false, "OverView", "overview.html"},
    {0, true, "System", ""},
    {1, false, "General", "system_general.asp"},
    {1, false, "Account", "account.asp"},
    {1, false, "Diagnosis", "diagnosis.asp"},
    {1, false, "System Log", "systemlog.asp"},
    {1, false, "System Parameter", "systempara.asp"},
    {1, false, "Firmware Upgrade", "upgradefirm.asp"},
    {1, false, "Factory Default", "restorefactory.asp"},
    {1, false, "Reboot", "reboot.asp"},
    {0, true, "Network", ""},
    {1, false, "General", "network_general.asp"},
    {1, false, "SMTP Server", "mail.asp"},
    {1, false, "FTP Server", "ftp.asp"},
    {1, false, "DDNS", "ddns.asp"},
    {1, false, "UPnP", "upnp.asp"},
    {1, false, "Multicast", "multicast.asp"},
    {1, false, "Accessible IP", "ipfilter.asp"},
    {1, false, "SNMP", "snmp.asp"},
    {1, false, "ToS", "tos.asp"},
    {1, false, "HTTP Event Server", "eventhttp.asp"},
    {0, true, "Video", ""},
    {1, false, "Image Setting", "imageset_kv.asp"},
    {1, false, "Camera Modulation", "cammod.asp"},
    {1, false, "Video Performance", "video_performance2.asp"},
    {1, false, "Camera Control", "ptzctrl.asp"},
    {0, true, "Audio", ""},
    {1, false, "Audio Setting", "audio_kv.asp"},
    {0, true, "Alarm", ""},
    {1, false, "System Alarm", "system_alarm.asp"},
    {1, true, "Event Alarm", ""},
    {2, false, "Basic", "eventalarm_basic.asp"},
    {2, false, "Schedule", "schedule.asp"},
    {2, false, "Video Motion Detection", "motiondetect.asp"},
    {2, false, "Digital Input", "digitalinput.asp"},
    {2, false, "Video Loss", "videoloss.asp"},
    {2, false, "Sequential Snapshot", "sequential.asp"},
};

int genTreeView(int, webs_t wp, int, char**)
{
    // With an empty userpass01 the tree is written for whatever user name the request has.
    // Otherwise the name must equal username01; for others nothing is written and the result is 0,
    // not the error value -1.
    std::string password = storedOr("security", "userpass01");
    if (!password.empty() && storedOr("security", "username01") != websGetUserName(wp))
        return 0;
    // Script variable names indexed by depth: an entry at depth n is inserted under parents[n].
    const char* parents[] = {"foldersTree", "aux1", "aux2"};
    std::string out = "<script language=\"javascript\" src=\"/scripts/d4-43.js\"></script>\n"
                      "<script language=\"javascript\">\n"
                      "foldersTree = gFld(\"Main Menu\", \"\");\n";
    for (const TreeEntry& e : kTree) {
        const char* parent = parents[e.depth];
        if (e.folder) {
            // The folder's variable is assigned anew each time. "System" writes aux1 =
            // insFld(foldersTree, ...), the documents after it go under aux1, and "Network" then
            // takes aux1 over. "Event Alarm" at depth 1 assigns aux2 in the same way.
            out += std::string(parents[e.depth + 1]) + " = insFld(" + parent + ", gFld(\"" + e.label + "\", \"\"));\n";
        } else {
            out += std::string("insDoc(") + parent + ", gLnk(0, \"" + e.label + "\", \"" + e.url + "\"));\n";
        }
    }
    out += "initializeDocument();\n</script>\n";
    return write(wp, out) < 0 ? -1 : 1;
}

} // namespace

void registerReaders()
{
    websAspDefine("getSystemLog", getSystemLog);
    websAspDefine("genTreeView", genTreeView);
}

} // namespace page
