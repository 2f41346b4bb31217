// The backwards BER encoder and the Trap-PDU message, byte for byte.
#include "trap_message.h"
#include "trap_sender.h"

#include "snmp_trap_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// data() moves with every write, so the bytes are copied once the writer is finished.
Bytes written(const BerWriter& w) { return Bytes(w.data(), w.data() + w.position()); }

struct EncodeCase {
    const char* name;
    // Takes the writer by reference, so one case can make several calls and check how their
    // results line up.
    std::function<void(BerWriter&)> write;
    Bytes expected;
};

TEST(BerWriter, BuildingBlocks)
{
    // 32473 is 1 * 16384 + 125 * 128 + 89, which gives the bytes 81 FD 59 expected below. The
    // leading 1.3 becomes 43, or 2B.
    const uint32_t enterprise[] = {1, 3, 6, 1, 4, 1, 32473, 8, 1, 2};
    // The first two arcs give 40 * 2 + 100 = 180, which is above 127 and so takes two bytes, 81
    // 34.
    const uint32_t small[] = {2, 100, 3};
    // The values sit on both sides of each change in size: lengths 127 and 128, integers 127 and
    // 128, -128 and -129. TimeTicks is unsigned, so its maximum needs five content bytes where an
    // INTEGER stops at four.
    const EncodeCase cases[] = {
        {"length 0", [](BerWriter& w) { w.Insert_VariableLength(0); }, {0x00}},
        {"length 127", [](BerWriter& w) { w.Insert_VariableLength(127); }, {0x7F}},
        {"length 128", [](BerWriter& w) { w.Insert_VariableLength(128); }, {0x81, 0x80}},
        {"length 255", [](BerWriter& w) { w.Insert_VariableLength(255); }, {0x81, 0xFF}},
        {"length 300", [](BerWriter& w) { w.Insert_VariableLength(300); }, {0x82, 0x01, 0x2C}},
        {"length 65536", [](BerWriter& w) { w.Insert_VariableLength(65536); }, {0x83, 0x01, 0x00, 0x00}},
        {"INTEGER 0", [](BerWriter& w) { w.InsertFieldInteger(0x02, 0); }, {0x02, 0x01, 0x00}},
        {"INTEGER 127", [](BerWriter& w) { w.InsertFieldInteger(0x02, 127); }, {0x02, 0x01, 0x7F}},
        {"INTEGER 128", [](BerWriter& w) { w.InsertFieldInteger(0x02, 128); }, {0x02, 0x02, 0x00, 0x80}},
        {"INTEGER 256", [](BerWriter& w) { w.InsertFieldInteger(0x02, 256); }, {0x02, 0x02, 0x01, 0x00}},
        {"INTEGER -1", [](BerWriter& w) { w.InsertFieldInteger(0x02, -1); }, {0x02, 0x01, 0xFF}},
        {"INTEGER -128", [](BerWriter& w) { w.InsertFieldInteger(0x02, -128); }, {0x02, 0x01, 0x80}},
        {"INTEGER -129", [](BerWriter& w) { w.InsertFieldInteger(0x02, -129); }, {0x02, 0x02, 0xFF, 0x7F}},
        {"INTEGER min", [](BerWriter& w) { w.InsertFieldInteger(0x02, INT32_MIN); }, {0x02, 0x04, 0x80, 0, 0, 0}},
        {"generic-trap", [](BerWriter& w) { w.InsertFieldInteger(0x02, 6); }, {0x02, 0x01, 0x06}},
        {"TimeTicks 0", [](BerWriter& w) { w.InsertFieldUnsignedInteger(0x43, 0); }, {0x43, 0x01, 0x00}},
        {"TimeTicks 200", [](BerWriter& w) { w.InsertFieldUnsignedInteger(0x43, 200); }, {0x43, 0x02, 0x00, 0xC8}},
        {"TimeTicks 0x7F00",
         [](BerWriter& w) { w.InsertFieldUnsignedInteger(0x43, 0x7F00); },
         {0x43, 0x02, 0x7F, 0x00}},
        {"TimeTicks max",
         [](BerWriter& w) { w.InsertFieldUnsignedInteger(0x43, 0xFFFFFFFF); },
         {0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"OCTET STRING", [](BerWriter& w) { w.InsertFieldString(0x04, "abc", 3); }, {0x04, 0x03, 'a', 'b', 'c'}},
        {"empty OCTET STRING", [](BerWriter& w) { w.InsertFieldString(0x04, "", 0); }, {0x04, 0x00}},
        {"enterprise",
         [&](BerWriter& w) { w.InsertFieldObjectID(0x06, enterprise, 10); },
         {0x06, 0x0B, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x08, 0x01, 0x02}},
        {"first arcs 2.100",
         [&](BerWriter& w) { w.InsertFieldObjectID(0x06, small, 3); },
         {0x06, 0x03, 0x81, 0x34, 0x03}},
        {"written in front",
         [](BerWriter& w) {
             // The value 1 is written first and therefore ends up last; the 6 stands in front of
             // it.
             w.InsertFieldInteger(0x02, 1);
             w.InsertFieldInteger(0x02, 6);
         },
         {0x02, 0x01, 0x06, 0x02, 0x01, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new writer for every case, because position and the ok flag carry over from one call
        // to the next.
        BerWriter w;
        c.write(w);
        EXPECT_TRUE(w.ok());
        EXPECT_EQ(written(w), c.expected);
    }
}

TEST(BerWriter, RefusedIdentifiersAndOverflowWriteNothingUsable)
{
    // One list per rule: first arc above 2, second arc above 39 under 0 and under 1, and fewer
    // than two arcs.
    const std::vector<std::vector<uint32_t>> refused = {{3, 1}, {0, 40}, {1, 45}, {1}};
    for (const auto& arcs : refused) {
        BerWriter w;
        EXPECT_FALSE(w.InsertFieldObjectID(0x06, arcs.data(), int(arcs.size())));
        // The arcs are checked before the first byte is written, so a refusal leaves the position
        // at zero.
        EXPECT_EQ(w.position(), 0);
    }
    BerWriter full;
    // The 2046 content bytes fit and leave two free, but a length of 2046 takes 82 07 FE. The tag
    // would fit on its own and is refused too, since the writer has already failed.
    std::vector<uint8_t> big(BerWriter::kCapacity - 2, 'x');
    full.InsertFieldString(0x04, big.data(), int(big.size())); // 3 length bytes do not fit
    EXPECT_FALSE(full.ok());
}

const uint8_t kAgent[4] = {10, 0, 0, 7};

// Also checks that the build succeeds, so a test comparing the bytes need not do so itself.
Bytes message(const TrapRequest& request, const std::string& community, uint32_t ticks)
{
    BerWriter w;
    EXPECT_TRUE(buildTrapMessage(w, request, community, kAgent, ticks));
    return written(w);
}

TEST(TrapMessage, ColdStartCarriesAnEmptyBindingList)
{
    // The value 100 must not show up in the result: kind 1 has no binding to carry it.
    TrapRequest request{1, kTrapValueInteger, 100, ""};
    // The outer length 0x28 is 40: 3 bytes of version, 6 of community and 31 for the Trap-PDU,
    // whose own contents are 29 (0x1D). The ticks value 200 takes a leading zero to stay positive.
    const Bytes expected = {
        0x30, 0x28,                                                       // message
        0x02, 0x01, 0x00,                                                 // version 1
        0x04, 0x04, 'p',  'u',  'b',  'l',                                // community
        0xA4, 0x1D,                                                       // Trap-PDU
        0x06, 0x09, 0x2B, 0x06, 0x01, 0x06, 0x03, 0x01, 0x01, 0x05, 0x01, // enterprise
        0x40, 0x04, 10,   0,    0,    7,                                  // agent-addr
        0x02, 0x01, 0x06,                                                 // generic-trap
        0x02, 0x01, 0x01,                                                 // specific-trap
        0x43, 0x02, 0x00, 0xC8,                                           // time-stamp
        0x30, 0x00,                                                       // no bindings
    };
    EXPECT_EQ(message(request, "publ", 200), expected);
}

TEST(TrapMessage, AlarmKindsCarryTheirBinding)
{
    // kind -> the binding's arc after E.2
    const struct {
        int kind;
        uint8_t arc;
    } kinds[] = {{3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8}, {11, 9}, {12, 10}};
    const Bytes enterprise = {0x06, 0x0B, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x08, 0x01, 0x02};
    // The tail is the whole binding list: 14 identifier bytes and the value FE for -2 make a
    // binding of 19 (0x13), and the list around it holds 21 (0x15).
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        Bytes m = message({k.kind, kTrapValueInteger, -2, ""}, "c", 1);
        Bytes tail = {0x30, 0x15, 0x30, 0x13, 0x06, 0x0E, 0x2B,  0x06, 0x01, 0x04, 0x01, 0x81,
                      0xFD, 0x59, 0x08, 0x01, 0x02, 0x02, k.arc, 0x00, 0x02, 0x01, 0xFE};
        ASSERT_GE(m.size(), tail.size());
        EXPECT_EQ(Bytes(m.end() - long(tail.size()), m.end()), tail);
        // Ten bytes precede the enterprise: two of message header, three of version, three for the
        // community "c" and two of Trap-PDU header.
        EXPECT_EQ(Bytes(m.begin() + 10, m.begin() + 23), enterprise);
        // This holds while the message stays below 128 bytes after its header, where the length is
        // a single byte.
        EXPECT_EQ(m[1] + 2u, m.size()) << "the message length covers everything after it";
    }
}

TEST(TrapMessage, TextValueIsSentWithoutTerminatorAndOddValueTypesAsNull)
{
    // Kind 7 maps to arc 5. The text length is 6, the letters of "Motion" alone.
    Bytes text = message({7, kTrapValueText, 0, "Motion"}, "c", 1);
    const Bytes textTail = {0x02, 0x05, 0x00, 0x04, 0x06, 'M', 'o', 't', 'i', 'o', 'n'};
    EXPECT_EQ(Bytes(text.end() - long(textTail.size()), text.end()), textTail);

    // Value type 9 is neither integer nor text, so both the 5 and the "x" are ignored and NULL, 05
    // 00, takes their place.
    Bytes none = message({7, 9, 5, "x"}, "c", 1);
    const Bytes noneTail = {0x02, 0x05, 0x00, 0x05, 0x00};
    EXPECT_EQ(Bytes(none.end() - long(noneTail.size()), none.end()), noneTail);
}

TEST(TrapMessage, UnknownKindsAreRefused)
{
    // 0 and 13 lie directly outside the range of 1 to 12; the other two are a negative and a far
    // larger number.
    for (int kind : {0, 13, -1, 1000}) {
        BerWriter w;
        EXPECT_FALSE(buildTrapMessage(w, {kind, kTrapValueInteger, 0, ""}, "c", kAgent, 0)) << kind;
    }
}

TEST(TrapSlot, TextIsReadWithinItsFieldAndTicksAreHundredths)
{
    // The slot is zeroed first, then its text filled to the last byte, so reading has to stop at
    // the field's size.
    tag_SNMP_Trap_Buffer slot{};
    std::memset(slot.text, 'a', sizeof slot.text); // no terminator in the field
    slot.intValue = 0x12345678;
    TrapRequest request = readSlot(slot);
    EXPECT_EQ(request.text.size(), sizeof slot.text);
    EXPECT_EQ(request.intValue, 0x12345678);

    // At 100 ticks per second the count is unchanged; at 1000 it is divided by ten, so 2500 ticks
    // are 2.5 seconds or 250 hundredths.
    EXPECT_EQ(timeTicksOf(250, 100), 250u);
    EXPECT_EQ(timeTicksOf(2500, 1000), 250u);
    // Multiplying by 100 passes 32 bits here, so this fails if the product is not formed in 64
    // bits. The exact result ends in .5 and is cut off.
    EXPECT_EQ(timeTicksOf(0xFFFFFFFF, 1000), 429496729u);
}

} // namespace
