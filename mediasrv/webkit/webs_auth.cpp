// Basic and Digest checks. Nonces are issued by this server: the issue time and
// an MD5 over it and a per-process secret, so a nonce can be told genuine and
// its age checked. A short book of the nonces issued last keeps what each has
// been used with, so that a captured Authorization header cannot be sent again.
#include "webs_internal.h"

#include "authenticator.h"
#include "entropy.h"
#include "md5.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

namespace {

constexpr size_t kTimeHexLength = 8;
constexpr size_t kUniqueHexLength = 8; // random: two nonces of one second differ
constexpr size_t kMd5HexLength = 32;

const std::string& nonceSecret()
{
    static const std::string secret = [] {
        unsigned char raw[16];
        fillRandom(raw, sizeof(raw));
        char hex[33];
        for (size_t i = 0; i < sizeof(raw); ++i)
            snprintf(hex + 2 * i, 3, "%02x", raw[i]);
        return std::string(hex);
    }();
    return secret;
}

std::string md5Hex(const std::string& text)
{
    char out[kMd5HexLength + 1];
    our_MD5Data(text.data(), static_cast<int>(text.size()), out);
    return out;
}

unsigned nowSeconds() { return static_cast<unsigned>(websNowMs() / 1000); }

// Over the issue time and the unique part.
std::string nonceSeal(const std::string& stamp) { return md5Hex(stamp + ":" + nonceSecret() + ":" + websGetRealm()); }

// Equal texts, compared in time that depends only on their lengths.
bool sameText(const std::string& a, const std::string& b)
{
    size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// Unknown: not issued by this process (a forgery, or a nonce from before a
// restart, which a browser's saved login still sends).
enum class NonceState { Unknown, Fresh, Stale };

NonceState checkNonce(const std::string& nonce)
{
    constexpr size_t kStampLength = kTimeHexLength + kUniqueHexLength;
    if (nonce.size() != kStampLength + kMd5HexLength)
        return NonceState::Unknown;
    std::string timeHex = nonce.substr(0, kTimeHexLength);
    if (!sameText(nonce.substr(kStampLength), nonceSeal(nonce.substr(0, kStampLength))))
        return NonceState::Unknown;
    unsigned issued = static_cast<unsigned>(strtoul(timeHex.c_str(), nullptr, 16));
    unsigned now = nowSeconds();
    if (issued > now || now - issued > static_cast<unsigned>(websGetLimits().nonceLifetimeSec)) {
        return NonceState::Stale;
    }
    return NonceState::Fresh;
}

// What a nonce has been used with: the nonce counts of qop=auth requests (a
// window of the highest ones), and whether a request without qop used it.
struct NonceUse {
    std::string nonce;
    std::set<unsigned long> counts;
    bool usedWithoutQop = false;
};

constexpr size_t kNonceBookSize = 256; // the oldest issued nonce goes first
constexpr size_t kCountWindow = 64;    // requests of one nonce may arrive out of order

std::deque<NonceUse>& nonceBook()
{
    static std::deque<NonceUse> book;
    return book;
}

void recordIssued(const std::string& nonce)
{
    std::deque<NonceUse>& book = nonceBook();
    if (book.size() >= kNonceBookSize)
        book.pop_front();
    book.push_back(NonceUse{nonce, {}, false});
}

// True the first time the nonce is used with this count (empty: no qop, one
// use only). A nonce no longer in the book counts as used.
bool firstUse(const std::string& nonce, const std::string& ncHex)
{
    for (NonceUse& use : nonceBook()) {
        if (use.nonce != nonce)
            continue;
        if (ncHex.empty()) {
            bool first = !use.usedWithoutQop;
            use.usedWithoutQop = true;
            return first;
        }
        char* end = nullptr;
        unsigned long nc = strtoul(ncHex.c_str(), &end, 16);
        if (nc == 0 || *end != '\0' || use.counts.count(nc) != 0)
            return false;
        if (use.counts.size() >= kCountWindow) {
            if (nc < *use.counts.begin())
                return false;
            use.counts.erase(use.counts.begin());
        }
        use.counts.insert(nc);
        return true;
    }
    return false;
}

std::string lowerHex(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

} // namespace

std::string websMakeNonce()
{
    unsigned char unique[kUniqueHexLength / 2];
    fillRandom(unique, sizeof(unique));
    char stamp[kTimeHexLength + kUniqueHexLength + 1];
    snprintf(stamp, sizeof(stamp), "%08x%02x%02x%02x%02x", nowSeconds(), unique[0], unique[1], unique[2], unique[3]);
    std::string nonce = std::string(stamp) + nonceSeal(stamp);
    recordIssued(nonce);
    return nonce;
}

int websCheckBasicPassword(webs_t wp, const char* stored)
{
    if (!(wp->flags & WEBS_AUTH_BASIC) || !stored)
        return 0;
    return sameText(wp->password, stored) ? 1 : 0;
}

int websCheckDigest(webs_t wp, const char* stored)
{
    const WebsDigest& d = wp->digest;
    if (!(wp->flags & WEBS_AUTH_DIGEST) || !stored)
        return 0;
    if (d.realm != websGetRealm() || d.uri != wp->url || d.response.empty())
        return 0;
    if (!d.algorithm.empty() && strcasecmp(d.algorithm.c_str(), "MD5") != 0)
        return 0;
    NonceState nonce = checkNonce(d.nonce);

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
    if (!sameText(lowerHex(d.response), expected))
        return 0;
    // The password is right, but the nonce is unknown or expired, or the request
    // is a replay or its nonce left the book: no access, and the stale challenge
    // lets the client retry with a fresh nonce without asking the person again.
    if (nonce != NonceState::Fresh || !firstUse(d.nonce, d.qop.empty() ? std::string() : d.nc)) {
        wp->staleNonce = true;
        return -1;
    }
    return 1;
}
