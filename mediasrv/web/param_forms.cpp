// Forms that read and change store values: getparam, setparam,
// getsectionsettings, setdefaultsection, ddnsupdate, setfactorydefault.
#include "access_control.h"
#include "form_reply.h"
#include "secret_keys.h"
#include "web_forms.h"
#include "store_view.h"

#include "ini_element.h"
#include "system_config.h"

#include "board_node.h"
#include "board_requests.h"
#include "commit_wait.h"
#include "ipc_layout.h"
#include "store_loader.h"
#include "store_rows.h"
#include "sysv_ipc.h"
#include "system_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using board::kRelay1Line;
using board::kRelay2Line;

constexpr int kVarNameSize = 64;
constexpr int kVarValueSize = 256;
// ctlhub takes a commit as soon as its loop turns; a commit still untaken after
// this is not going to be applied.
constexpr int kCommitTakeMs = 3000;
int applyWaitLimitMs = 30000;

// A request variable "section_key" split at its first '_'; false when the
// name has none or a part is longer than the store's names.
bool splitParam(const char* name, std::string& section, std::string& key)
{
    const char* underscore = strchr(name, '_');
    if (!underscore)
        return false;
    section.assign(name, static_cast<size_t>(underscore - name));
    key = underscore + 1;
    return !section.empty() && !key.empty() && section.size() <= kIniNameMax && key.size() <= kIniNameMax;
}

char* processSuccessFlag() { return store_view::liveValue("additional", "processsuccess"); }

void setRelay(uint32_t line, bool close)
{
    be32 word = line;
    boardRequest(board::kDigitalIoNode, close ? board::kDioRelayClose : board::kDioRelayOpen, &word);
}

bool isFlagValue(const char* value) { return (value[0] == '0' || value[0] == '1') && value[1] == '\0'; }

// Keys setparam applies at once, in place, without a transaction. True when
// the key is one of them (whether or not anything changed).
bool specialKey(const std::string& section, const std::string& key, const char* value)
{
    if (section == "systemio" && (key == "do01" || key == "do02")) {
        tag_IniElement* row = store::getConfigValueExist(section.c_str(), key.c_str());
        if (!row || !isFlagValue(value) || row->value[0] == value[0])
            return true;
        bool first = key == "do01";
        setRelay(first ? kRelay1Line : kRelay2Line, value[0] == '1');
        row->value[0] = value[0];
        char line[64];
        snprintf(line, sizeof(line), "EVENT: Relay %d set to %s..", first ? 1 : 2, value[0] == '1' ? "Close" : "Open");
        log_main(line);
        return true;
    }
    if (section == "extraflag" && key == "printmsg") {
        tag_IniElement* row = store::getConfigValueExist(section.c_str(), key.c_str());
        if (row && isFlagValue(value))
            row->value[0] = value[0];
        return true;
    }
    return false;
}

// "Error=<variable>,<code>,<text>": the value the store refused first (the
// variable is empty when the commit itself was refused) and the store's text.
std::string refusalLine(const char* variable, int code)
{
    const char* text = store::getErrorString(code);
    return "Error=" + websEscapeHtml(variable) + "," + std::to_string(code) + "," + websEscapeHtml(text ? text : "") +
        "\n";
}

// Every staged value and mark of the store goes (a commit nobody applies).
void dropStagedValues()
{
    tag_IniElement* rows = store::getConfigShareMemory();
    int count = 0;
    while (rows && rows[count].flags != 0)
        ++count;
    StoreRows{rows, count}.clearMarks();
}

// Waits until the control daemon has applied the commit; a failure is logged
// and described in refusal.
CommitOutcome waitForApply(std::string& refusal)
{
    const int storeSemId = OpenSem(ipc::kStoreSemKey, 2);
    char* flag = processSuccessFlag();
    if (!flag || storeSemId < 0)
        return CommitOutcome::Applied;
    CommitOutcome outcome = waitForCommit(
        storeSemId, flag, {std::min(kCommitTakeMs, applyWaitLimitMs), applyWaitLimitMs}, dropStagedValues);
    if (outcome == CommitOutcome::Applied)
        return outcome;
    const char* text = commitOutcomeText(outcome);
    printf("[dsform] web_setParam: %s\n", text);
    log_main((std::string("SYS: Settings ") + text).c_str());
    refusal = std::string("Error=,apply,") + text + "\n";
    return outcome;
}

// The section's values may be changed by this request: the user table only by
// the first user.
bool sectionAllowed(webs_t wp, const std::string& section)
{
    return section != "security" || websGetAccessLevel(wp) == kAccessFirstUser;
}

