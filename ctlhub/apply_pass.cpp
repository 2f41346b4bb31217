/*
 * Turns staged rows of the shared store into live settings, section by section. RunApplyPass drops
 * staged keys without a default row, then ProcessLocalSettings finds the first pending key with an
 * action and DispatchCommand calls the applier for the high byte of its command code. That one
 * applier serves the whole section, so it also has to deal with the other staged keys; several do
 * this through NothingToDo. Rows are changed in place and no lock is taken here, so the caller
 * must hold the store lock. Saving, the result flag, the trap and the restart follow in that
 * order.
 */
#include "apply_pass.h"

#include "additional_flows.h"
#include "admin_password.h"
#include "local_trap.h"
#include "media_appliers.h"
#include "network_appliers.h"
#include "restart.h"
#include "schedule_builder.h"
#include "service_appliers.h"
#include "store_owner.h"
#include "system_appliers.h"

#include "snmp_trap_buffer.h"
#include "trap_kinds.h"

#include <array>
#include <cstring>
#include <string>

namespace hub {
namespace {

// The two bits are cleared together, but a staged value is taken over just when kPending stands
// without kMarked.
constexpr uint8_t kMarks = row_flag::kPending | row_flag::kMarked;
constexpr uint8_t kPendingSection = row_flag::kSection | row_flag::kPending;
constexpr uint8_t kAdditionalGroup = 0x20;
// These are full command codes, not groups. Both have the high byte 0x0a and so reach applyVideo,
// which tells them from the group's other codes.
constexpr uint16_t kVideoTextCode = 0x0a01;
constexpr uint16_t kImprintTimeCode = 0x0a0b;

// Keys follow their section row directly; the walk ends at the next non-key row or at the end of
// the store. fn cannot stop it early, which is why ProcessLocalSettings has its own loop.
template <typename Fn>
void forEachKey(tag_IniElement* section, Fn fn)
{
    for (tag_IniElement* row = section + 1; row < store().end() && (row->flags & row_flag::kKey); ++row)
        fn(row);
}

bool anyKeyPending(tag_IniElement* section)
{
    bool pending = false;
    forEachKey(section, [&](tag_IniElement* row) { pending |= (row->flags & row_flag::kPending) != 0; });
    return pending;
}

int commitSection(uint16_t, tag_IniElement* section, tag_IniElement*)
{
    NothingToDo(section);
    return 1;
}

int applySystem(uint16_t, tag_IniElement* section, tag_IniElement*)
{
    System_Setting(section);
    return 1;
}

// The account password follows userpass01 whenever it changed, wherever it
// stands among the section's staged keys.
int applySecurity(uint16_t, tag_IniElement* section, tag_IniElement*)
{
    tag_IniElement* password = store().findKey(section, "userpass01");
    // Must run before NothingToDo, which clears the marks tested here. A row that is also marked
    // is skipped, just as NothingToDo leaves its live value alone. The password is read from
    // value, after ChangeValue has reported success.
    if (password != nullptr && (password->flags & kMarks) == row_flag::kPending && ChangeValue(password) == 1)
        applyAccountPassword(password->value);
    NothingToDo(section);
    return 1;
}

// The result is passed on instead of a fixed 1, so initNetworkEnv decides whether the pass reports
// a change.
int applyNetwork(uint16_t, tag_IniElement*, tag_IniElement*) { return initNetworkEnv(0); }

int applyNetworkServices(uint16_t, tag_IniElement*, tag_IniElement*)
{
    Network_Setting();
    return 1;
}

int applyVideo(uint16_t code, tag_IniElement* section, tag_IniElement*)
{
    // code belongs to the section's first pending key. The text step runs before Video_Setting,
    // which gets the section in either case.
    if (code == kVideoTextCode || code == kImprintTimeCode)
        VideoText_Setting();
    Video_Setting(section);
    return 1;
}

int applyAudio(uint16_t, tag_IniElement*, tag_IniElement*)
{
    Audio_Setting();
    return 1;
}

int applyImage(uint16_t, tag_IniElement*, tag_IniElement*)
{
    Image_Setting();
    return 1;
}

int applyMotion(uint16_t, tag_IniElement*, tag_IniElement*)
{
    MotionDetection_Setting();
    return 1;
}

int applyUpnp(uint16_t, tag_IniElement*, tag_IniElement*)
{
    UPnP_Setting();
    return 1;
}

int applySnmp(uint16_t, tag_IniElement*, tag_IniElement*)
{
    Snmp_Setting();
    return 1;
}

int applySerial(uint16_t, tag_IniElement* section, tag_IniElement*)
{
    // Committed first, because Portlink_Setting is not given the section and the live rows must
    // already hold the new values.
    NothingToDo(section);
    Portlink_Setting();
    return 1;
}

int applyCamCtrl(uint16_t, tag_IniElement* section, tag_IniElement*)
{
    // Same order as for serial: the driver slots are rearranged on live rows.
    NothingToDo(section);
    CamCtrl_Setting();
    return 1;
}

int applySequential(uint16_t, tag_IniElement*, tag_IniElement*)
{
    Sequential_Setting();
    return 1;
}

int applySchedules(uint16_t, tag_IniElement*, tag_IniElement*)
{
    loadScheduleConfig();
    return 1;
}

// Built at compile time with one entry for each value of a uint8_t, so a group can index it
// without a range check. Groups not set here stay null.
constexpr std::array<SectionApplier, 256> makeDispatchTable()
{
    std::array<SectionApplier, 256> table{}; // null: no action
    table[0x01] = &applySystem;
    table[0x04] = &applySecurity;
    table[0x05] = &applyNetwork;
    table[0x06] = table[0x11] = table[0x15] = &applyNetworkServices;
    for (uint8_t group : {0x07, 0x08, 0x09, 0x0f, 0x17, 0x1e, 0x1f, 0x21, 0x22, 0x23, 0x26, 0x27})
        table[group] = &commitSection;
    table[0x0a] = &applyVideo;
    table[0x0b] = &applyAudio;
    table[0x0c] = &applyImage;
    table[0x0d] = &applyMotion;
    table[0x10] = &applyUpnp;
    table[0x12] = &applySnmp;
    table[0x13] = &applySerial;
    table[0x14] = &applyCamCtrl;
    table[0x16] = &applySequential;
    table[0x19] = table[0x1b] = table[0x1c] = table[0x1d] = &applySchedules;
    table[kAdditionalGroup] = &applyAdditional;
    return table;
}

constexpr std::array<SectionApplier, 256> kDispatchTable = makeDispatchTable();

} // namespace

SectionApplier applierFor(uint8_t group) { return kDispatchTable[group]; }

bool hasAction(uint16_t code)
{
    uint8_t group = uint8_t(code >> 8);
    // The additional group has an applier for the whole group, so a non-null entry says nothing
    // about a single code; it has to be asked by code.
    if (group == kAdditionalGroup)
        return additionalHasAction(code);
    return applierFor(group) != nullptr;
}

int DispatchCommand(uint16_t code, tag_IniElement* section, tag_IniElement* key)
{
    // This check also keeps a null table entry from being called.
    if (!hasAction(code)) {
        discardStaged(key);
        return 0;
    }
    return applierFor(uint8_t(code >> 8))(code, section, key);
}

int ProcessLocalSettings(tag_IniElement* section)
{
    std::string sectionName = rowName(*section);
    if (findDefaultSection(sectionName.c_str()) == nullptr)
        return 0;
    // Keys without an action are discarded on the way, and the first key with one ends the loop.
    // With configfileimport pending before factorydefault, the first is dropped and the second
    // dispatched in the same pass.
    for (tag_IniElement* row = section + 1; row < store().end() && (row->flags & row_flag::kKey); ++row) {
        if (!(row->flags & row_flag::kPending))
            continue;
        const tag_SystemConfig* defaults = getDefaultConfig(sectionName.c_str(), rowName(*row).c_str());
        if (defaults == nullptr)
            continue;
        if (hasAction(defaults->commandCode))
            return DispatchCommand(defaults->commandCode, section, row);
        discardStaged(row);
    }
    return 0;
}

void NothingToDo(tag_IniElement* section)
{
    forEachKey(section, [](tag_IniElement* row) {
        if (!(row->flags & row_flag::kPending))
            return;
        if (!(row->flags & row_flag::kMarked))
            ChangeValue(row);
        row->flags &= uint8_t(~kMarks);
    });
    section->flags &= uint8_t(~kMarks);
}

int RunApplyPass()
{
    my_printf("Start Check Config......\n");
    int result = 0;
    const StoreRows& rows = store();
    for (tag_IniElement* section = rows.firstSection(); section != nullptr; section = rows.nextSection(section)) {
        if ((section->flags & kPendingSection) != kPendingSection)
            continue;
        std::string sectionName = rowName(*section);
        // A staged key the default table does not know can never be applied.
        forEachKey(section, [&](tag_IniElement* row) {
            // The mask keeps just the row's type bits. Left pending, such a key would keep its
            // section pending in every later pass.
            if ((row->flags & row_flag::kPending) &&
                getDefaultConfig(sectionName.c_str(), rowName(*row).c_str()) == nullptr)
                row->flags &= row_flag::kSection | row_flag::kKey;
        });
        int sectionResult = ProcessLocalSettings(section);
        // The first non-zero result stays: 0, 1, 0 gives 1. The trap below needs exactly 1.
        if (result == 0)
            result = sectionResult;
        // A key that is still pending keeps the section marked for the next pass.
        if (!anyKeyPending(section))
            section->flags &= uint8_t(~kMarks); // nothing left to visit
    }
    // The writer waiting for processsuccess learns whether the change also
    // reached the file: "2" when the save failed.
    bool saved = SaveIniFileFromMemory() != SaveResult::kFailed;
    char* processSuccess = getConfigValue("additional", "processsuccess", nullptr, nullptr);
    // Two bytes: the digit and its terminator.
    if (processSuccess != nullptr)
        std::memcpy(processSuccess, saved ? "1" : "2", 2);
    if (result == 1)
        SendLocalTrap(trap_kind::kConfigurationChanged, kTrapValueInteger, nullptr);
    // Comes after the save, so a restart finds the new settings in the file.
    CheckRestart();
    my_printf("Process Success!!\n");
    return result;
}

} // namespace hub
