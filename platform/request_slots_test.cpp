/*
 * Tests of the mail and trap senders against real System V shared memory and semaphores. One
 * helper per record type creates the segment and its semaphore set and stays attached, so a test
 * can set up slot states, call the sender and read back the raw record. The first test creates
 * both areas and the later ones reuse them, so they depend on it having run in the same process.
 * Each later test starts by resetting the area it uses.
 */
#include "ipc_layout.h"
#include "snmp_trap_buffer.h"
#include "sysv_ipc.h"
#include "text_mail_info.h"
#include "text_mail_request.h"
#include "trap_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/sem.h>
#include <vector>

namespace {

// The slot areas as the control daemon creates them at boot: every slot free,
// every slot semaphore 1.
template <typename Record>
struct SlotArea {
    // Start of the attached segment, null until create() has run, so clear() and direct slot
    // access need create() first.
    Record* slots = nullptr;
    int semId = -1;

    void create(int shmKey, int shmSize, int semKey, int count)
    {
        int shmId = CreateShm(shmKey, shmSize);
        ASSERT_NE(shmId, -1);
        slots = static_cast<Record*>(GetShmBuffer(shmId));
        ASSERT_NE(slots, reinterpret_cast<Record*>(-1));
        // Zeroing the whole segment sets every state word to 0, which is what marks a slot as
        // free.
        std::memset(static_cast<void*>(slots), 0, shmSize);
        semId = CreateSem(semKey, count);
        ASSERT_NE(semId, -1);
        for (int k = 0; k < count; ++k)
            SetSemVal(semId, k, 1);
    }
    // Resets the slots in place and keeps the segment and the set, so an attachment made by an
    // earlier send still points at the memory under test.
    void clear(int count)
    {
        std::memset(static_cast<void*>(slots), 0, sizeof(Record) * count);
        for (int k = 0; k < count; ++k)
            SetSemVal(semId, k, 1);
    }
    // Reads the current value without taking the semaphore, so checking does not disturb what is
    // checked.
    int semValue(int k) const { return semctl(semId, k, GETVAL); }
};

SlotArea<tag_TextMail_Info> mail;
SlotArea<tag_SNMP_Trap_Buffer> traps;

} // namespace

// Runs first: the areas do not exist yet, and a later call reaches them.
TEST(RequestSlots, UnreachableAreaReturnsZeroAndIsRetried)
{
    // Neither key exists yet, so both senders must report 0. The same calls return 1 after the two
    // create() calls, which shows that the failure was not remembered.
    EXPECT_EQ(SendTextMail("s", "b"), 0);
    EXPECT_EQ(SendTrap(3, kTrapValueInteger, 1, nullptr), 0);
    mail.create(ipc::kTextMailKey, ipc::kTextMailSize, ipc::kTextMailSemKey, kTextMailSlots);
    traps.create(ipc::kTrapKey, ipc::kTrapSize, ipc::kTrapSemKey, kTrapSlots);
    EXPECT_EQ(SendTextMail("s", "b"), 1);
    EXPECT_EQ(SendTrap(3, kTrapValueInteger, 1, nullptr), 1);
}

TEST(RequestSlots, TextMailTakesFirstFreeSlotAndReleasesOthers)
{
    struct Case {
        const char* what;
        std::vector<int> takenSems;  // semaphores held by someone else
        std::vector<int> busyStates; // slots whose state is not 0
        int expectedSlot;            // -1: nothing queued
    } cases[] = {
        {"all free", {}, {}, 0},      {"first semaphore held", {0}, {}, 1},  {"first slots in use", {}, {0, 1}, 2},
        {"mixed", {0, 2}, {1, 3}, 4}, {"all busy", {}, {0, 1, 2, 3, 4}, -1}, {"all held", {0, 1, 2, 3, 4}, {}, -1},
    };
    // In the mixed case semaphores 0 and 2 are held and slots 1 and 3 are in use, so the search
    // has to pass both kinds of obstacle before it reaches slot 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mail.clear(kTextMailSlots);
        for (int k : c.takenSems)
            SetSemVal(mail.semId, k, 0);
        for (int k : c.busyStates)
            mail.slots[k].state = kTextMailRequested;
        // The snapshot is taken after the case is set up and before the send, so any later
        // difference comes from the sender.
        std::vector<char> before(reinterpret_cast<char*>(mail.slots),
                                 reinterpret_cast<char*>(mail.slots) + ipc::kTextMailSize);

        EXPECT_EQ(SendTextMail("Motion", "Door opened"), c.expectedSlot >= 0 ? 1 : 0);

        for (int k = 0; k < kTextMailSlots; ++k) {
            // A semaphore held by someone else must still be 0, and one the sender took must be
            // back at 1, whether its slot was filled or skipped.
            bool taken = std::find(c.takenSems.begin(), c.takenSems.end(), k) != c.takenSems.end();
            EXPECT_EQ(mail.semValue(k), taken ? 0 : 1) << "slot " << k;
            if (k == c.expectedSlot)
                continue;
            EXPECT_EQ(
                0,
                std::memcmp(&mail.slots[k], before.data() + k * sizeof(tag_TextMail_Info), sizeof(tag_TextMail_Info)))
                << "slot " << k;
        }
        if (c.expectedSlot >= 0) {
            const tag_TextMail_Info& slot = mail.slots[c.expectedSlot];
            // Comparing raw bytes pins the stored order: 1 and 4 must lie in memory with the
            // highest byte first, whatever the host's own order is.
            const uint8_t stateBytes[] = {0, 0, 0, 1};
            const uint8_t kindBytes[] = {0, 0, 0, 4};
            EXPECT_EQ(0, std::memcmp(&slot.state, stateBytes, 4));
            EXPECT_EQ(0, std::memcmp(&slot.kind, kindBytes, 4));
            EXPECT_STREQ(slot.subject, "Motion");
            EXPECT_STREQ(slot.body, "Door opened");
        }
    }
}

