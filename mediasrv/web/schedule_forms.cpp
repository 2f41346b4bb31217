// getscheduletime.cgi (the weekly schedule page of one schedule section) and
// showschedule.cgi (the schedule map's minutes of one day).
#include "form_reply.h"
#include "ptz_forms.h"

#include "store_view.h"

#include "ipc_layout.h"
#include "schedule_map.h"
#include "store_loader.h"
#include "sysv_ipc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The only values accepted for eventtype. The section name goes into the page unescaped, so it
// must be matched against this list first.
const char* const kScheduleSections[] = {"sequentialsch", "videolosssch", "disch", "motionsch"};
// The day part of the store keys, as in "monbegin". The order must match kDayLabels, since one
// index serves both, and the script lower-cases the labels to get these same names.
const char* const kDays[] = {"sun", "mon", "tue", "wen", "thu", "fri", "sat"};
const char* const kDayLabels[] = {"SUN", "MON", "TUE", "WEN", "THU", "FRI", "SAT"};

// The script finds its fields by the names web_getScheduleTime builds, such as
// "motionsch_monbegin", so both must change together. It takes the section from the text after the
// equals sign in returnpage, and refuses a duration of "00:00".
const char* const kScheduleScript =
    "<script language=\"javascript\">\n"
    "function DisplayWarning(text) { alert(text); }\n"
    "function CheckTimeValue(v) {\n"
    "  if (v.length != 5 || v.charAt(2) != ':') return false;\n"
    "  var h = parseInt(v.substring(0, 2), 10), m = parseInt(v.substring(3, 5), 10);\n"
    "  return !isNaN(h) && !isNaN(m) && h >= 0 && h < 24 && m >= 0 && m < 60;\n"
    "}\n"
    "function CheckDurationTimeValue(v) { return CheckTimeValue(v) && v != \"00:00\"; }\n"
    "function CheckAndSubmit() {\n"
    "  var f = document.EventAlarmSch, days = [\"SUN\",\"MON\",\"TUE\",\"WEN\",\"THU\",\"FRI\",\"SAT\"];\n"
    "  var section = f.returnpage.value.substring(f.returnpage.value.indexOf('=') + 1);\n"
    "  for (var i = 0; i < days.length; i++) {\n"
    "    var d = days[i].toLowerCase();\n"
    "    f.elements[section + '_' + d + 'enable'].value = f.elements[days[i]].checked ? 1 : 0;\n"
    "    if (!CheckTimeValue(f.elements[section + '_' + d + 'begin'].value)) { DisplayWarning(\"Invalid begin time\"); "
    "return; }\n"
    "    if (!CheckDurationTimeValue(f.elements[section + '_' + d + 'end'].value)) { DisplayWarning(\"Invalid Duration "
    "time\"); return; }\n"
    "  }\n"
    "  f.submit();\n"
    "}\n"
    "</script>\n";

std::string value(const std::string& section, const std::string& key)
{
    char out[128];
    // The result is a string of its own, so the caller holds nothing that points into the local
    // buffer.
    return store_view::copyValue(section.c_str(), key.c_str(), out, sizeof out, "");
}

bool knownSection(const char* section)
{
    for (const char* s : kScheduleSections)
        if (std::strcmp(s, section) == 0)
            return true;
    return false;
}

// "HH:MM" in range, as minutes of the day; -1 otherwise.
int minuteOfDay(const char* text)
{
    if (std::strlen(text) != 5 || text[2] != ':')
        return -1;
    // With the four digits checked one by one, atoi below cannot meet a sign or a space.
    for (int i : {0, 1, 3, 4})
        if (text[i] < '0' || text[i] > '9')
            return -1;
    // The first atoi stops at the colon: "08:30" gives 8 and 30, so 510. "24:00" fails the hour
    // test and gives -1.
    int h = atoi(text), m = atoi(text + 3);
    return h < 24 && m < 60 ? h * 60 + m : -1;
}

const tag_ScheduleMap* scheduleMap()
{
    // Attached once and kept for later requests. A failed attach leaves it null, so the next
    // request tries again.
    static const tag_ScheduleMap* map = nullptr;
    if (map == nullptr)
        map = AttachShm<const tag_ScheduleMap>(ipc::kScheduleMapKey, ipc::kScheduleMapSize).address;
    return map;
}

} // namespace

