// snmptrapd decodes every kind of trap as sent to the two receivers, each with
// its own community.
#include "trap_sender.h"

#include "snmp_trap_buffer.h"
#include "trap_peer.h"

#include <gtest/gtest.h>

namespace {

// Plain substring search, so the expected parts below include a trailing space where a longer
// value could match by its beginning.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TrapPeer, DecodesEveryKindAtBothReceivers)
{
    // The two loopback addresses give each receiver its own destination, and the communities tell
    // the decoded lines apart.
    TrapPeer peer({"127.0.0.1", "127.0.0.2"}, {"alpha", "bravo"});
    ASSERT_TRUE(peer.running());
    const TrapReceiver receivers[] = {{"127.0.0.1", "alpha"}, {"127.0.0.2", "bravo"}};
    for (int kind = 1; kind <= 12; ++kind) {
        // Odd kinds carry an integer and even kinds a text, so both value types occur. The integer
        // is negative to show that its sign survives: kind 3 sends -3.
        TrapRequest request{kind, kind % 2 ? kTrapValueInteger : kTrapValueText, -kind, "text" + std::to_string(kind)};
        for (const TrapReceiver& receiver : receivers)
            ASSERT_TRUE(SendTrap(request, receiver, "10.0.0.7", 4200));
        // Waiting after each kind keeps the log grouped by kind: both traps of one kind are
        // decoded before the next is sent. The lookup below depends on this.
        ASSERT_TRUE(peer.waitForTraps(size_t(2 * kind), 10000)) << "kind " << kind << " was not decoded:\n"
                                                                << peer.log();
    }
    const std::vector<std::string> traps = peer.traps();
    ASSERT_EQ(traps.size(), 24u);
    // The two receivers' datagrams may arrive in either order.
    auto find = [&](int kind, const std::string& community) {
        // Kind 3 occupies entries 4 and 5, so just those two are searched. If neither has the
        // community, the empty result fails the checks that follow.
        for (size_t i = size_t(2 * (kind - 1)); i < size_t(2 * kind); ++i)
            if (contains(traps[i], "community " + community + " "))
                return traps[i];
        return std::string();
    };
    for (int kind = 1; kind <= 12; ++kind) {
        for (int r = 0; r < 2; ++r) {
            const std::string line = find(kind, r == 0 ? "alpha" : "bravo");
            SCOPED_TRACE("kind " + std::to_string(kind) + ": " + line);
            EXPECT_TRUE(contains(line, r == 0 ? "->[127.0.0.1]:162" : "->[127.0.0.2]:162"));
            EXPECT_TRUE(contains(line, " generic=6 specific=.1 uptime=4200 "));
            if (kind <= 2) {
                EXPECT_TRUE(contains(line, "enterprise=iso.3.6.1.6.3.1.1.5.1 "));
                // Nothing may follow "vars=", which proves that the binding list was decoded as
                // empty.
                EXPECT_TRUE(line.size() > 5 && line.substr(line.size() - 5) == "vars=") << "no binding";
                continue;
            }
            EXPECT_TRUE(contains(line, "enterprise=iso.3.6.1.4.1.32473.8.1.2 "));
            // Repeats the mapping from kind to arc separately from the encoder, so a change there
            // shows up here.
            const int arc = kind == 3 ? 1 : kind == 11 ? 9 : kind == 12 ? 10 : kind - 2;
            const std::string value =
                kind % 2 ? "INTEGER: -" + std::to_string(kind) : "STRING: \"text" + std::to_string(kind) + "\"";
            EXPECT_TRUE(contains(line, "vars=iso.3.6.1.4.1.32473.8.1.2.2." + std::to_string(arc) + ".0 = " + value));
        }
    }
}

TEST(TrapPeer, NothingGoesToAnEmptyOrUnresolvableReceiver)
{
    const TrapRequest request{4, kTrapValueInteger, 1, ""};
    EXPECT_FALSE(SendTrap(request, {"", "alpha"}, "10.0.0.7", 1));
    // Names under .invalid are reserved and do not resolve, so this takes the lookup failure path.
    EXPECT_FALSE(SendTrap(request, {"no.such.host.invalid", "alpha"}, "10.0.0.7", 1));
}

} // namespace
