/*
 * Answers whether a request's Digest credentials match a configured user. User names, passwords
 * and the serial number used as realm are looked up in the store on each call. The check parses
 * the header, compares realms, finds the password, then recomputes the response and compares it
 * before judging the nonce.
 */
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
        // Unused slots are skipped, so an empty name matches no user.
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

bool UserAuthenticationDatabase::loginRequired() const
{
    char pass[64];
    return store_view::copyValue("security", "userpass01", pass, sizeof pass)[0] != '\0';
}

DigestOutcome checkDigestAuthorization(const char* request, size_t length, const char* method,
                                       const Authenticator& issued, const UserAuthenticationDatabase& db)
{
    rtsp::DigestParams d;
    if (!rtsp::parseDigestAuthorization(request, length, d))
        return DigestOutcome::Refused;
    char realm[100];
    // A realm already issued takes precedence, so a serial number changed after the challenge does
    // not refuse the client's answer.
    if (issued.realm())
        std::snprintf(realm, sizeof realm, "%s", issued.realm());
    else
        db.realm(realm, sizeof realm);
    if (std::strcmp(d.realm, realm) != 0)
        return DigestOutcome::Refused;
    char password[64];
    if (!db.lookupPassword(d.username, password, sizeof password))
        return DigestOutcome::Refused;
    Authenticator check;
    // Computing with the client's own nonce, not the issued one, lets a correct password on an old
    // nonce be told from a wrong password.
    check.setRealmAndNonce(d.realm, d.nonce);
    check.setUsernameAndPassword(d.username, password, db.passwordsAreMD5());
    char* expected = check.computeDigestResponse(method, d.uri);
    bool right = expected && std::strcmp(expected, d.response) == 0;
    check.reclaimDigestResponse(expected);
    std::memset(password, 0, sizeof password);
    if (!right)
        return DigestOutcome::Refused;
    // With no nonce issued yet, even a right response yields StaleNonce, so Passed requires a
    // prior challenge.
    bool issuedNonce = issued.nonce() && std::strcmp(d.nonce, issued.nonce()) == 0;
    return issuedNonce ? DigestOutcome::Passed : DigestOutcome::StaleNonce;
}
