// The web pages in headless Chromium against ctlhub and mediasrv of the build
// tree: webui_browser.py logs in as the administrator, opens every page,
// makes the changes of page_changes.tsv through the pages and reads them
// back, and checks what a talk-only and a camera-control-only user may open;
// here the changes are checked where the device keeps them.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18280;
constexpr char kAdminPassword[] = "Secret123x";

struct Change {
    std::string page, field, value, section, key, saved;
};

std::vector<Change> changeTable()
{
    std::vector<Change> rows;
    std::ifstream in(sourceDir() + "/mediasrv/webui_test/page_changes.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Change c;
        std::getline(fields, c.page, '\t');
        std::getline(fields, c.field, '\t');
        std::getline(fields, c.value, '\t');
        std::getline(fields, c.section, '\t');
        std::getline(fields, c.key, '\t');
        std::getline(fields, c.saved, '\t');
        rows.push_back(c);
    }
    return rows;
}

TEST(WebPagesInABrowser, ShowAndChangeTheSettings)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"security", "userpass01", kAdminPassword},
                                         {"security", "username02", "talker"},
                                         {"security", "userpass02", "TalkPass1"},
                                         {"security", "userattr02", "talk"},
                                         {"security", "username03", "camera"},
                                         {"security", "userpass03", "CamPass12"},
                                         {"security", "userattr03", "camctrl"},
                                         {"video", "maxframe", "1"}}); // one picture a second: the pages need no more
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();
    // What diwatch would report after an alarm closed relay 1 (its switch
    // setting systemio/do01 stays "0") with input 1 high.
    device.setLive("event", "di01status", "1");
    device.setLive("event", "do01status", "1");
    const std::vector<Change> changes = changeTable();
    ASSERT_GT(changes.size(), 20u);

    testsupport::ChildResult browser = testsupport::runChild(
        {"/usr/bin/python3", sourceDir() + "/mediasrv/webui_test/webui_browser.py", std::to_string(kHttpPort),
         kAdminPassword, sourceDir() + "/mediasrv/webui_test/page_changes.tsv", sourceDir() + "/mediasrv/webroot",
         "talker:TalkPass1", "camera:CamPass12"},
        // A guard against a hung browser only: a starved machine takes minutes.
        540s);
    const std::string output = browser.out + browser.err;
    EXPECT_EQ(browser.status, 0) << output << "\nmediasrv:\n" << device.log("mediasrv");

    // Applied by ctlhub and saved in the INI file.
    for (const Change& c : changes) {
        EXPECT_TRUE(testsupport::eventually([&] { return device.saved(c.section, c.key) == c.saved; }, 10s))
            << c.page << " " << c.field << ": " << c.section << "/" << c.key << " is " << device.saved(c.section, c.key)
            << ", not " << c.saved;
    }
    EXPECT_EQ(device.live("system", "hostname"), "Browser Test 1");
    // The refused address changed nothing.
    EXPECT_EQ(device.saved("network", "ipaddress"), "192.168.127.100");
    // No password was ever part of a page.
    for (const char* password : {kAdminPassword, "TalkPass1", "CamPass12"}) {
        EXPECT_EQ(output.find(password), std::string::npos) << password;
    }
}

} // namespace
