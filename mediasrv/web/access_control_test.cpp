// Access decisions over a small user table and the URL access table.
#include "access_control.h"

#include "webs_internal.h"

#include <gtest/gtest.h>

namespace {

using namespace privilege;

bool registeredForms(const std::string& form)
{
    return form == "udpstream" || form == "setparam.cgi" || form == "getiostatus.cgi";
}

uint32_t requiredForRawPath(const char* raw)
{
    std::string path;
    EXPECT_TRUE(websNormalisePath(raw, path)) << raw;
    return requiredPrivilege(path, "udpstream", registeredForms);
}

TEST(AccessControl, PrivilegeTextBits)
{
    struct Case {
        const char* text;
        uint32_t bits;
    };
    const Case cases[] = {
        {"", 0},
        {"talk", kTalk},
        {"do1|camctrl|talk", kDo1 | kCamCtrl | kTalk},
        {"conf,do2", kConf | kDo2},
        {"dido|listen", 0},
        {"do1do2", kDo1 | kDo2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseAccessLimit(c.text), c.bits) << c.text;
    EXPECT_EQ(parseAccessLimit(nullptr), 0u);
}

TEST(AccessControl, TableHas63RowsAndEndsWithMaskZero)
{
    int rows = 0;
    while (UserAccessTable[rows].mask != 0)
        ++rows;
    EXPECT_EQ(rows, 63);
    EXPECT_EQ(getAccessLimit("/kivo-cgi/setparam.cgi"), kConf | kAnyUser);
    EXPECT_EQ(getAccessLimit("/ptzviewer.asp"), kCamCtrl);
    EXPECT_EQ(getAccessLimit("/Config.html"), 0u); // the table compares exactly
}

// Every way of writing a protected path resolves to the same requirement.
TEST(AccessControl, RequestPathsResolveLikeTheHandlers)
{
    struct Case {
        const char* raw;
        uint32_t required;
    };
    const Case cases[] = {
        {"/kivo-cgi/setparam.cgi", kConf | kAnyUser},
        {"/kivo-cgi/setparam.cgi/x", kConf | kAnyUser},
        {"/kivo-cgi/SetParam.cgi", kConf | kAnyUser},
        {"//kivo-cgi//setparam.cgi", kConf | kAnyUser},
        {"/kivo-cgi/%73etparam.cgi", kConf | kAnyUser},
        {"/%61ccount.asp", kConf},
        {"/Account.ASP", kConf},
        {"/./account.asp", kConf},
        {"/ptzpanel.html", kCamCtrl},
        {"/mainviewer.asp", kAnyUser},
        {"/basic_info.asp", kConf | kAnyUser}, // the frame's page under its protected name
        // Unlisted paths: any known user, except the section reader and the
        // configuration pages the table does not list.
        {"/kivo-cgi/getiostatus.cgi", kAnyUser},
        {"/kivo-cgi/getptzfunclist.cgi", kAnyUser},
        {"/kivo-cgi/systeminfo.cgi", kAnyUser},
        {"/kivo-cgi/getsectionsettings.cgi", kConf},
        {"/kivo-cgi/GetSectionSettings.cgi/x", kConf},
        {"/kivo-cgi/nosuchform.cgi", kAnyUser},
        {"/kivo-cgi", kAnyUser},
        {"/other.asp", kAnyUser},
        {"/index.html", kAnyUser},
        {"/ddns.asp", kConf},
        {"/snmp.asp", kConf},
        {"/Reboot.asp", kConf},
        {"/images/logo.gif", kAnyUser},
        {"/favicon.ico", kAnyUser},
        {"/script.js", kAnyUser},
        {"/style.css", kAnyUser},
        {"/", kAnyUser},
        // Free: players send no web login.
        {"/kivo-cgi/udpstream", 0}, // RTSP-over-HTTP: the session checks
        {"/kivo-cgi/udpstream.sdp", 0},
        {"/kivo-cgi/udpstream/x", 0},
        {"/nuvra.xml", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(requiredForRawPath(c.raw), c.required) << c.raw;

    // A registered form that merely begins with the tunnel name is not the tunnel.
    EXPECT_EQ(requiredPrivilege("/kivo-cgi/setparam.cgi", "set", registeredForms), kConf | kAnyUser);
    EXPECT_EQ(requiredPrivilege("/kivo-cgi/getiostatus.cgi", "get", registeredForms), kAnyUser);
    // An empty tunnel name frees nothing.
    EXPECT_EQ(requiredPrivilege("/kivo-cgi/anything", "", registeredForms), kAnyUser);
}

TEST(AccessControl, FormNames)
{
    EXPECT_EQ(formNameOf("/kivo-cgi/getparam.cgi"), "getparam.cgi");
    EXPECT_EQ(formNameOf("/kivo-cgi/getparam.cgi/extra"), "getparam.cgi");
    EXPECT_EQ(formNameOf("/kivo-cgi/"), "");
    EXPECT_EQ(formNameOf("/kivo-cgix/a"), "");
    EXPECT_EQ(formNameOf("/kivo-cgi/" + std::string(400, 'a')).size(), 254u - 10u);
}

TEST(AccessControl, UserDecisions)
{
    const std::vector<WebUser> users = {
        {"admin", "adminpw", "dido|listen|talk|conf"},
        {"viewer", "v", "talk"},
        {"cam", "c", "camctrl"},
        {"relay", "r", "do1|do2"},
        {"conf", "k", "conf"},
        {"", "", ""},
        {"", "", ""},
        {"", "", ""},
        {"", "", ""},
        {"", "", ""},
        {"", "", ""},
    };
    struct Case {
        const char* user;
        bool passwordRight;
        uint32_t required;
        AccessOutcome outcome;
        int level;
        uint32_t mask;
    };
    const Case cases[] = {
        {"admin", true, kConf, AccessOutcome::Pass, kAccessFirstUser, kAll},
        {"admin", false, kConf, AccessOutcome::WrongPassword, kAccessNone, 0},
        {"Admin", true, kConf, AccessOutcome::UnknownUser, kAccessNone, 0}, // names are case-sensitive
        {"", true, kConf, AccessOutcome::UnknownUser, kAccessNone, 0},
        {"nobody", true, kAnyUser, AccessOutcome::UnknownUser, kAccessNone, 0},
        {"viewer", true, kAnyUser, AccessOutcome::Pass, kAccessOtherUser, kTalk | kAnyUser},
        {"viewer", true, kConf, AccessOutcome::NoPrivilege, kAccessOtherUser, kTalk | kAnyUser},
        {"viewer", true, kCamCtrl, AccessOutcome::NoPrivilege, kAccessOtherUser, kTalk | kAnyUser},
        {"cam", true, kCamCtrl, AccessOutcome::Pass, kAccessOtherUser, kCamCtrl | kAnyUser},
        {"relay", true, kConf | kAnyUser, AccessOutcome::Pass, kAccessOtherUser, kDo1 | kDo2 | kAnyUser},
        {"conf", true, kConf, AccessOutcome::Pass, kAccessOtherUser, kConf | kAnyUser},
        {"conf", false, kConf, AccessOutcome::WrongPassword, kAccessNone, 0},
    };
    for (const Case& c : cases) {
        std::string checkedAgainst;
        AccessDecision d = decideAccess(c.required, users, c.user, [&](const char* stored) {
            checkedAgainst = stored;
            return c.passwordRight ? 1 : 0;
        });
        EXPECT_EQ(d.outcome, c.outcome) << c.user << " " << c.required;
        EXPECT_EQ(d.level, c.level) << c.user;
        EXPECT_EQ(d.mask, c.mask) << c.user;
        if (c.outcome == AccessOutcome::Pass || c.outcome == AccessOutcome::WrongPassword) {
            EXPECT_FALSE(checkedAgainst.empty()) << "the user's own password is checked";
        }
    }
    // The password checked is the named user's own.
    std::string checked;
    decideAccess(kCamCtrl, users, "cam", [&](const char* stored) {
        checked = stored;
        return 1;
    });
    EXPECT_EQ(checked, "c");
    // A stale Digest nonce is its own outcome (challenge again, not a failed login).
    EXPECT_EQ(decideAccess(kConf, users, "admin", [](const char*) { return -1; }).outcome, AccessOutcome::StaleNonce);
    // Free paths and access control switched off.
    EXPECT_EQ(decideAccess(0, users, "", [](const char*) { return 0; }).mask, 0u);
    std::vector<WebUser> open = users;
    open[0].password = "";
    AccessDecision off = decideAccess(kConf, open, "", [](const char*) { return 0; });
    EXPECT_EQ(off.outcome, AccessOutcome::Pass);
    EXPECT_EQ(off.level, kAccessFirstUser);
    EXPECT_EQ(off.mask, kAll);
}

TEST(AccessControl, CrossSiteRequests)
{
    struct Case {
        const char* origin;
        const char* referer;
        const char* host;
        bool same;
    };
    const Case cases[] = {
        {nullptr, nullptr, "dev:8080", true}, // viewer control, scripts: neither header
        {"http://dev:8080", nullptr, "dev:8080", true},
        {"http://DEV:8080", nullptr, "dev:8080", true},
        {"http://dev", nullptr, "dev:80", true},
        {nullptr, "http://dev:8080/system_general.asp", "dev:8080", true},
        {"http://evil.example", nullptr, "dev:8080", false},
        {"http://dev:8081", nullptr, "dev:8080", false},
        {"null", nullptr, "dev:8080", false},
        {nullptr, "http://evil.example/dev:8080", "dev:8080", false},
        {nullptr, "http://dev:8080@evil.example/", "dev:8080", false},
        {nullptr, "garbage", "dev:8080", false},
        {"http://dev:8080", nullptr, nullptr, false},
        {"http://evil.example", "http://dev:8080/", "dev:8080", false}, // Origin decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameSiteRequest(c.origin, c.referer, c.host), c.same)
            << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
    }
    EXPECT_TRUE(isStateChangingForm("setparam.cgi"));
    EXPECT_TRUE(isStateChangingForm("reboot.cgi"));
    EXPECT_FALSE(isStateChangingForm("getparam.cgi"));
}

} // namespace
