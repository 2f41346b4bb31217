// Page functions that write the form blocks of the alarm pages: helper check
// boxes beside the hidden store fields that the pages' scripts fill in
// before saving (genDIInitial and its kind set the boxes from the store).
#include "page_output.h"

#include "store_loader.h"

#include <cstdio>
#include <functional>

namespace page {

namespace {

// Relays count from 1 in field names and store keys, so the loops run from 1 to this value
// inclusive.
constexpr int kRelays = 2;
// Each event server owns one bit of the stored eventserver number: server 1 is bit 0 and server 4
// is bit 3.
constexpr int kEventServers = 4;

std::string number(long n) { return std::to_string(n); }

// The pattern may hold at most two int conversions. One with fewer still works, since printf
// ignores surplus arguments; "Video Loss" has none at all. Results beyond 63 characters are cut by
// snprintf.
std::string format(const char* pattern, int a, int b = 0)
{
    char text[64];
    snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

// The value is escaped here but the name is not, so names must be built from fixed text and
// numbers.
std::string hidden(const std::string& name, const std::string& value)
{
    return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + htmlText(value) + "\">";
}

// Neither name nor value is escaped; the callers pass "1" or a number as the value.
std::string checkBox(const std::string& name, const std::string& value, bool on)
{
    return "<input type=\"checkbox\" name=\"" + name + "\" value=\"" + value + "\" " + checkedIf(on) + ">";
}

// The store's function is reached through a pointer that may be unset; the limit is then given as
// 0.
int maxLength(const char* section, const std::string& key)
{
    return store::getIniElementMaxValue ? store::getIniElementMaxValue(section, key.c_str()) : 0;
}

// Unlike the check boxes of the other blocks, these lists need no script: selectList gets the
// stored value and marks the matching option. A stored sendvideo of 6 shows "Video Loss".
int genSendVideoTable(int, webs_t wp, int, char**)
{
    std::vector<Option> sources = {{"0", "None"},
                                   {"1", "Digital Input 1"},
                                   {"2", "Digital Input 2"},
                                   {"3", "Motion Detection Area 1"},
                                   {"4", "Motion Detection Area 2"},
                                   {"5", "Motion Detection Area 3"},
                                   {"6", "Video Loss"}};
    std::vector<Option> sizes, before;
    for (int mb = 1; mb <= 9; ++mb)
        sizes.push_back({number(mb), number(mb)});
    // Eleven choices, 0 to 100 in steps of ten; a stored value between two steps matches none of
    // them.
    for (int pct = 0; pct <= 100; pct += 10)
        before.push_back({number(pct), number(pct)});
    std::string out = "<table>\n<tr><th colspan=\"2\">Send Alarm With Recorded Video</th></tr>\n<tr><td>" +
        selectList("alarmbasic_sendvideo", "", sources, storedOr("alarmbasic", "sendvideo")) +
        "</td></tr>\n<tr><td>Recorded video size " +
        selectList("alarmbasic_maxrecordsize", "", sizes, storedOr("alarmbasic", "maxrecordsize")) +
        " MB  (Max. size 9MB)</td></tr>\n<tr><td>Before the alarm " +
        selectList("alarmbasic_prerecordsize", "", before, storedOr("alarmbasic", "prerecordsize")) +
        " %</td></tr>\n</table>\n";
    // A failed write is passed on as -1, anything else becomes 1; the other page functions here
    // end the same way.
    return write(wp, out) < 0 ? -1 : 1;
}

// The status spans are written empty and the override boxes unchecked, whatever the store holds.
// For relay 2 the box is overridedo02 and the posted field alarmbasic_overriderelay02.
int genRelayOverrideTable(int, webs_t wp, int, char**)
{
    std::string out = "<table>\n<tr><th colspan=\"2\">DI, Relay Status</th></tr>\n";
    for (int n = 1; n <= kRelays; ++n) {
        out += "<tr><td>DI" + number(n) + " : <span id=\"di" + number(n) + "\"></span></td><td>Relay" + number(n) +
            " : <span id=\"do" + number(n) + "\"></span></td></tr>\n<tr><td colspan=\"2\">" +
            hidden(format("alarmbasic_overriderelay%02d", n), "0") + checkBox(format("overridedo%02d", n), "1", false) +
            "Override Relay " + number(n) + " warning setting</td></tr>\n";
    }
    out += "</table>\n";
    return write(wp, out) < 0 ? -1 : 1;
}

// The name is the posted field and the key the row in section "alarm". They must agree, name being
// "alarm_" plus key, or a choice would be saved to another row than the one it was read from.
std::string relaySelect(const std::string& name, const char* key)
{
    return selectList(name, "", {{"1", "Relay1"}, {"2", "Relay2"}}, storedOr("alarm", key));
}

// The relay lists already show their stored choice, while the check boxes start unchecked and the
// hidden fields at 0. The boxes get their stored state from genSystemAlarmInitial, so renaming a
// box here means renaming it there.
int genSystemAlarmTable(int, webs_t wp, int, char**)
{
    std::string out =
        "<form name=\"SystemAlarm\" id=\"SystemAlarm\" method=\"post\" action=\"/kivo-cgi/setParam.cgi\">\n"
        "<table>\n<tr><th colspan=\"2\">" +
        checkBox("enable_pwrfailalarm", "1", false) + "Power Failure Alarm" + hidden("alarm_enablepowerfail", "0") +
        "</th></tr>\n";
    // Each power input has two boxes: action1 stands for triggerpower, action2 for
    // powerfailsendemail. Box names use a plain number and store fields two digits, as in
    // pwr2_action1 and alarm_triggerpower02.
    for (int n = 1; n <= 2; ++n) {
        out += "<tr><td>Power" + number(n) + " failure</td><td>" + checkBox(format("pwr%d_action1", n), "1", false) +
            relaySelect(format("alarm_poweraction%02d", n), format("poweraction%02d", n).c_str()) + " Alarm<br>" +
            checkBox(format("pwr%d_action2", n), "1", false) + "Auto warning via recipient email" +
            hidden(format("alarm_triggerpower%02d", n), "0") + hidden(format("alarm_powerfailsendemail%02d", n), "0") +
            "</td></tr>\n";
    }
    out += "<tr><th colspan=\"2\">" + checkBox("enable_netlossalarm", "1", false) + "Network Disconnected Alarm" +
        hidden("alarm_enablenetworkfail", "0") + "</th></tr>\n<tr><td></td><td>" +
        checkBox("netloss_action0", "1", false) + relaySelect("alarm_networkfailaction01", "networkfailaction01") +
        " Alarm" + hidden("alarm_triggernetworkfail01", "0") + "</td></tr>\n</table>\n" +
        "<p>Note: System alarms work continuously after being set up.</p>\n"
        "<p><input type=\"submit\" value=\"Save\"></p>\n<p class=\"status\" role=\"status\"></p>\n" +
        hidden("returnpage", "system_alarm.asp") + "\n</form>\n";
    return write(wp, out) < 0 ? -1 : 1;
}

// The three ways an alarm is passed on: the helper box's suffix (its whole
// name for video loss), the store key and the label.
struct Delivery {
    // Appended to the source's prefix: "di2" and "sftp" make di2sftp.
    const char* suffix;
    // Used whole by video loss, which has no source number to put in front.
    const char* lossBox;
    // Base of the store key. Numbered sources append two digits, giving sendviaftp02; video loss
    // uses it as it is.
    const char* key;
    const char* label;
};
constexpr Delivery kDeliveries[] = {
    {"smail", "sendmail", "sendviaemail", "Send snapshot image via E-mail"},
    {"sftp", "sendftp", "sendviaftp", "Send snapshot image via FTP"},
    {"http", "sendhttp", "sendhttpevent", "Send message via HTTP Event Servers"},
};

// The names of one alarm source's fields: n is the source (input, window),
// m the relay.
struct AlarmNames {
    // Store section, which is also the prefix of the posted field names.
    const char* section;
    int sources;
    // When true, each source gets the four trigger condition buttons and the script line that
    // selects one of them.
    bool triggerCondition;
    // Both take the source first and the relay second, although the names they build may order
    // them differently.
    std::function<std::string(int n, int m)> relayBox, relayKey;
    std::function<std::string(int n, const Delivery& d)> box;
    // Also used for triggercond, eventserver and customcgicmd, so a source's numbered keys are all
    // formed in one place.
    std::function<std::string(int n, const char* key)> key; // "sendviaemail" -> store key
    // The second argument is the server number counted from 1, not a bit position.
    std::function<std::string(int n, int bit)> serverBox;
};

// Box and key put source and relay in opposite order: input 1 with relay 2 is box di1do2 but key
// triggerdo2_01. Swapping them would tie a box to the wrong row.
const AlarmNames kDigitalInputs{"dialarm",
                                2,
                                true,
                                [](int n, int m) { return format("di%ddo%d", n, m); },
                                [](int n, int m) { return format("triggerdo%d_%02d", m, n); },
                                [](int n, const Delivery& d) { return format("di%d", n) + d.suffix; },
                                [](int n, const char* key) { return key + format("%02d", n); },
                                [](int n, int b) { return format("di%d_http%d", n, b); }};

// Two prefixes are in use: relay and delivery boxes start with "md", event server boxes with
// "vmd", as in md2sftp and vmd2_http4.
const AlarmNames kMotionWindows{"motiondetect",
                                3,
                                false,
                                [](int n, int m) { return format("md%ddo%d", n, m); },
                                [](int n, int m) { return format("triggerdo%d_%02d", m, n); },
                                [](int n, const Delivery& d) { return format("md%d", n) + d.suffix; },
                                [](int n, const char* key) { return key + format("%02d", n); },
                                [](int n, int b) { return format("vmd%d_http%d", n, b); }};

// With a single source the number is ignored and left out of each name: relay 2 is box relay2 and
// key triggerdo02, and the event server key is plain eventserver.
const AlarmNames kVideoLoss{"videoalarm",
                            1,
                            false,
                            [](int, int m) { return format("relay%d", m); },
                            [](int, int m) { return format("triggerdo%02d", m); },
                            [](int, const Delivery& d) { return std::string(d.lossBox); },
                            [](int, const char* key) { return std::string(key); },
                            [](int, int b) { return format("va_http%d", b); }};

// Joins section and key into the field name the page posts, for example dialarm_triggercond02.
std::string storeName(const AlarmNames& names, const std::string& key)
{
    return std::string(names.section) + "_" + key;
}

// Draws one group of rows per source. The label is a format pattern that receives the source
// number, so "DI%d" becomes DI1 and DI2.
int writeAlarmTable(webs_t wp, const AlarmNames& names, const char* sourceLabel)
{
    std::string out = "<table>\n";
    for (int n = 1; n <= names.sources; ++n) {
        out += "<tr><th colspan=\"2\">" + format(sourceLabel, n) + "</th></tr>\n";
        if (names.triggerCondition) {
            std::string cond = storeName(names, names.key(n, "triggercond"));
            out += "<tr><td>Trigger</td><td>";
            const char* labels[] = {"High", "Low", "Rising", "Falling"};
            // No button is preselected. Values run in button order from 0, which lets
            // writeAlarmInitial use the stored value as an index into the group.
            for (int c = 0; c < 4; ++c) {
                out += "<input type=\"radio\" name=\"" + cond + "\" value=\"" + number(c) + "\">" + labels[c] + " ";
            }
            out += "</td></tr>\n";
        }
        out += "<tr><td>Action</td><td>";
        for (int m = 1; m <= kRelays; ++m) {
            std::string key = names.relayKey(n, m);
            // Relay boxes are drawn with their stored state, while the delivery and server boxes
            // below stay unchecked until the matching Initial script runs.
            bool on = storedOr(names.section, key.c_str()) == "1";
            out += checkBox(names.relayBox(n, m), "1", on) + hidden(storeName(names, key), "0") + "Trigger Relay" +
                number(m) + " alarm<br>";
        }
        for (const Delivery& d : kDeliveries) {
            out += checkBox(names.box(n, d), "1", false) + hidden(storeName(names, names.key(n, d.key)), "0") +
                d.label + "<br>";
        }
        for (int b = 1; b <= kEventServers; ++b) {
            // The box's value is its server's bit, so the four boxes carry 1, 2, 4 and 8; servers
            // 1 and 3 together make 5.
            out += checkBox(names.serverBox(n, b), number(1 << (b - 1)), false) + "Server " + number(b) + " ";
        }
        std::string cgi = names.key(n, "customcgicmd");
        // One hidden eventserver field serves the four boxes. The command text is editable, so its
        // stored value is escaped and its length limit comes from the store's own row.
        out += hidden(storeName(names, names.key(n, "eventserver")), "0") +
            "<br>Custom CGI command: <input type=\"text\" name=\"" + storeName(names, cgi) + "\" maxlength=\"" +
            number(maxLength(names.section, cgi)) + "\" value=\"" + htmlText(storedOr(names.section, cgi.c_str())) +
            "\" size=\"40\"></td></tr>\n";
    }
    out += "</table>\n";
    return write(wp, out) < 0 ? -1 : 1;
}

int genDITable(int, webs_t wp, int, char**) { return writeAlarmTable(wp, kDigitalInputs, "DI%d"); }
int genMotionDetectTable(int, webs_t wp, int, char**) { return writeAlarmTable(wp, kMotionWindows, "VMD%d"); }
int genVideoLossTable(int, webs_t wp, int, char**) { return writeAlarmTable(wp, kVideoLoss, "Video Loss"); }

// ---- the scripts that set the blocks' boxes from the store ----

long storedNumber(const char* section, const std::string& key)
{
    // Passing the text through atol means only a number can reach the generated script; text that
    // does not start with one gives 0.
    return atol(storedOr(section, key.c_str(), "0").c_str());
}

// Writes one assignment per box, using the same AlarmNames as the table so both agree on names.
// The form argument is a script prefix that must end in a dot.
int writeAlarmInitial(webs_t wp, const AlarmNames& names, const std::string& form)
{
    std::string out;
    for (int n = 1; n <= names.sources; ++n) {
        for (int m = 1; m <= kRelays; ++m) {
            out += form + names.relayBox(n, m) +
                ".checked = " + number(storedNumber(names.section, names.relayKey(n, m))) + ";\n";
        }
        for (const Delivery& d : kDeliveries) {
            out += form + names.box(n, d) + ".checked = " + number(storedNumber(names.section, names.key(n, d.key))) +
                ";\n";
        }
        if (names.triggerCondition) {
            std::string cond = names.key(n, "triggercond");
            // The stored value picks the button by position: 3 gives dialarm_triggercond02[3], the
            // "Falling" button. It must lie between 0 and 3, as the group has four buttons.
            out +=
                form + storeName(names, cond) + "[" + number(storedNumber(names.section, cond)) + "].checked = true;\n";
        }
        long servers = storedNumber(names.section, names.key(n, "eventserver"));
        // Written once per source. Repeating var is legal in the script, and after the block the
        // variable holds the last source's number.
        out += "var ServerIndex = " + number(servers) + ";\n";
        for (int b = 1; b <= kEventServers; ++b) {
            // Picks out the server's bit. With 5 stored, servers 1 to 4 get 1, 0, 1 and 0.
            out += form + names.serverBox(n, b) + ".checked = " + number((servers >> (b - 1)) & 1) + ";\n";
        }
    }
    return write(wp, out) < 0 ? -1 : 1;
}

int genDIInitial(int, webs_t wp, int, char**) { return writeAlarmInitial(wp, kDigitalInputs, "document.DI."); }
// The prefix relies on a script variable sform, which the output does not declare, so the page
// must set it before calling this function.
int genMotionDetectInitial(int, webs_t wp, int, char**) { return writeAlarmInitial(wp, kMotionWindows, "sform."); }
int genVideoLossInitial(int, webs_t wp, int, char**)
{
    return writeAlarmInitial(wp, kVideoLoss, "document.VideoLoss.");
}

// The counterpart of genSystemAlarmTable. It also needs sform to be set by the page, and sets the
// relay lists again besides the boxes.
int genSystemAlarmInitial(int, webs_t wp, int, char**)
{
    std::string out = "sform.enable_pwrfailalarm.checked = " + number(storedNumber("alarm", "enablepowerfail")) + ";\n";
    for (int n = 1; n <= 2; ++n) {
        out += format("sform.pwr%d_action1.checked = ", n) +
            number(storedNumber("alarm", format("triggerpower%02d", n))) + ";\n";
        out += format("sform.alarm_poweraction%02d.value = ", n) +
            number(storedNumber("alarm", format("poweraction%02d", n))) + ";\n";
        out += format("sform.pwr%d_action2.checked = ", n) +
            number(storedNumber("alarm", format("powerfailsendemail%02d", n))) + ";\n";
    }
    out += "sform.enable_netlossalarm.checked = " + number(storedNumber("alarm", "enablenetworkfail")) + ";\n";
    // The box is numbered 0 while its store key ends in 01, so the two names cannot be derived
    // from one number.
    out += "sform.netloss_action0.checked = " + number(storedNumber("alarm", "triggernetworkfail01")) + ";\n";
    out += "sform.alarm_networkfailaction01.value = " + number(storedNumber("alarm", "networkfailaction01")) + ";\n";
    return write(wp, out) < 0 ? -1 : 1;
}

} // namespace

// The functions have internal linkage and are reached by these names alone. The strings must stay
// equal to the calls in the page templates.
void registerAlarmBlocks()
{
    websAspDefine("genSendVideoTable", genSendVideoTable);
    websAspDefine("genRelayOverrideTable", genRelayOverrideTable);
    websAspDefine("genSystemAlarmTable", genSystemAlarmTable);
    websAspDefine("genDITable", genDITable);
    websAspDefine("genMotionDetectTable", genMotionDetectTable);
    websAspDefine("genVideoLossTable", genVideoLossTable);
    websAspDefine("genSystemAlarmInitial", genSystemAlarmInitial);
    websAspDefine("genDIInitial", genDIInitial);
    websAspDefine("genMotionDetectInitial", genMotionDetectInitial);
    websAspDefine("genVideoLossInitial", genVideoLossInitial);
}

} // namespace page
