#include "access_control.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace privilege;

const tag_UserAccess UserAccessTable[kUserAccessRows] = {
    {"/config.html", kConf | kAnyUser},
    {"/account.asp", kConf},
    {"/basic_info.asp", kConf | kAnyUser},
    {"/camframe.htm", kConf},
    {"/cammod.asp", kConf},
    {"/cuscam.asp", kConf},
    {"/digitalinput.asp", kConf},
    {"/eventalarm_basic.asp", kConf},
    {"/ftp.asp", kConf},
    {"/image.asp", kConf},
    {"/imageset_kv.asp", kConf},
    {"/imagetuning.asp", kConf},
    {"/ipfilter.asp", kConf},
    {"/led.asp", kConf | kAnyUser},
    {"/mail.asp", kConf},
    {"/motiondetect.asp", kConf},
    {"/multicast.asp", kConf},
    {"/network_general.asp", kConf},
    {"/ptzctrl.asp", kConf},
    {"/ptzpanel.html", kCamCtrl},
    {"/ptzpanel_main.asp", kCamCtrl},
    {"/ptzviewer.asp", kCamCtrl},
    {"/restorefactory.asp", kConf},
    {"/schedule.asp", kConf},
    {"/sequential.asp", kConf},
    {"/setuppreset.asp", kConf},
    {"/system_alarm.asp", kConf},
    {"/system_general.asp", kConf},
    {"/systemlog.asp", kConf},
    {"/systempara.asp", kConf},
    {"/system_gentopplan.html", kConf},
    {"/upgradefirm.asp", kConf},
    {"/upnp.asp", kConf},
    {"/videoloss.asp", kConf},
    {"/video_performance2.asp", kConf},
    {"/viewer.asp", kConf},
    {"/mainviewer.asp", kAnyUser},
    {"/mainleft.asp", kAnyUser},
    {"/tos.asp", kConf},
    {"/kivo-cgi/setparam.cgi", kConf | kAnyUser},
    {"/kivo-cgi/getparam.cgi", kConf | kAnyUser},
    {"/kivo-cgi/mjpeg.cgi", kAnyUser},
    {"/kivo-cgi/pcmu.cgi", kAnyUser},
    {"/kivo-cgi/getsnapshot.cgi", kAnyUser},
    {"/kivo-cgi/uploadfirmwarefile.cgi", kConf},
    {"/kivo-cgi/uploadconfigfile.cgi", kConf},
    {"/kivo-cgi/uploadptzdriver.cgi", kConf},
    {"/kivo-cgi/audiopost.cgi", kConf},
    {"/kivo-cgi/senddata.cgi", kConf},
    {"/kivo-cgi/setpreset.cgi", kConf},
    {"/kivo-cgi/setptzctrl.cgi", kCamCtrl},
    {"/kivo-cgi/setcuscmd.cgi", kCamCtrl},
    {"/kivo-cgi/sys_config.ini", kConf},
    {"/kivo-cgi/getsystemlog.cgi", kConf},
    {"/kivo-cgi/sendmail.cgi", kConf},
    {"/kivo-cgi/getdiagnosis.cgi", kConf},
    {"/kivo-cgi/setfactorydefault.cgi", kConf},
    {"/kivo-cgi/clearlog.cgi", kConf},
    {"/kivo-cgi/reboot.cgi", kConf},
    {"/kivo-cgi/removeptzdriver.cgi", kConf},
    {"/kivo-cgi/ddnsupdate.cgi", kConf},
    {"/kivo-cgi/setdefaultsection.cgi", kConf},
    {"/kivo-cgi/config.cgi", kAnyUser},
    {"", 0},
};

