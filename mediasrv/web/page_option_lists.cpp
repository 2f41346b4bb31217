// Page functions that write option lists and form blocks with the stored
// value selected. Lists offer only values the store accepts, labelled by
// what they mean.
#include "page_output.h"
#include "video_tables.h"

#include "access_control.h"
#include "store_loader.h"

#include <cstdio>
#include <cstring>

namespace page {

namespace {

// Bounds are inclusive and count from 1, matching key names that start at 01. Raising one makes
// the page read further numbered keys from the store, so the store must hold them under the same
// naming. The time zone figure counts hours on either side of GMT, so 12 yields 25 entries.
constexpr int kPresets = 25;
constexpr int kDriverSlots = 10;
constexpr int kTimeZoneHours = 12;

std::string number(long n) { return std::to_string(n); }

// Pads to at least two digits, since numbered store keys are spelled that way: 7 gives "07" and 12
// gives "12". Larger numbers are not cut, so 100 would give "100". The buffer fits the longest
// int, eleven characters with its sign, plus the terminator.
std::string twoDigits(int n)
{
    char text[12]; // any int
    snprintf(text, sizeof(text), "%02d", n);
    return text;
}

// Read from the store again on each call, so size and frame rate labels follow the setting in
// force while the page is being written. The result is used directly as an array index by both
// label functions.
int standard() { return video_tables::standardIndex(stored("video", "actualmodulation")); }

// A list of the store's accepted values with labels by value; -1 without
// writing when the key is missing.
template <typename Label>
int writeAcceptedList(webs_t wp, const char* section, const char* key, const std::string& name,
                      const std::string& attributes, Label label)
{
    const char* current = stored(section, key);
    if (!current)
        return -1;
    std::vector<Option> options;
    // The option keeps the store's own text as its value, and only the label goes through atoi.
    // What the form sends back is therefore a value the store listed, whatever the label says. A
    // label function has to cope with 0, which atoi returns for text that is not a number.
    for (const std::string& v : acceptedValues(section, key))
        options.push_back({v, label(atoi(v.c_str()))});
    return write(wp, selectList(name, attributes, options, current));
}

// For keys whose choices are spelled out by the caller instead of read from acceptedValues. The
// caller must keep the values in step with what the store accepts. As with the accepted list, a
// missing key gives -1 and nothing is written.
int writeFixedList(webs_t wp, const char* section, const char* key, const std::string& name,
                   const std::string& attributes, const std::vector<Option>& options)
{
    const char* current = stored(section, key);
    if (!current)
        return -1;
    return write(wp, selectList(name, attributes, options, current));
}

// The stored size is a code looked up in the table, not a pixel count. Width is the same for every
// standard, while height is picked by the current one. A code with no row is shown as its bare
// number, so the choice still appears in the list.
std::string sizeLabel(int value)
{
    for (const auto& s : video_tables::kPictureSizes) {
        if (s.value == value)
            return number(s.width) + "x" + number(s.height[standard()]);
    }
    return number(value);
}

// The stored value is a position counted from 1, not a rate: 1 reads column 0 and 5 reads column 4
// of the current standard's row. The range check keeps the index inside those five columns, and
// anything else, such as 0 or 6, is shown unchanged.
std::string frameRateLabel(int value)
{
    if (value < 1 || value > 5)
        return number(value);
    return number(video_tables::kFrameRates[standard()][value - 1]);
}

// Needs an exact match. A quantiser that falls between two named levels is shown as its number,
// not rounded to the nearest name.
std::string qualityLabel(int quant)
{
    for (const auto& q : video_tables::kQualityLevels) {
        if (q.quant == quant)
            return q.label;
    }
    return number(quant);
}

int getResolution(int, webs_t wp, int, char**)
{
    return writeAcceptedList(wp, "video", "size", "video_size", "onchange=\"ChangeVideoSize()\"", sizeLabel);
}

int getMaxFrameRate(int, webs_t wp, int, char**)
{
    return writeAcceptedList(wp, "video", "maxframe", "video_maxframe", "", frameRateLabel);
}

int getKeyFrameInterval(int, webs_t wp, int, char**)
{
    return writeAcceptedList(wp, "video", "keyinterval", "video_keyinterval", "", number);
}

// Writes both radio buttons and both lists whichever mode is stored, so the user can switch mode
// without reloading. All three keys are fetched before any output, so a missing one leaves no
// half-written table.
int getVideoQualityControl(int, webs_t wp, int, char**)
{
    const char* quality = stored("video", "quality");
    const char* bitrate = stored("video", "bitrate");
    const char* quant = stored("video", "quant");
    if (!quality || !bitrate || !quant)
        return -1;
    std::vector<Option> rates, levels;
    for (const std::string& v : acceptedValues("video", "bitrate")) {
        // Only the label is converted to Kbps. The option value stays in the store's own unit, so
        // the submitted form needs no conversion back.
        rates.push_back({v, number(atol(v.c_str()) * video_tables::kBitRateUnitKbps) + " Kbps"});
    }
    for (const std::string& v : acceptedValues("video", "quant"))
        levels.push_back({v, qualityLabel(atoi(v.c_str()))});
    std::string out = "<table>\n<tr><td><input type=\"radio\" name=\"video_quality\" value=\"1\" ";
    out += checkedIf(strcmp(quality, "1") == 0);
    out += ">Fixed bit rate:</td><td>" + selectList("video_bitrate", "", rates, bitrate) + "</td></tr>\n";
    out += "<tr><td><input type=\"radio\" name=\"video_quality\" value=\"2\" ";
    out += checkedIf(strcmp(quality, "2") == 0);
    out += ">Fixed quality:</td><td>" + selectList("video_quant", "", levels, quant) + "</td></tr>\n</table>\n";
    // Folds the result of write into 1 or -1, so callers of the block functions see plain success
    // or failure, not whatever non-negative value write returned.
    return write(wp, out) < 0 ? -1 : 1;
}

// A stored type other than 1 or 2 leaves both buttons unchecked, because each is compared on its
// own and there is no default.
int getNetworkMethod(int, webs_t wp, int, char**)
{
    const char* type = stored("network", "networktype");
    if (!type)
        return -1;
    std::string out = "<table>\n";
    out += "<tr><td><input type=\"radio\" name=\"network_networktype\" value=\"1\" ";
    out += checkedIf(strcmp(type, "1") == 0);
    out += ">Get IP address automatically</td></tr>\n";
    out += "<tr><td><input type=\"radio\" name=\"network_networktype\" value=\"2\" ";
    out += checkedIf(strcmp(type, "2") == 0);
    out += ">Use fixed IP address</td></tr>\n</table>\n";
    return write(wp, out) < 0 ? -1 : 1;
}

int getDDNSProvider(int, webs_t wp, int, char**)
{
    return writeFixedList(
        wp, "ddns", "provider", "ddns_provider", "",
        {{"1", "Service A, dynamic host"}, {"2", "Service A, custom host"}, {"3", "Service B"}, {"4", "Service C"}});
}

// The id has to equal the "for" of the label written beside the button, or clicking the label text
// will not select it. The arguments go into the markup as they are, which suits the literals
// passed here.
std::string radio(const char* name, const char* value, const char* id, bool checked)
{
    return std::string("<input type=\"radio\" name=\"") + name + "\" value=\"" + value + "\" id=\"" + id + "\" " +
        checkedIf(checked) + ">";
}

// Offers four ways to set the clock, with the input fields of each always present whichever is
// selected. The two computer time fields are written without a value and are readonly, so only
// script in the browser can fill them.
int getDateTimeSetting(int, webs_t wp, int, char**)
{
    const char* method = stored("system", "timemethod");
    const char* zone = stored("system", "timezone");
    const char* interval = stored("system", "updateinterval");
    if (!method || !zone || !interval)
        return -1;
    const std::string date = localDate(), clock = localClock();

    std::string out = "<table>\n";
    out += "<tr><td>" + radio("system_timemethod", "1", "keep", strcmp(method, "1") == 0) +
        "<label for=\"keep\">Keep current date and time</label></td></tr>\n";
    out += "<tr><td>" + radio("system_timemethod", "2", "sync", strcmp(method, "2") == 0) +
        "<label for=\"sync\">Sync with computer time</label> "
        "<input type=\"text\" name=\"pcdate\" size=\"10\" readonly> "
        "<input type=\"text\" name=\"pctime\" size=\"8\" readonly></td></tr>\n";
    out += "<tr><td>" + radio("system_timemethod", "3", "manu", strcmp(method, "3") == 0) +
        "<label for=\"manu\">Manual</label> <input type=\"text\" name=\"system_date\" value=\"" + date +
        "\" maxlength=\"10\" size=\"10\"> <input type=\"text\" name=\"system_time\" value=\"" + clock +
        "\" maxlength=\"8\" size=\"8\"> (yyyy/mm/dd hh:mm:ss)</td></tr>\n";
    // The server name is free text, so it passes through htmlText before going inside a quoted
    // attribute; a quote in it would otherwise end the value early. The length limit comes through
    // a function pointer, tested first because it may be null, in which case 0 is written.
    out += "<tr><td>" + radio("system_timemethod", "4", "auto", strcmp(method, "4") == 0) +
        "<label for=\"auto\">Automatic</label> <input type=\"text\" name=\"system_ntpserver\" value=\"" +
        htmlText(storedOr("system", "ntpserver")) + "\" maxlength=\"" +
        number(store::getIniElementMaxValue ? store::getIniElementMaxValue("system", "ntpserver") : 0) +
        "\" size=\"30\"></td></tr>\n</table>\n";

    std::vector<Option> zones;
    // Runs from -12 to 12 in whole hours. -5 gives value "-5" and label "GMT-5:00"; 5 gives
    // "GMT5:00" with no plus sign; 0 is labelled plain "GMT".
    for (int h = -kTimeZoneHours; h <= kTimeZoneHours; ++h) {
        char label[24];
        snprintf(label, sizeof(label), "GMT%d:00", h);
        zones.push_back({number(h), h == 0 ? "GMT" : label});
    }
    out += "Time zone: " + selectList("system_timezone", "", zones, zone);
    // Values are in seconds. The month is a fixed 30 days: 30 times 86400 is 2592000.
    out += "Update interval: " +
        selectList("system_updateinterval", "",
                   {{"3600", "One hour"}, {"86400", "One day"}, {"604800", "One week"}, {"2592000", "One month"}},
                   interval);
    return write(wp, out) < 0 ? -1 : 1;
}

int getSNMPVersions(int, webs_t wp, int, char**)
{
    return writeFixedList(wp, "snmp", "versions", "snmp_versions", "onChange=\"SNMPVERSION()\"",
                          {{"1", "V1, V2c, V3"}, {"2", "V1, V2c"}, {"3", "V3 only"}});
}

// The page names the key as its single parameter. Only adminauthtype is let through, because the
// change handler and the choices below belong to that key; any other name returns -1 before the
// store is read.
int getSNMPAuthType(int, webs_t wp, int argc, char** argv)
{
    char* key;
    if (oneParameter(wp, argc, argv, &key) < 0)
        return -1;
    if (strcmp(key, "adminauthtype") != 0)
        return -1;
    return writeFixedList(wp, "snmp", key, std::string("snmp_") + key, "onChange=\"SNMPV3AAUTHSELECT()\"",
                          {{"1", "No-Auth"}, {"2", "MD5"}, {"3", "SHA"}});
}

int getBaudRate(int, webs_t wp, int, char**)
{
    return writeAcceptedList(wp, "serial", "baudrate", "serial_baudrate", "", number);
}

int getDataBits(int, webs_t wp, int, char**)
{
    return writeAcceptedList(wp, "serial", "databit", "serial_databit", "", number);
}

// The store keeps 1 or 2 stop bits.
int getStopBit(int, webs_t wp, int, char**)
{
    return writeFixedList(wp, "serial", "stopbit", "serial_stopbit", "", {{"1", "1"}, {"2", "2"}});
}

int getParityBit(int, webs_t wp, int, char**)
{
    return writeFixedList(wp, "serial", "paritybit", "serial_paritybit", "",
                          {{"0", "None"}, {"1", "Odd"}, {"2", "Even"}});
}

int getSerialInterface(int, webs_t wp, int, char**)
{
    // Runs before the list function checks for the key, so a line goes to standard output on every
    // rendering, even when the key is missing.
    printf("uartmode debug is %s\n", storedOr("serial", "uartmode").c_str());
    return writeFixedList(wp, "serial", "uartmode", "serial_uartmode", "",
                          {{"0", "RS232"}, {"1", "RS485"}, {"2", "RS422"}});
}

// Slots are taken in order and the first unnamed one ends the list. With drivers01 and drivers02
// named and drivers03 empty, a name in drivers04 is not offered. The key uses the padded number,
// but the option value is the plain one, "1" and not "01".
int getPTZDriver(int, webs_t wp, int, char**)
{
    std::vector<Option> slots;
    for (int n = 1; n <= kDriverSlots; ++n) {
        std::string name = storedOr("camctrl", ("drivers" + twoDigits(n)).c_str());
        if (name.empty())
            break;
        slots.push_back({number(n), name});
    }
    return writeFixedList(wp, "serial", "ptzdriver", "serial_ptzdriver", "", slots);
}

// Unlike the driver slots, a gap does not end the list: all 25 presets are offered, and an unnamed
// one is labelled with its number, such as "07". The value is padded here too.
std::vector<Option> presetOptions()
{
    std::vector<Option> options;
    for (int n = 1; n <= kPresets; ++n) {
        std::string name = storedOr("camctrl", ("presetname" + twoDigits(n)).c_str());
        options.push_back({twoDigits(n), name.empty() ? twoDigits(n) : name});
    }
    return options;
}

int getGoPreset(int, webs_t wp, int, char**)
{
    std::vector<Option> options = presetOptions();
    // The placeholder is added last and also passed as the current value, so it starts out
    // selected. Browsers raise the change event only when the selection changes, so without it
    // picking the preset shown first would do nothing.
    options.push_back({"-1", "Select..."});
    return write(wp, selectList("recall", "ONCHANGE=\"PTZControl('gopreset')\" style=\"width:130px\"", options, "-1"));
}

// Shares the preset options but has no placeholder and no change handler, so picking an entry here
// sends no command by itself.
int getPreset(int, webs_t wp, int, char**)
{
    return write(wp, selectList("position", "style=\"width:150px\"", presetOptions(), ""));
}

std::string userCheckBox(const char* prefix, int row, bool on, const char* label)
{
    return std::string("<input type=\"checkbox\" name=\"") + prefix + number(row) + "\" " + checkedIf(on) + ">" +
        label + " ";
}

// Starts at user 2, so the first account is not listed, and rows are numbered one lower than
// accounts. User 2 becomes row 1, with fields security_username02 and security_userpass02, check
// boxes at0_1, at1_1 and at2_1, and hidden field security_userattr02. Page script that links boxes
// to accounts has to allow for that shift.
int genUserList(int, webs_t wp, int, char**)
{
    std::string out = "<table>\n<tr><th>No.</th><th>User Name</th><th>Password</th><th>Privileges</th></tr>\n";
    for (int user = 2; user <= kWebUsers; ++user) {
        int row = user - 1;
        std::string nameKey = "username" + twoDigits(user), passKey = "userpass" + twoDigits(user);
        std::string attributes = storedOr("security", ("userattr" + twoDigits(user)).c_str());
        int nameMax = store::getIniElementMaxValue ? store::getIniElementMaxValue("security", nameKey.c_str()) : 0;
        int passMax = store::getIniElementMaxValue ? store::getIniElementMaxValue("security", passKey.c_str()) : 0;
        // Passwords are never written into a page: an empty field keeps the stored one.
        out += "<tr><td>" + number(row) + "</td><td><input type=\"text\" name=\"security_" + nameKey +
            "\" maxlength=\"" + number(nameMax) + "\" value=\"" + htmlText(storedOr("security", nameKey.c_str())) +
            "\"></td><td><input type=\"password\" name=\"security_" + passKey + "\" maxlength=\"" + number(passMax) +
            "\" value=\"\" autocomplete=\"new-password\"></td><td>";
        // Turns the stored attribute text into a bit mask, so each box tests one bit. The current
        // rights reach the page only as box states, since the hidden attribute field is written
        // without them.
        uint32_t rights = parseAccessLimit(attributes.c_str());
        out += userCheckBox("at0_", row, rights & privilege::kCamCtrl, "Control Camera");
        out += userCheckBox("at1_", row, rights & privilege::kDo1, "Control RELAY1");
        out += userCheckBox("at2_", row, rights & privilege::kDo2, "Control RELAY2");
        out += "<input type=\"hidden\" name=\"security_userattr" + twoDigits(user) + "\" value=\"\"></td></tr>\n";
    }
    out +=
        "</table>\n<input type=\"hidden\" name=\"camctrlstr\" value=\"camctrl\">"
        "<input type=\"hidden\" name=\"do1str\" value=\"do1\"><input type=\"hidden\" name=\"do2str\" value=\"do2\">\n";
    return write(wp, out) < 0 ? -1 : 1;
}

// Returns 0, not -1, when the user lacks camera control: leaving the link out is a normal outcome
// and not an error. The check decides only whether the link appears.
int showPTZControlPanel(int, webs_t wp, int, char**)
{
    if (!(websGetPrivilege(wp) & privilege::kCamCtrl))
        return 0;
    return write(wp,
                 "<tr><td><a href=\"javascript:void(0)\" onclick=\"window.open('/ptzpanel.html', 'ptzpanel', "
                 "'width=516,height=628,toolbar=no,menubar=no,scrollbars=no,status=no,location=no'); "
                 "return false;\">Show PTZ Control Panel</a></td></tr>\n");
}

int showRelayControlPanel(int, webs_t wp, int, char**)
{
    uint32_t mask = websGetPrivilege(wp);
    if (!(mask & (privilege::kDo1 | privilege::kDo2)))
        return 0;
    std::string out = "<table id=\"relaycontrol\">\n<tr><th colspan=\"3\">Relay Control</th></tr>\n";
    // Relays count from 0 in SetRelay but from 1 on screen. A user with only the second right gets
    // one row, "Relay 2", whose buttons call SetRelay(1,0) to open and SetRelay(1,1) to close. The
    // earlier test guarantees at least one row under the heading.
    for (int n = 0; n < 2; ++n) {
        if (!(mask & (n == 0 ? privilege::kDo1 : privilege::kDo2)))
            continue;
        out += "<tr><td>Relay " + number(n + 1) + "</td><td><input type=\"button\" value=\"Open\" onclick=\"SetRelay(" +
            number(n) + ",0)\"></td><td><input type=\"button\" value=\"Close\" onclick=\"SetRelay(" + number(n) +
            ",1)\"></td></tr>\n";
    }
    out += "</table>\n";
    return write(wp, out) < 0 ? -1 : 1;
}

int showSystemConfigLink(int, webs_t wp, int, char**)
{
    if (!(websGetPrivilege(wp) & privilege::kConf))
        return 0;
    return write(wp, "<tr><td><a href=\"javascript:GoConfig()\">System Configuration</a></td></tr>\n");
}

} // namespace

// The functions above are local to this source, so pages reach them only through the names bound
// here. Call it before serving pages that use them. The quoted names are what pages refer to:
// changing one breaks those pages, while renaming the C++ function alone does not.
void registerOptionLists()
{
    websAspDefine("getResolution", getResolution);
    websAspDefine("getMaxFrameRate", getMaxFrameRate);
    websAspDefine("getKeyFrameInterval", getKeyFrameInterval);
    websAspDefine("getVideoQualityControl", getVideoQualityControl);
    websAspDefine("getNetworkMethod", getNetworkMethod);
    websAspDefine("getDDNSProvider", getDDNSProvider);
    websAspDefine("getDateTimeSetting", getDateTimeSetting);
    websAspDefine("getSNMPVersions", getSNMPVersions);
    websAspDefine("getSNMPAuthType", getSNMPAuthType);
    websAspDefine("getBaudRate", getBaudRate);
    websAspDefine("getDataBits", getDataBits);
    websAspDefine("getStopBit", getStopBit);
    websAspDefine("getParityBit", getParityBit);
    websAspDefine("getSerialInterface", getSerialInterface);
    websAspDefine("getPTZDriver", getPTZDriver);
    websAspDefine("getGoPreset", getGoPreset);
    websAspDefine("getPreset", getPreset);
    websAspDefine("genUserList", genUserList);
    websAspDefine("showPTZControlPanel", showPTZControlPanel);
    websAspDefine("showRelayControlPanel", showRelayControlPanel);
    websAspDefine("showSystemConfigLink", showSystemConfigLink);
}

} // namespace page
