#pragma once
// The RTSP users and the Digest check of a request against the realm and
// nonce a session issued.

#include "authenticator.h"

#include <cstddef>

constexpr int kRtspUserCount = 11; // security/username01 .. username11

class UserAuthenticationDatabase {
public:
    UserAuthenticationDatabase(const char* realm, unsigned passwordsAreMD5);
    virtual ~UserAuthenticationDatabase() = default;

    // The password of the first configured user whose name equals name
    // exactly, copied into out; false when none does.
    virtual bool lookupPassword(const char* name, char* out, size_t size) const;
    // The current system/serialnumber (not the text given at construction).
    void realm(char* out, size_t size) const;
    // Authentication is on while the first user has a password, as on the web.
    bool loginRequired() const;
    unsigned passwordsAreMD5() const { return passwordsAreMD5_; }

private:
    char realm_[100];
    unsigned passwordsAreMD5_;
};

enum class DigestOutcome {
    Refused,
    // The response is right, but for a nonce other than the one issued (from an
    // earlier connection, or from before a restart): the client may answer the
    // next challenge without asking the person again.
    StaleNonce,
    Passed,
};

// How the Digest Authorization of request[0, length) answers the realm and
// nonce in issued (no nonce issued yet: the current realm), for method and a
// user known to db.
DigestOutcome checkDigestAuthorization(const char* request, size_t length, const char* method,
                                       const Authenticator& issued, const UserAuthenticationDatabase& db);
