#pragma once

// HTTP Digest authentication (RFC 2617, without qop) for RTSP: the realm, nonce,
// user name and password of one side, and the response they give for a request.
// Every string is an owned copy (delete[]).
class Authenticator {
public:
    Authenticator() = default;
    Authenticator(const Authenticator& other);
    Authenticator& operator=(const Authenticator& other);
    virtual ~Authenticator();

    void setRealmAndNonce(const char* realm, const char* nonce);
    // The realm and a fresh nonce: the hex MD5 of the current time and a
    // process-wide counter, so two nonces never repeat.
    void setRealmAndRandomNonce(const char* realm);
    // passwordIsMD5: password already holds the 32-character hex MD5 of
    // "user:realm:password".
    void setUsernameAndPassword(const char* user, const char* password, unsigned passwordIsMD5);

    const char* realm() const { return realm_; }
    const char* nonce() const { return nonce_; }
    const char* username() const { return username_; }
    const char* password() const { return password_; }

    // MD5(HA1:nonce:MD5(method:uri)) as 32 lowercase hex characters; release
    // it with reclaimDigestResponse.
    char* computeDigestResponse(const char* method, const char* uri) const;
    void reclaimDigestResponse(char* response) const;

    void reset();
    void resetRealmAndNonce();
    void resetUsernameAndPassword();

private:
    void assign(const char* realm, const char* nonce, const char* user, const char* password, unsigned passwordIsMD5);

    char* realm_ = nullptr;
    char* nonce_ = nullptr;
    char* username_ = nullptr;
    char* password_ = nullptr;
    unsigned passwordIsMD5_ = 0;
};
