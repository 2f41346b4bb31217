/*
 * Builds the text of the SNMP agent's configuration from one settings record, appending to a
 * single string that is returned to the caller. The versions value picks the parts: "1" runs both
 * the community and the user branch, "2" and "3" run one each, and any other value leaves just the
 * system lines. The helpers append to the string they are handed, so the order of the calls is the
 * order of the lines in the result.
 */
#include "snmpd_conf.h"

#include <utility>

namespace {

constexpr char kEnterpriseObject[] = "1.3.6.1.4.1.32473.8.1.2";
constexpr char kInterface[] = "ixp1";

// One word of a configuration line; a value with spaces is quoted (the store
// admits no quotes in these values).
std::string word(const std::string& value)
{
    // Callers test for an empty value first: an empty word comes back unquoted and would leave its
    // line one field short.
    return value.find(' ') == std::string::npos ? value : "\"" + value + "\"";
}

void communityLines(const SnmpSettings& s, std::string& out)
{
    const bool reader = !s.readCommunity.empty();
    // Equal communities count as read access: with both set to "harbor", writer is false and no
    // readwrite line appears.
    const bool writer = !s.writeCommunity.empty() && s.writeCommunity != s.readCommunity;
    if (!reader && !writer)
        return;
    out += "#        sec.name  source          community\n";
    if (writer)
        out += "com2sec  readwrite  default " + word(s.writeCommunity) + "\n";
    if (reader)
        out += "com2sec  readonly  default " + word(s.readCommunity) + "\n";
    out += "#               sec.model  sec.name\n";
    if (writer)
        out += "group MyRWGroup v1         readwrite\ngroup MyRWGroup v2c        readwrite\n";
    if (reader)
        out += "group MyROGroup v1         readonly\ngroup MyROGroup v2c        readonly\n";
    out += "#           incl/excl subtree                          mask\n";
    out += "view all    included  .1                               80\n";
    out += "#                context sec.model sec.level match  read   write  notif\n";
    if (writer)
        out += "access MyRWGroup \"\"      any       noauth    exact  all    all    none\n";
    if (reader)
        out += "access MyROGroup \"\"      any       noauth    exact  all    none   none\n";
}

void userLines(const SnmpSettings& s, std::string& out)
{
    out += "engineIDType 3\nengineIDNic ";
    out += kInterface;
    out += "\n";
    // Type "1" and unknown types both end with a null hash, by which time the engine ID lines are
    // already in the output.
    const char* hash = s.authType == "2" ? "MD5" : s.authType == "3" ? "SHA" : nullptr;
    if (hash == nullptr || s.adminPass.empty())
        return; // no user without authentication
    if (s.privacy == "1") {
        // authPriv demands encrypted requests from admin, while auth in the other branch accepts
        // signed ones without encryption.
        out += "rwuser admin authPriv\n";
        out += std::string("createUser admin ") + hash + " " + word(s.adminPass) + " DES";
        // With no privacy passphrase on the line, the agent takes the authentication passphrase
        // for DES as well.
        if (!s.privacyPass.empty())
            out += " " + word(s.privacyPass);
        out += "\n";
    } else {
        out += "rwuser admin auth\n";
        out += std::string("createUser admin ") + hash + " " + word(s.adminPass) + "\n";
    }
}

} // namespace

std::string snmpdConf(const SnmpSettings& s)
{
    std::string out;
    if (s.versions == "1" || s.versions == "2")
        communityLines(s, out);
    // The agent refuses a name without a value; an empty one keeps the agent's own.
    const std::pair<const char*, const std::string*> system[] = {
        {"sysname", &s.hostName}, {"syslocation", &s.location}, {"syscontact", &s.contact}};
    // These values run to the end of their line, so they are written without the quoting that
    // word() gives to single fields.
    for (const auto& [name, value] : system)
        if (!value->empty())
            out += std::string(name) + " " + *value + "\n";
    out += std::string("sysObjectID ") + kEnterpriseObject + "\n";
    if (s.versions == "1" || s.versions == "3")
        userLines(s, out);
    return out;
}