TEST(RequestSlots, TextMailCutsToFieldWidths)
{
    mail.clear(kTextMailSlots);
    // Old text fills the fields first. On zeroed memory a missing terminator would go unnoticed;
    // here the string would run on into the x or y characters.
    std::memset(mail.slots[0].subject, 'x', sizeof mail.slots[0].subject);
    std::memset(mail.slots[0].body, 'y', sizeof mail.slots[0].body);
    std::string subject(150, 'S');
    std::string body(2000, 'B');
    ASSERT_EQ(SendTextMail(subject.c_str(), body.c_str()), 1);
    EXPECT_EQ(std::string(mail.slots[0].subject), subject.substr(0, 99));
    EXPECT_EQ(std::string(mail.slots[0].body), body.substr(0, 1023));
    // The neighbouring slot must stay free and empty, so the overlong text has not spilled out of
    // slot 0.
    EXPECT_EQ(int(mail.slots[1].state), kTextMailFree);
    EXPECT_EQ(mail.slots[1].subject[0], '\0');

    // Slot 0 is still marked as requested, so this send lands in slot 1.
    ASSERT_EQ(SendTextMail(nullptr, nullptr), 1);
    EXPECT_STREQ(mail.slots[1].subject, "");
    EXPECT_STREQ(mail.slots[1].body, "");
}

TEST(RequestSlots, TrapCarriesTheValueOfItsType)
{
    traps.clear(kTrapSlots);
    // With slot 0 in use, the three sends below fill slots 1, 2 and 3 in that order.
    traps.slots[0].state = kTrapSlotQueued;
    ASSERT_EQ(SendTrap(7, kTrapValueText, 99, "Input1"), 1);
    ASSERT_EQ(SendTrap(3, kTrapValueInteger, -5, "ignored"), 1);
    // Type 0 selects neither value, so both the number 42 and the text must be left out of the
    // record.
    ASSERT_EQ(SendTrap(11, 0, 42, "ignored"), 1);

    const tag_SNMP_Trap_Buffer& text = traps.slots[1];
    EXPECT_EQ(int(text.state), kTrapSlotQueued);
    EXPECT_EQ(int(text.trapKind), 7);
    EXPECT_EQ(int(text.valueType), kTrapValueText);
    EXPECT_STREQ(text.text, "Input1");
    EXPECT_EQ(int(text.intValue), 0);

    const tag_SNMP_Trap_Buffer& integer = traps.slots[2];
    EXPECT_EQ(int(integer.trapKind), 3);
    EXPECT_EQ(int(integer.intValue), -5);
    EXPECT_STREQ(integer.text, "");
    // The value -5 is 0xFFFFFFFB in two's complement, stored highest byte first. The check also
    // fixes the field's place at byte 112 of the record.
    const uint8_t minusFive[] = {0xFF, 0xFF, 0xFF, 0xFB};
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(&integer) + 112, minusFive, 4));

    const tag_SNMP_Trap_Buffer& none = traps.slots[3];
    EXPECT_EQ(int(none.trapKind), 11);
    EXPECT_EQ(int(none.intValue), 0);
    EXPECT_STREQ(none.text, "");

    std::string longText(120, 'T');
    // This send takes slot 4, the last free one, and its 120 characters are cut to 99. The send
    // after it finds no slot and returns 0.
    ASSERT_EQ(SendTrap(4, kTrapValueText, 0, longText.c_str()), 1);
    EXPECT_EQ(std::string(traps.slots[4].text), longText.substr(0, 99));
    EXPECT_EQ(SendTrap(4, kTrapValueText, 0, "full"), 0);
}
