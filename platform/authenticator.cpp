/*
 * Keeps the Digest credentials of one side as heap strings and hashes them into a response. The
 * setters go through replace(), which frees the old copy before storing a new one, and copying an
 * object duplicates all four strings. The realm and nonce can be set or cleared without touching
 * the user name and password, and the other way round.
 */
#include "authenticator.h"

#include "byte_order.h"
#include "md5.h"
#include "str_dup.h"

#include <atomic>
#include <cstring>
#include <string>
#include <sys/time.h>

namespace {

// Shared by all instances and atomic, so two nonces made in the same microsecond still come from
// different seeds.
std::atomic<unsigned> nonceCounter{0};

std::string text(const char* s) { return s != nullptr ? s : ""; }

std::string md5Hex(const std::string& s)
{
    // 32 hex digits and the terminating zero.
    char hex[33];
    our_MD5Data(s.data(), static_cast<int>(s.size()), hex);
    return hex;
}

void replace(char*& field, const char* value)
{
    delete[] field;
    field = strDup(value);
}

} // namespace

Authenticator::Authenticator(const Authenticator& other)
{
    assign(other.realm_, other.nonce_, other.username_, other.password_, other.passwordIsMD5_);
}

Authenticator& Authenticator::operator=(const Authenticator& other)
{
    // Assigning an object to itself would free each string before it is copied.
    if (this != &other)
        assign(other.realm_, other.nonce_, other.username_, other.password_, other.passwordIsMD5_);
    return *this;
}

Authenticator::~Authenticator() { reset(); }

void Authenticator::assign(const char* realm, const char* nonce, const char* user, const char* password,
                           unsigned passwordIsMD5)
{
    setRealmAndNonce(realm, nonce);
    setUsernameAndPassword(user, password, passwordIsMD5);
}

void Authenticator::setRealmAndNonce(const char* realm, const char* nonce)
{
    replace(realm_, realm);
    replace(nonce_, nonce);
}

void Authenticator::setRealmAndRandomNonce(const char* realm)
{
    unsigned counter = nonceCounter.fetch_add(1) + 1;
    timeval now{};
    gettimeofday(&now, nullptr);
    uint8_t seed[12];
    storeBe32(seed, static_cast<uint32_t>(now.tv_sec));
    storeBe32(seed + 4, static_cast<uint32_t>(now.tv_usec));
    storeBe32(seed + 8, counter);
    char nonce[33];
    our_MD5Data(seed, sizeof seed, nonce);
    setRealmAndNonce(realm, nonce);
}

void Authenticator::setUsernameAndPassword(const char* user, const char* password, unsigned passwordIsMD5)
{
    replace(username_, user);
    replace(password_, password);
    passwordIsMD5_ = passwordIsMD5;
}

char* Authenticator::computeDigestResponse(const char* method, const char* uri) const
{
    // A stored hash is HA1 as it stands, so the user name and realm play no part in it; a plain
    // password needs both set first. Unset strings count as empty.
    std::string ha1 = passwordIsMD5_ ? text(password_).substr(0, 32)
                                     : md5Hex(text(username_) + ":" + text(realm_) + ":" + text(password_));
    std::string ha2 = md5Hex(text(method) + ":" + text(uri));
    std::string response = md5Hex(ha1 + ":" + text(nonce_) + ":" + ha2);
    return strDup(response.c_str());
}

void Authenticator::reclaimDigestResponse(char* response) const { delete[] response; }

void Authenticator::reset()
{
    resetRealmAndNonce();
    resetUsernameAndPassword();
}

void Authenticator::resetRealmAndNonce()
{
    delete[] realm_;
    delete[] nonce_;
    // Null pointers let a second reset, or the destructor after a reset, delete nothing.
    realm_ = nonce_ = nullptr;
}

void Authenticator::resetUsernameAndPassword()
{
    delete[] username_;
    delete[] password_;
    username_ = password_ = nullptr;
    passwordIsMD5_ = 0;
}
