// The whole device on a PC: an input closing in the board simulation reaches
// the trap receivers (snmptrapd), the HTTP event servers and the relay; a
// committed change brings the configuration trap; the imprint reaches the
// simulated chip; procguard brings a killed diwatch back.
#include "board_sim.h"
#include "bounded_waits.h"
#include "device_under_test.h"
#include "http_receiver.h"
#include "trap_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;

const std::vector<std::string> kWholeDevice = {"vcodecd",    "ctlhub",   "mediasrv", "procguard",
                                               "httpnotify", "trapsend", "diwatch",  "osdstamp"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t countTraps(const TrapPeer& peer, const std::string& community, const std::string& part)
{
    const std::vector<std::string> traps = peer.traps();
    return size_t(std::count_if(traps.begin(), traps.end(), [&](const std::string& t) {
        return contains(t, "community " + community + " ") && contains(t, part);
    }));
}

bool relayClosed(int n)
{
    boardsim::DigitalIoState state{};
    return boardsim::loadDigitalIo(state) && (uint32_t(state.relaysClosed) & (1u << (n - 1)));
}

TEST(AlarmDevice, InputOneReachesTrapReceiversEventServersAndTheRelay)
{
    TrapPeer traps({"127.0.0.1", "127.0.0.2"}, {"alpha", "bravo"});
    ASSERT_TRUE(traps.running()) << traps.log();
    HttpReceiver server1, server2, server3;
    DeviceUnderTest device({
        {"snmp", "trapserver01", "127.0.0.1"},
        {"snmp", "trapcomm01", "alpha"},
        {"snmp", "trapserver02", "127.0.0.2"},
        {"snmp", "trapcomm02", "bravo"},
        {"httpevent", "server01", server1.url("/alarm.cgi")},
        {"httpevent", "username01", "camera"},
        {"httpevent", "password01", "s3cret"},
        {"httpevent", "server02", server2.url("/")},
        {"httpevent", "server03", server3.url("/in")},
        {"httpevent", "password03", "door"},
        {"dialarm", "enable", "1"},
        {"dialarm", "sendhttpevent01", "1"},
        {"dialarm", "eventserver01", "5"},
        {"dialarm", "customcgicmd01", "&cam=1"},
        {"dialarm", "triggerdo1_01", "1"},
        {"disch", "all", "1"},
        {"video", "imprinttimestamp", "2"},
        {"video", "text", "Gate"},
    });
    ASSERT_TRUE(device.start(kWholeDevice)) << device.failure();

    // Every start of trapsend sends the cold-start trap to both receivers.
    ASSERT_TRUE(eventually(
        [&] {
            return countTraps(traps, "alpha", "enterprise=iso.3.6.1.6.3.1.1.5.1 ") >= 1 &&
                countTraps(traps, "bravo", "enterprise=iso.3.6.1.6.3.1.1.5.1 ") >= 1;
        },
        20s))
        << traps.log() << device.log("trapsend");
    ASSERT_TRUE(device.waitLive("event", "di01status", "1", 20s)) << "the idle input reads high\n"
                                                                  << device.log("diwatch");
    EXPECT_FALSE(relayClosed(1));

    // The input closes: low level is the default trigger condition.
    ASSERT_TRUE(boardsim::updateDigitalIo(
        [](auto& s) { s.inputWord = uint32_t(s.inputWord) & ~boardsim::digitalInputBit(1); }));

    const std::string inputTrap = "vars=iso.3.6.1.4.1.32473.8.1.2.2.2.0 = INTEGER: 1";
    EXPECT_TRUE(eventually(
        [&] { return countTraps(traps, "alpha", inputTrap) >= 1 && countTraps(traps, "bravo", inputTrap) >= 1; }, 20s))
        << traps.log() << device.live("event", "di01status") << device.log("ctlhub");
    ASSERT_TRUE(server1.waitForRequests(1, 20000)) << device.log("httpnotify");
    ASSERT_TRUE(server3.waitForRequests(1, 20000)) << device.log("httpnotify");
    EXPECT_EQ(server1.requests()[0],
              "GET /alarm.cgi?event=DI1&cam=1 HTTP/1.1\r\n"
              "User-Agent: Nuvra Encoder V1.1\r\n"
              "Authorization: Basic Y2FtZXJhOnMzY3JldA==\r\n"
              "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_TRUE(contains(server3.requests()[0], "GET /in?event=DI1&cam=1 HTTP/1.1\r\n"));
    EXPECT_TRUE(contains(server3.requests()[0], "Authorization: Basic OmRvb3I=\r\n"));
    EXPECT_TRUE(server2.requests().empty()) << "mask 0x5: servers 1 and 3 only";
    EXPECT_TRUE(eventually([] { return relayClosed(1); }, 20s));
    EXPECT_FALSE(relayClosed(2));
    EXPECT_TRUE(device.waitLive("event", "do01status", "1", 20s)) << "diwatch sees the closed relay";
    EXPECT_EQ(device.live("event", "di01status"), "0");

    // A committed change brings the configuration-changed trap.
    const size_t configTraps = countTraps(traps, "alpha", "vars=iso.3.6.1.4.1.32473.8.1.2.2.1.0 = ");
    ASSERT_TRUE(device.commit({{"system", "hostname", "Lab"}}, 20s)) << device.failure();
    EXPECT_TRUE(eventually(
        [&] { return countTraps(traps, "alpha", "vars=iso.3.6.1.4.1.32473.8.1.2.2.1.0 = ") > configTraps; }, 20s))
        << traps.log() << device.log("trapsend");

    // The imprint is burnt into the pictures: the text, a dash and the time.
    EXPECT_TRUE(eventually([&] { return contains(device.log("vcodecd"), "on-screen text \"Gate-"); }, 20s))
        << device.log("vcodecd") << device.log("osdstamp");
}

// procguard's real period: diwatch killed is running again within its 10 s
// (plus a little for the restart itself), as procguard's own child.
TEST(AlarmDevice, ProcguardRestartsAKilledDiwatch)
{
    DeviceUnderTest device;
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "procguard", "diwatch"})) << device.failure();
    ASSERT_TRUE(device.waitLive("event", "di01status", "1"));
    const pid_t first = device.pid("diwatch");
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    ASSERT_EQ(device.waitExit("diwatch", 5s), -1);
    device.setLive("event", "di01status", "x");
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.waitLive("event", "di01status", "1", 20s)) << device.log("procguard");
    const auto back = std::chrono::steady_clock::now() - killedAt;
    EXPECT_GE(back, 9s) << "restarted before the heartbeat went silent for 10 s";
    EXPECT_LE(back, 13s);
    EXPECT_TRUE(contains(device.log("procguard"), "[ReatartProcess]  Restart diwatch....."));
}

} // namespace
