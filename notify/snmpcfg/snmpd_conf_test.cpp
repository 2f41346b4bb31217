// The agent's configuration file for each combination of versions,
// communities and v3 authentication.
#include "snmpd_conf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the five values that the cases vary and fixes the others. Both passwords are set here, so
// whether a user appears in a case depends on versions and auth alone; a test of an empty password
// has to clear the field afterwards.
SnmpSettings settings(const char* versions, const char* ro, const char* rw, const char* auth, const char* privacy)
{
    SnmpSettings s;
    s.versions = versions;
    s.readCommunity = ro;
    s.writeCommunity = rw;
    s.authType = auth;
    s.privacy = privacy;
    s.privacyPass = "privpass1";
    s.adminPass = "secret123";
    s.hostName = "Nuvra Q8 Video Encoder";
    s.location = "Hall 2";
    s.contact = "desk";
    return s;
}

// What a read community of "harbor" must yield. The view line and the # headings are not listed,
// so a change to them passes unnoticed by the presence checks.
const std::string kReadLines = "com2sec  readonly  default harbor\n"
                               "group MyROGroup v1         readonly\ngroup MyROGroup v2c        readonly\n"
                               "access MyROGroup \"\"      any       noauth    exact  all    none   none\n";
// Expected when "dock" is the write community beside "harbor"; the names have to differ, or the
// writer's lines are dropped.
const std::string kWriteLines = "com2sec  readwrite  default dock\n"
                                "group MyRWGroup v1         readwrite\ngroup MyRWGroup v2c        readwrite\n"
                                "access MyRWGroup \"\"      any       noauth    exact  all    all    none\n";
// The system name has spaces and still stands unquoted, unlike a community or password with
// spaces.
const std::string kSystemLines = "sysname Nuvra Q8 Video Encoder\nsyslocation Hall 2\nsyscontact desk\n"
                                 "sysObjectID 1.3.6.1.4.1.32473.8.1.2\n";

// Every line of `lines` is in `text`.
::testing::AssertionResult hasLines(const std::string& text, const std::string& lines)
{
    size_t start = 0;
    // The text in lines has to end with a newline, because each round continues just behind the
    // newline it found. The order of the lines in the text is not checked.
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        std::string line = lines.substr(start, end - start);
        // Newlines on both sides force a whole-line match: "rwuser admin auth" is not found in
        // "rwuser admin authPriv". The one put before the text lets its first line match too.
        if (("\n" + text).find("\n" + line + "\n") == std::string::npos)
            return ::testing::AssertionFailure() << "missing \"" << line << "\" in\n" << text;
        start = end + 1;
    }
    return ::testing::AssertionSuccess();
}

struct Case {
    const char* name;
    SnmpSettings in;
    // Checked line by line with hasLines, whereas absent holds plain substrings that may not occur
    // anywhere, even inside a longer line.
    std::vector<std::string> present;
    std::vector<std::string> absent; // texts that must not appear
};

TEST(SnmpdConf, FileByVersionsCommunitiesAndAuthentication)
{
    const std::string noUser = "createUser";
    // The v3 only cases still pass two distinct communities, which shows that versions, not empty
    // communities, keeps the access lines out. The last case has privacy on, yet type "4" must
    // stop the user before privacy is looked at.
    const Case cases[] = {
        {"all versions, default communities: read only, no user without authentication",
         settings("1", "harbor", "harbor", "1", "0"),
         {kReadLines, kSystemLines, "engineIDType 3\nengineIDNic ixp1\n"},
         {"readwrite", "MyRWGroup", noUser, "rwuser"}},
        {"v1 and v2c with a distinct write community",
         settings("2", "harbor", "dock", "1", "0"),
         {kReadLines, kWriteLines, kSystemLines},
         {"engineID", noUser}},
        {"v1 and v2c, write community empty", settings("2", "harbor", "", "1", "0"), {kReadLines}, {"readwrite"}},
        {"v3 only, MD5 without privacy",
         settings("3", "harbor", "dock", "2", "0"),
         {kSystemLines, "rwuser admin auth\ncreateUser admin MD5 secret123\n"},
         {"com2sec", "group", "view", "access", "DES"}},
        {"v3 only, SHA with DES privacy",
         settings("3", "harbor", "dock", "3", "1"),
         {"rwuser admin authPriv\ncreateUser admin SHA secret123 DES privpass1\n"},
         {"com2sec"}},
        {"all versions, SHA with privacy",
         settings("1", "harbor", "dock", "3", "1"),
         {kReadLines, kWriteLines, "createUser admin SHA secret123 DES privpass1\n"},
         {}},
        {"unknown authentication type: no user",
         settings("3", "harbor", "dock", "4", "1"),
         {"engineIDType 3\n"},
         {noUser, "rwuser"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = snmpdConf(c.in);
        for (const std::string& lines : c.present)
            EXPECT_TRUE(hasLines(text, lines));
        for (const std::string& part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in\n" << text;
    }
}

TEST(SnmpdConf, NoUserWithoutAPasswordEmptyValuesLeftOutSpacedValuesQuoted)
{
    SnmpSettings s = settings("1", "my harbor", "", "3", "0");
    // Type "3" selects SHA, so the empty password is the sole reason for the missing user.
    s.adminPass = "";
    std::string text = snmpdConf(s);
    EXPECT_EQ(text.find("createUser"), std::string::npos) << text;
    EXPECT_TRUE(hasLines(text, "com2sec  readonly  default \"my harbor\"\n"));

    s.adminPass = "two words";
    text = snmpdConf(s);
    EXPECT_TRUE(hasLines(text, "createUser admin SHA \"two words\"\n"));

    // Host name and contact stay set; one empty value must drop its own line without a bare
    // keyword remaining.
    s.location = "";
    EXPECT_EQ(snmpdConf(s).find("syslocation"), std::string::npos) << "the agent refuses an empty value";
}

} // namespace