// A factory default and a firmware upgrade are the first user's, whichever
// form starts them.
bool keyAllowed(webs_t wp, const std::string& section, const std::string& key)
{
    bool firstUsersFlag = section == "additional" && (key == "factorydefault" || key == "firmwareupgrade");
    return sectionAllowed(wp, section) && (!firstUsersFlag || websGetAccessLevel(wp) == kAccessFirstUser);
}

// An empty secret leaves the stored one unchanged (a page cannot show it), but
// an explicitly empty first password is how access control is switched off.
bool clearsAccessControl(const std::string& section, const std::string& key)
{
    return section == "security" && key == "userpass01";
}

// A redirect target inside this device: a page path, never another site.
std::string localPage(const char* page) { return page[0] == '/' ? page : std::string("/") + page; }

} // namespace

void webSetApplyWaitLimit(int ms) { applyWaitLimitMs = ms; }

void web_getParam(webs_t wp, char*, char*)
{
    writePlainHead(wp, "HTTP/1.0 200 OK", {"Content-Type: text/html"});
    char name[kVarNameSize], value[kVarValueSize];
    for (const char* v = websGetFirstVar(wp, name, sizeof(name), value, sizeof(value)); v;
         v = websGetNextVar(wp, name, sizeof(name), value, sizeof(value))) {
        if (!strchr(name, '_'))
            continue;
        std::string section, key;
        tag_IniElement* row =
            splitParam(name, section, key) ? store::getConfigValueExist(section.c_str(), key.c_str()) : nullptr;
        std::string shownName = websEscapeHtml(name);
        int written;
        if (row && (row->access & row_access::kReadable)) {
            const char* shown = isSecretKey(section.c_str(), key.c_str()) ? "" : row->value;
            written = websWrite(wp, "%s=%s\n", shownName.c_str(), shown);
        } else {
            written = websWrite(wp, "%s=Not Exist\n", shownName.c_str());
        }
        if (written < 0)
            break;
    }
    websDone(wp, 200);
}

void web_setParam(webs_t wp, char*, char*)
{
    char* success = processSuccessFlag();
    if (success)
        success[0] = '0';
    const char* returnPage = websGetRequestVar(wp, "returnpage", const_cast<char*>(""));

    // Why nothing was applied, for a page that posts without a return page.
    std::string refusal;
    CommitOutcome applyOutcome = CommitOutcome::Applied;
    if (store::lockConfigSetting() != 0) {
        printf("Busy.....\n");
        refusal = "Error=,busy,Busy\n";
    } else {
        const uint32_t mask = websGetPrivilege(wp);
        bool content = false;
        bool allStaged = true;
        char name[kVarNameSize], value[kVarValueSize];
        for (const char* v = websGetFirstVar(wp, name, sizeof(name), value, sizeof(value)); v;
             v = websGetNextVar(wp, name, sizeof(name), value, sizeof(value))) {
            std::string section, key;
            bool named = splitParam(name, section, key);
            bool secret = named && isSecretKey(section.c_str(), key.c_str());
            printf("[dsform] web_setParam-->Set Item    %s = %s\n", name, secret ? "*****" : value);
            if (!named || strlen(value) > kIniValueMax)
                continue;
            const tag_SystemConfig* def = store::getSystemConfig(section.c_str(), key.c_str());
            if (!def || (mask & def->webPrivilege) == 0 || !keyAllowed(wp, section, key))
                continue;
            if (specialKey(section, key, value))
                continue;
            if (secret && value[0] == '\0' && !clearsAccessControl(section, key))
                continue;
            if (store::getConfigValueExist(section.c_str(), key.c_str())) {
                int staged = store::setConfigValue(section.c_str(), key.c_str(), value, 0);
                if (staged <= 0 && allStaged)
                    refusal = refusalLine(name, staged);
                if (staged <= 0)
                    allStaged = false;
            }
            content = true;
        }
        if (content) {
            int committed = store::startProcess();
            if (committed == 1 && allStaged) {
                applyOutcome = waitForApply(refusal);
            } else if (allStaged) {
                refusal = refusalLine("", committed);
            }
        } else {
            store::resetConfigLock();
        }
    }

    // A commit the control daemon did not apply, or could not save, is a
    // failure whatever the page.
    if (applyOutcome != CommitOutcome::Applied) {
        writePlainHead(wp,
                       applyOutcome == CommitOutcome::NotSaved ? "HTTP/1.0 500 Internal Server Error"
                                                               : "HTTP/1.0 503 Service Unavailable",
                       {"Content-Type: text/html"});
        websWrite(wp, "%s", refusal.c_str());
        websFooter(wp);
        websDone(wp, 503);
    } else if (*returnPage) {
        websRedirect(wp, ("/" + std::string(returnPage)).c_str());
    } else {
        writePlainHead(wp, "HTTP/1.0 200 OK", {"Content-Type: text/html"});
        if (!refusal.empty())
            websWrite(wp, "%s", refusal.c_str());
        websFooter(wp);
        websDone(wp, 200);
    }
}