namespace {

// Configuration pages of the navigation tree that the table does not list:
// they show settings, so they need the configuration bit as their neighbours.
const tag_UserAccess kTreePages[] = {
    {"/overview.html", kConf}, {"/reboot.asp", kConf},   {"/ddns.asp", kConf},      {"/snmp.asp", kConf},
    {"/eventhttp.asp", kConf}, {"/audio_kv.asp", kConf}, {"/diagnosis.asp", kConf},
};

// Reads any section of the store, secrets included.
constexpr char kSectionReader[] = "getsectionsettings.cgi";

const char* const kStateChangingForms[] = {
    "setparam.cgi",         "setdefaultsection.cgi", "setfactorydefault.cgi", "reboot.cgi",
    "clearlog.cgi",         "sendmail.cgi",          "ddnsupdate.cgi",        "uploadfirmwarefile.cgi",
    "uploadconfigfile.cgi", "uploadptzdriver.cgi",   "removeptzdriver.cgi",   "setpreset.cgi",
    "setptzctrl.cgi",       "setcuscmd.cgi",         "senddata.cgi",          "audiopost.cgi",
};

constexpr size_t kMaxFormPath = 254;

bool endsWith(const std::string& s, const char* suffix)
{
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "http://Host:80/path" -> "host"; "https://h:8443/" -> "h:8443". Empty when malformed.
std::string siteOf(const std::string& url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return "";
    std::string authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    authority = lower(authority);
    std::string schemeName = lower(url.substr(0, scheme));
    if (schemeName == "http" && endsWith(authority, ":80"))
        authority.resize(authority.size() - 3);
    if (schemeName == "https" && endsWith(authority, ":443"))
        authority.resize(authority.size() - 4);
    return authority;
}

} // namespace

uint32_t parseAccessLimit(const char* text)
{
    if (!text)
        return 0;
    uint32_t bits = 0;
    if (strstr(text, "talk"))
        bits |= kTalk;
    if (strstr(text, "camctrl"))
        bits |= kCamCtrl;
    if (strstr(text, "do1"))
        bits |= kDo1;
    if (strstr(text, "do2"))
        bits |= kDo2;
    if (strstr(text, "conf"))
        bits |= kConf;
    return bits;
}

uint32_t getAccessLimit(const char* path)
{
    for (const tag_UserAccess& row : UserAccessTable) {
        if (row.mask == 0)
            break;
        if (strcmp(row.path, path) == 0)
            return row.mask;
    }
    return 0;
}

bool isFormPath(const std::string& path)
{
    size_t n = strlen(kFormPrefix);
    return path.compare(0, n, kFormPrefix) == 0 && (path.size() == n || path[n] == '/');
}

std::string formNameOf(const std::string& path)
{
    if (!isFormPath(path))
        return "";
    std::string rest = path.substr(0, kMaxFormPath);
    size_t start = strlen(kFormPrefix) + 1;
    if (rest.size() <= start)
        return "";
    return rest.substr(start, rest.find('/', start) - start);
}

uint32_t requiredPrivilege(const std::string& path, const std::string& tunnelFormName,
                           const std::function<bool(const std::string&)>& formRegistered)
{
    if (isFormPath(path)) {
        std::string form = formNameOf(path);
        if (uint32_t mask = getAccessLimit((std::string(kFormPrefix) + "/" + form).c_str()))
            return mask;
        // The RTSP session behind the tunnel form checks its own Digest login.
        bool tunnel = !tunnelFormName.empty() &&
            (form == tunnelFormName ||
             (!formRegistered(form) && form.compare(0, tunnelFormName.size(), tunnelFormName) == 0));
        if (tunnel)
            return 0;
        return form == kSectionReader ? kConf : kAnyUser;
    }
    // Players fetch the device description without a web login.
    if (path == "/nuvra.xml")
        return 0;
    if (uint32_t mask = getAccessLimit(path.c_str()))
        return mask;
    for (const tag_UserAccess& row : kTreePages) {
        if (path == row.path)
            return row.mask;
    }
    return kAnyUser;
}

bool isStateChangingForm(const std::string& formName)
{
    return std::any_of(std::begin(kStateChangingForms), std::end(kStateChangingForms),
                       [&](const char* f) { return formName == f; });
}

bool sameSiteRequest(const char* origin, const char* referer, const char* host)
{
    const char* named = origin ? origin : referer;
    if (!named)
        return true;
    std::string site = siteOf(named);
    std::string own = lower(host ? host : "");
    if (endsWith(own, ":80"))
        own.resize(own.size() - 3);
    return !site.empty() && !own.empty() && site == own;
}

AccessDecision decideAccess(uint32_t required, const std::vector<WebUser>& users, const std::string& userName,
                            const std::function<int(const char* stored)>& checkPassword)
{
    if (required == 0)
        return {AccessOutcome::Pass, kAccessNone, 0};
    if (users.empty() || users[0].password.empty())
        return {AccessOutcome::Pass, kAccessFirstUser, kAll};
    if (userName.empty())
        return {AccessOutcome::UnknownUser, kAccessNone, 0};

    int level = kAccessNone;
    uint32_t mask = 0;
    const WebUser* user = nullptr;
    for (size_t i = 0; i < users.size() && i < static_cast<size_t>(kWebUsers); ++i) {
        if (users[i].name != userName)
            continue;
        user = &users[i];
        level = i == 0 ? kAccessFirstUser : kAccessOtherUser;
        mask = i == 0 ? kAll : parseAccessLimit(users[i].attributes.c_str()) | kAnyUser;
        break;
    }
    if (!user)
        return {AccessOutcome::UnknownUser, kAccessNone, 0};

    int check = checkPassword(user->password.c_str());
    if (check == 0)
        return {AccessOutcome::WrongPassword, kAccessNone, 0};
    if (check < 0)
        return {AccessOutcome::StaleNonce, kAccessNone, 0};
    if ((mask & required) == 0)
        return {AccessOutcome::NoPrivilege, level, mask};
    return {AccessOutcome::Pass, level, mask};
}
