/*
 * Queues a trap from any program that is not already attached to the trap slots: trapArea attaches
 * on first use, then queueInFreeSlot runs the lambda on a free slot.
 */
#include "trap_request.h"

#include "request_slots.h"
#include "snmp_trap_buffer.h"

namespace {
RequestSlotArea trapArea{ipc::kTrapKey,
                         ipc::kTrapSize,
                         ipc::kTrapSemKey,
                         kTrapSlots,
                         "[SendTrap] Open SNMP Trap Buffer Error...",
                         "[SendTrap] Get SNMP Trap Buffer Error...",
                         "[SendTrap] Open SNMP Trap Semaphore Error..."};
} // namespace

int SendTrap(int trapKind, int valueType, int intValue, const char* text)
{
    void* base = nullptr;
    int semId = -1;
    if (!trapArea.attach(base, semId))
        return 0;
    auto* slots = static_cast<tag_SNMP_Trap_Buffer*>(base);
    bool queued = queueInFreeSlot(slots, semId, kTrapSlots, [&](tag_SNMP_Trap_Buffer& slot) {
        slot.trapKind = trapKind;
        slot.valueType = valueType;
        // Only the field chosen by valueType is written. The other may still hold an earlier
        // trap's value, so valueType decides which one counts.
        if (valueType == kTrapValueInteger)
            slot.intValue = intValue;
        else if (valueType == kTrapValueText)
            copyTextField(slot.text, text);
    });
    return queued ? 1 : 0;
}