void web_getSectionSettings(webs_t wp, char*, char*)
{
    const char* wanted = websGetRequestVar(wp, "section", nullptr);
    if (!wanted) {
        websDone(wp, 200);
        return;
    }
    websHeader(wp);
    const tag_IniElement* rows = store::getConfigShareMemory();
    std::string section;
    bool inWanted = false;
    bool done = false;
    for (const tag_IniElement* row = rows; row && row->flags != 0 && !done; ++row) {
        int written = 0;
        if (row->flags & row_flag::kSection) {
            if (inWanted)
                break; // the wanted section ended
            section = row->name;
            inWanted = *wanted && section == wanted;
            if (!*wanted)
                written = websWrite(wp, "[%d]--[%s]<br>\n", row->flags, websEscapeHtml(row->name).c_str());
        } else if (row->flags & row_flag::kKey) {
            bool secret = isSecretKey(section.c_str(), row->name);
            // Values come from plug-ins and imported files: shown as text, never as markup.
            const std::string name = websEscapeHtml(row->name);
            const std::string value = websEscapeHtml(secret ? "" : row->value);
            if (inWanted) {
                written = websWrite(wp, "%s = %s<br>\n", name.c_str(), value.c_str());
            } else if (!*wanted) {
                written = websWrite(wp, "[%d]--%s=[%s] [%s]<br>\n", row->flags, name.c_str(), value.c_str(),
                                    websEscapeHtml(secret ? "" : row->pending).c_str());
            }
        }
        done = written < 0;
    }
    websFooter(wp);
    websDone(wp, 200);
}

void web_DefaultSection(webs_t wp, char*, char*)
{
    const char* section = websGetRequestVar(wp, "section", const_cast<char*>(""));
    const char* returnPage = websGetRequestVar(wp, "returnpage", const_cast<char*>(""));
    if (!*returnPage)
        writePlainHead(wp, "HTTP/1.0 200 OK", {"Content-Type: text/html"});
    if (*section && sectionAllowed(wp, section))
        store::setSectionDefault(section);
    if (*returnPage) {
        websRedirect(wp, localPage(returnPage).c_str());
    } else {
        websFooter(wp);
        websDone(wp, 200);
    }
}

void web_DDNSUpdate(webs_t wp, char*, char*)
{
    struct Field {
        const char* var;
        const char* key;
        const char* failure;
    };
    const Field fields[] = {
        {"provider", "provider", "provider Check Error!!\n"},
        {"hostname", "hostname", "hostname  Check Error!!\n"},
        {"username", "usernameemail", "usernameemail Check Error!!\n"},
        {"password", "passwordkey", "passwordkey Check Error!!\n"},
    };
    std::string values[4];
    for (int i = 0; i < 4; ++i) {
        values[i] = websGetRequestVar(wp, fields[i].var, const_cast<char*>(""));
        if (values[i].size() > kIniValueMax || store::checkValueValid("ddns", fields[i].key, values[i].data()) <= 0) {
            printf("%s", fields[i].failure);
            websDone(wp, 200);
            return;
        }
        values[i] = values[i].c_str(); // the check trims in place
    }
    for (int i = 0; i < 4; ++i) {
        tag_IniElement* row = store::getConfigValueExist("ddns", fields[i].key);
        if (!row)
            continue;
        strncpy(row->pending, values[i].c_str(), kIniValueMax);
        row->pending[kIniValueMax] = '\0';
    }
    if (char* test = store_view::liveValue("additional", "ddnstest"))
        test[0] = '1';
    websDone(wp, 200);
}

void web_setFactoryDefault(webs_t wp, char*, char*)
{
    if (refuseUnlessFirstUser(wp))
        return;
    websResponse(wp, 200,
                 "<html><head><title>Factory Default</title></head><body>"
                 "<h2>System will be restart in minutes</h2>"
                 "<p>System will be reboot and need installer program to setup network.</p>"
                 "</body></html>",
                 nullptr);
    websDone(wp, 200);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (store::lockConfigSetting() != 0) {
        printf("Busy.....\n");
        return;
    }
    store::setConfigValue("additional", "factorydefault", "1", 0);
    store::startProcess();
}
