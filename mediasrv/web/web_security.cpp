// The first URL handler: IP filter, cross-site refusal for the forms that change
// the device, and the user check against the access table.
#include "access_control.h"
#include "web_server.h"
#include "store_view.h"

#include "system_log.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

constexpr size_t kLoggedTextMax = 60;

// Request text in the system log: printable characters only, cut short.
std::string loggable(const char* text)
{
    // Null text yields an empty string.
    std::string out;
    for (const char* p = text; p && *p && out.size() < kLoggedTextMax; ++p) {
        // A line break in request text becomes '?', so it cannot start a second log line. The cast
        // is needed because isprint is undefined for negative char values.
        out += std::isprint(static_cast<unsigned char>(*p)) ? *p : '?';
    }
    return out;
}

// The format must hold two %s, user first. Each text is at most 60 characters and the longest
// format used here adds 51, so 171 characters fit in the buffer.
void logSecurity(const char* format, const char* user, const char* path)
{
    char line[200];
    snprintf(line, sizeof(line), format, loggable(user).c_str(), loggable(path).c_str());
    log_main(line);
}

// Position matters: row 01 lands at index 0, and unused rows stay as empty entries so later users
// keep their index. The table is read again for each checked request, so an edit counts from the
// next one.
std::vector<WebUser> storeUsers()
{
    std::vector<WebUser> users(kWebUsers);
    for (int n = 1; n <= kWebUsers; ++n) {
        char key[16];
        WebUser& u = users[static_cast<size_t>(n - 1)];
        snprintf(key, sizeof(key), "username%02d", n);
        u.name = store_view::liveValue("security", key, "");
        snprintf(key, sizeof(key), "userpass%02d", n);
        u.password = store_view::liveValue("security", key, "");
        snprintf(key, sizeof(key), "userattr%02d", n);
        u.attributes = store_view::liveValue("security", key, "");
    }
    return users;
}

// The returned 1 marks the request as finished, so no later handler touches wp after websDone.
int refuse(webs_t wp, int code, const char* message)
{
    websError(wp, code, "%s", message);
    websDone(wp, code);
    return 1;
}

} // namespace

int websSecurityHandler(webs_t wp, char*, char*, int, char*, char* pathText, char*)
{
    const std::string path = pathText;
    if (path == "/nuvra.xml") {
        printf("return ");
        return 0;
    }
    if (*websGetRequestIpaddr(wp) && !store_view::isValidIP(websGetRequestAddress(wp))) {
        return refuse(wp, 403, "Access Denied\nProhibited IP");
    }
    // This comes before the user check because a browser may attach a valid login to a request
    // that another site triggered.
    if (isFormPath(path) && isStateChangingForm(formNameOf(path)) &&
        !sameSiteRequest(websGetHeader(wp, "origin"), websGetHeader(wp, "referer"), websGetHeader(wp, "host"))) {
        logSecurity("SEC: Cross-site request by <%s> refused for <%s>", websGetUserName(wp), pathText);
        return refuse(wp, 403, "Access Denied\nCross-site request");
    }
    uint32_t required = requiredPrivilege(
        path, webTunnelFormName(), [](const std::string& form) { return websFormLookup(form.c_str()) != nullptr; });
    // Free paths leave here, before the user table is needed.
    if (required == 0)
        return 0;
    // Only a missing row stops here; an empty first password goes on to decideAccess, which then
    // grants level 1 with every bit.
    if (!store_view::liveValue("security", "userpass01")) {
        return refuse(wp, 503, "Access Denied\nNo user table");
    }

    // The callback keeps decideAccess independent of the login scheme; a request with neither
    // scheme yields 0 without a password comparison.
    AccessDecision d = decideAccess(required, storeUsers(), websGetUserName(wp), [wp](const char* stored) {
        unsigned flags = websGetFlags(wp);
        if (flags & WEBS_AUTH_DIGEST)
            return websCheckDigest(wp, stored);
        if (flags & WEBS_AUTH_BASIC)
            return websCheckBasicPassword(wp, stored);
        return 0;
    });
    switch (d.outcome) {
    case AccessOutcome::Pass:
        // Pages and forms read these back later: a user with only "talk" gets level 2, mask 0x28.
        websSetAccess(wp, d.level, d.mask);
        return 0;
    case AccessOutcome::UnknownUser:
        // A browser's first request carries no user name; it gets the 401 that prompts for a
        // login, but no log line.
        if (*websGetUserName(wp)) {
            logSecurity("SEC: Unknown user <%s> attempted to access <%s>", websGetUserName(wp), pathText);
        }
        return refuse(wp, 401, "Access Denied\nUnknown User");
    case AccessOutcome::WrongPassword:
        logSecurity("SEC: Password fail for user <%s> attempt to access <%s>", websGetUserName(wp), pathText);
        return refuse(wp, 401, "Access Denied\nWrong Password");
    case AccessOutcome::StaleNonce:
        return refuse(wp, 401, "Access Denied\nStale nonce");
    case AccessOutcome::NoPrivilege:
        return refuse(wp, 404, "Page Not Found");
    }
    return refuse(wp, 500, "Web Error");
}
