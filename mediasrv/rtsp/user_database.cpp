#include "user_database.h"

#include "rtsp_request.h"
#include "store_view.h"

#include <cstdio>
#include <cstring>

UserAuthenticationDatabase::UserAuthenticationDatabase(const char* realm, unsigned passwordsAreMD5)
    : passwordsAreMD5_(passwordsAreMD5)
{
    std::snprintf(realm_, sizeof realm_, "%s", realm ? realm : "");
}

bool UserAuthenticationDatabase::lookupPassword(const char* name, char* out, size_t size) const
{
    if (!name)
        return false;
    for (int n = 1; n <= kRtspUserCount; ++n) {
        char key[16];
        char user[64];
        std::snprintf(key, sizeof key, "username%02d", n);
        store_view::copyValue("security", key, user, sizeof user);
        if (user[0] == '\0' || std::strcmp(user, name) != 0)
            continue;
        std::snprintf(key, sizeof key, "userpass%02d", n);
        store_view::copyValue("security", key, out, size);
        return true;
    }
    return false;
}

void UserAuthenticationDatabase::realm(char* out, size_t size) const
{
    store_view::copyValue("system", "serialnumber", out, size);
}

bool UserAuthenticationDatabase::anyPassword() const
{
    for (int n = 1; n <= kRtspUserCount; ++n) {
        char key[16];
        char pass[64];
        std::snprintf(key, sizeof key, "userpass%02d", n);
        if (store_view::copyValue("security", key, pass, sizeof pass)[0] != '\0')
            return true;
    }
    return false;
}

bool digestAuthorizationOK(const char* request, size_t length, const char* method, const Authenticator& issued,
                           const UserAuthenticationDatabase& db)
{
    if (!issued.nonce() || !issued.realm())
        return false;
    rtsp::DigestParams d;
    if (!rtsp::parseDigestAuthorization(request, length, d))
        return false;
    if (std::strcmp(d.realm, issued.realm()) != 0 || std::strcmp(d.nonce, issued.nonce()) != 0)
        return false;
    char password[64];
    if (!db.lookupPassword(d.username, password, sizeof password))
        return false;
    Authenticator check;
    check.setRealmAndNonce(d.realm, d.nonce);
    check.setUsernameAndPassword(d.username, password, db.passwordsAreMD5());
    char* expected = check.computeDigestResponse(method, d.uri);
    bool ok = expected && std::strcmp(expected, d.response) == 0;
    check.reclaimDigestResponse(expected);
    std::memset(password, 0, sizeof password);
    return ok;
}