void web_getScheduleTime(webs_t wp, char*, char*)
{
    const std::string section = websGetRequestVar(wp, "eventtype", const_cast<char*>(""));
    // An unknown section ends the request with no page at all.
    if (!knownSection(section.c_str())) {
        websDone(wp, 200);
        return;
    }
    // Any stored value other than "1", an empty one included, selects the weekly schedule button.
    const bool all = value(section, "all") == "1";
    std::string page = "<html><head><title>WeeklyDay</title>\n";
    page += kScheduleScript;
    page += "</head><body>\n<form name=\"EventAlarmSch\" method=\"post\" action=\"/kivo-cgi/setParam.cgi\">\n";
    page += "<input type=\"radio\" name=\"" + section + "_all\" value=\"1\"" + (all ? " checked" : "") +
        ">Event Alarms are active all the time<br>\n";
    page += "<input type=\"radio\" name=\"" + section + "_all\" value=\"0\"" + (all ? "" : " checked") +
        ">Event Alarms are active based on weekly schedule<br>\n<table>\n";
    char line[1024];
    for (int d = 0; d < 7; ++d) {
        const std::string day = kDays[d];
        // Form fields carry the section, as in "disch_monbegin", while the store lookups pass the
        // section and "monbegin" separately.
        const std::string prefix = section + "_" + day;
        const bool enabled = value(section, day + "enable") == "1";
        // The store's own length limits become the maxlength of the inputs, so the browser stops
        // the user at the same limit.
        const int beginMax = store::getIniElementMaxValue(section.c_str(), (day + "begin").c_str());
        const int endMax = store::getIniElementMaxValue(section.c_str(), (day + "end").c_str());
        // A browser does not submit an unchecked box, so a hidden field carries the enabled state;
        // it starts at 0 and the script sets it to 1 or 0 on saving. The begin and end values come
        // from the store and are escaped because they sit inside quoted attributes.
        std::snprintf(line, sizeof line,
                      "<tr><td><input type=\"checkbox\" name=\"%s\" value=\"ON\"%s>%s"
                      "<input type=\"hidden\" name=\"%senable\" value=\"0\"></td>\n"
                      "<td>Begin <input type=\"text\" name=\"%sbegin\" size=\"9\" maxlength=\"%d\" value=\"%s\"></td>\n"
                      "<td>Duration <input type=\"text\" name=\"%send\" size=\"9\" maxlength=\"%d\" value=\"%s\">"
                      " [hh:mm]</td></tr>\n",
                      kDayLabels[d], enabled ? " checked" : "", kDayLabels[d], prefix.c_str(), prefix.c_str(), beginMax,
                      websEscapeHtml(value(section, day + "begin").c_str()).c_str(), prefix.c_str(), endMax,
                      websEscapeHtml(value(section, day + "end").c_str()).c_str());
        page += line;
    }
    // The section has to stay the last part of this address, because the script reads everything
    // after the first equals sign as its name.
    page += "</table>\n<input type=\"hidden\" name=\"returnpage\" value=\"/kivo-cgi/getScheduleTime.cgi?EventType=" +
        section + "\">\n";
    page += "<img src=\"\\pic\\save.gif\" onclick=\"CheckAndSubmit()\" style=\"cursor:pointer\">\n</form>\n"
            "</body></html>\n";
    // A browser refuses a page without a status line on any port but 80.
    writePlainHead(wp, "HTTP/1.0 200 OK", {"Content-Type: text/html"});
    websWriteBlock(wp, page.data(), int(page.size()));
    websDone(wp, 200);
}

void web_showSchedule(webs_t wp, char*, char*)
{
    const char* week = websGetRequestVar(wp, "week", const_cast<char*>("0"));
    const char* start = websGetRequestVar(wp, "starttime", const_cast<char*>("00:00"));
    const char* end = websGetRequestVar(wp, "endtime", const_cast<char*>("00:00"));
    websHeader(wp);
    // The three inputs are echoed before they are checked, so they may hold any text and must be
    // escaped.
    websWrite(wp, "Week : %s   ", websEscapeHtml(week).c_str());
    websWrite(wp, "Start Time : %s   ", websEscapeHtml(start).c_str());
    websWrite(wp, "End Time : %s<br>", websEscapeHtml(end).c_str());
    const tag_ScheduleMap* map = scheduleMap();
    const int day = atoi(week);
    const int first = minuteOfDay(start), last = minuteOfDay(end);
    // atoi gives 0 for text that is no number, so the character itself is compared too: "3"
    // passes, while "x", "03" and an empty text are refused.
    const bool dayOk = std::strlen(week) == 1 && day >= 0 && day < schedule::kDays && week[0] == char('0' + day);
    if (map == nullptr) {
        // The page head has already gone out by now, so the failure can only be shown as text in
        // the body.
        websWrite(wp, "Share Memory Open Error");
    } else if (dayOk && first >= 0 && last >= 0) {
        // Both ends are included: 08:00 to 08:02 covers minutes 480, 481 and 482 and writes three
        // lines. An end before the start writes none, so a range does not run past midnight.
        for (int m = first; m <= last; ++m) {
            const uint16_t mask = map->at(day, m);
            std::string text;
            // One minute can belong to several schedules, so each mask is tested on its own and
            // the labels add up. The whole mask is also printed in hexadecimal.
            if (mask & schedule::kSequentialMask)
                text += "SnapShot     ";
            if (mask & schedule::kVideoLossMask)
                text += "VDOLoss       ";
            if (mask & schedule::kDigitalInputMask)
                text += "DIDO       ";
            if (mask & schedule::kMotionMask)
                text += "Motion       ";
            // A failed write ends the loop early, which matters because a full day is 1440 lines.
            if (websWrite(wp, "%02d:%02d--%04X--%s<br>\n", m / 60, m % 60, mask, text.c_str()) < 0)
                break;
        }
    }
    websFooter(wp);
    websDone(wp, 200);
}
