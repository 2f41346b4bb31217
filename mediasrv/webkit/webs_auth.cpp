// Basic and Digest checks. Nonces are issued by this server: the issue time and
// an MD5 over it and a per-process secret, so a nonce can be told genuine and
// its age checked without keeping a list.
#include "webs_internal.h"

#include "authenticator.h"
#include "entropy.h"
#include "md5.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kTimeHexLength = 8;
constexpr size_t kMd5HexLength = 32;

const std::string& nonceSecret() {
    static const std::string secret = [] {
        unsigned char raw[16];
        fillRandom(raw, sizeof(raw));
        char hex[33];
        for (size_t i = 0; i < sizeof(raw); ++i) snprintf(hex + 2 * i, 3, "%02x", raw[i]);
        return std::string(hex);
    }();
    return secret;
}

std::string md5Hex(const std::string& text) {
    char out[kMd5HexLength + 1];
    our_MD5Data(text.data(), static_cast<int>(text.size()), out);
    return out;
}

unsigned nowSeconds() { return static_cast<unsigned>(websNowMs() / 1000); }

std::string nonceSeal(const std::string& timeHex) {
    return md5Hex(timeHex + ":" + nonceSecret() + ":" + websGetRealm());
}

// Equal texts, compared in time that depends only on their lengths.
bool sameText(const std::string& a, const std::string& b) {
    size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

enum class NonceState { Forged, Fresh, Stale };

NonceState checkNonce(const std::string& nonce) {
    if (nonce.size() != kTimeHexLength + kMd5HexLength) return NonceState::Forged;
    std::string timeHex = nonce.substr(0, kTimeHexLength);
    if (!sameText(nonce.substr(kTimeHexLength), nonceSeal(timeHex))) return NonceState::Forged;
    unsigned issued = static_cast<unsigned>(strtoul(timeHex.c_str(), nullptr, 16));
    unsigned now = nowSeconds();
    if (issued > now || now - issued > static_cast<unsigned>(websGetLimits().nonceLifetimeSec)) {
        return NonceState::Stale;
    }
    return NonceState::Fresh;
}

std::string lowerHex(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

} // namespace

std::string websMakeNonce() {
    char timeHex[kTimeHexLength + 1];
    snprintf(timeHex, sizeof(timeHex), "%08x", nowSeconds());
    return std::string(timeHex) + nonceSeal(timeHex);
}

int websCheckBasicPassword(webs_t wp, const char* stored) {
    if (!(wp->flags & WEBS_AUTH_BASIC) || !stored) return 0;
    return sameText(wp->password, stored) ? 1 : 0;
}

int websCheckDigest(webs_t wp, const char* stored) {
    const WebsDigest& d = wp->digest;
    if (!(wp->flags & WEBS_AUTH_DIGEST) || !stored) return 0;
    if (d.realm != websGetRealm() || d.uri != wp->url || d.response.empty()) return 0;
    if (!d.algorithm.empty() && strcasecmp(d.algorithm.c_str(), "MD5") != 0) return 0;
    NonceState nonce = checkNonce(d.nonce);
    if (nonce == NonceState::Forged) return 0;

    std::string expected;
    if (d.qop.empty()) {
        Authenticator auth;
        auth.setRealmAndNonce(d.realm.c_str(), d.nonce.c_str());
        auth.setUsernameAndPassword(d.username.c_str(), stored, 0);
        char* response = auth.computeDigestResponse(wp->method.c_str(), d.uri.c_str());
        expected = response;
        auth.reclaimDigestResponse(response);
    } else if (d.qop == "auth" && !d.nc.empty() && !d.cnonce.empty()) {
        std::string ha1 = md5Hex(d.username + ":" + d.realm + ":" + stored);
        std::string ha2 = md5Hex(wp->method + ":" + d.uri);
        expected = md5Hex(ha1 + ":" + d.nonce + ":" + d.nc + ":" + d.cnonce + ":" + d.qop + ":" + ha2);
    } else {
        return 0;
    }
    if (!sameText(lowerHex(d.response), expected)) return 0;
    if (nonce == NonceState::Stale) {
        wp->staleNonce = true;
        return -1;
    }
    return 1;
}
