#pragma once
// Access decisions of the web server as plain functions over the URL access
// table and the device users, so they can be checked without a server.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace privilege {
constexpr uint32_t kDo1 = 0x01;
constexpr uint32_t kDo2 = 0x02;
constexpr uint32_t kCamCtrl = 0x04;
constexpr uint32_t kTalk = 0x08;
constexpr uint32_t kConf = 0x10;
constexpr uint32_t kAnyUser = 0x20;
constexpr uint32_t kAll = 0xFFFFFFFF;
} // namespace privilege

// Access levels attached to a request.
constexpr int kAccessNone = 0;
constexpr int kAccessFirstUser = 1; // the first user, or no password configured
constexpr int kAccessOtherUser = 2;

struct tag_UserAccess {
    char path[128];
    uint32_t mask;
};
constexpr int kUserAccessRows = 64;
// Paths and the privilege bits of which a user needs one; a row with mask 0 ends it.
extern const tag_UserAccess UserAccessTable[kUserAccessRows];

constexpr const char kFormPrefix[] = "/kivo-cgi";
constexpr int kWebUsers = 11;

// Privilege bits named in a user's attribute text ("do1|camctrl|talk").
uint32_t parseAccessLimit(const char* text);
// The mask of the table row for exactly this path, or 0.
uint32_t getAccessLimit(const char* path);

// The form a request path names: the component after "/kivo-cgi/" (cut at 254
// characters); empty when the path is not a form path or names none.
bool isFormPath(const std::string& path);
std::string formNameOf(const std::string& path);

// What a normalised request path needs, resolved the way the handlers will
// serve it: 0 for the device description and the RTSP-over-HTTP form, the
// table's mask for listed paths, the configuration bit for the section reader
// and the configuration pages the table does not list, and any known user for
// every other page, file or form.
uint32_t requiredPrivilege(const std::string& path, const std::string& tunnelFormName,
                           const std::function<bool(const std::string&)>& formRegistered);

// Forms that change the device: a cross-site request must not reach them.
bool isStateChangingForm(const std::string& formName);
// False when an Origin or Referer header names a site other than the Host.
bool sameSiteRequest(const char* origin, const char* referer, const char* host);

struct WebUser {
    std::string name, password, attributes;
};

enum class AccessOutcome { Pass, UnknownUser, WrongPassword, StaleNonce, NoPrivilege };

struct AccessDecision {
    AccessOutcome outcome;
    int level;
    uint32_t mask;
};

// Checks a request for a path that needs `required` (not 0). users[0] is the
// first user; an empty first password switches the check off. checkPassword
// gets the stored password of the named user and returns 1 right, 0 wrong,
// -1 right but with a stale Digest nonce.
AccessDecision decideAccess(uint32_t required, const std::vector<WebUser>& users, const std::string& userName,
                            const std::function<int(const char* stored)>& checkPassword);
