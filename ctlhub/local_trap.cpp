/*
 * Queues a trap raised by ctlhub itself in a free slot of the shared table, and returns 0 when the
 * table or its semaphore is not set up yet or nothing was queued.
 */
#include "local_trap.h"

#include "ipc_objects.h"

#include "request_slots.h"
#include "snmp_trap_buffer.h"

#include <cstring>

namespace hub {

int SendLocalTrap(int kind, int valueType, const char* text)
{
    const HubIpc& ipcState = hubIpc();
    if (ipcState.trapSlots == nullptr || ipcState.trapSemId < 0)
        return 0;
    bool queued = queueInFreeSlot(ipcState.trapSlots, ipcState.trapSemId, kTrapSlots, [&](tag_SNMP_Trap_Buffer& slot) {
        // Clears what the slot's last trap left behind.
        std::memset(static_cast<void*>(&slot), 0, sizeof slot);
        slot.trapKind = kind;
        slot.valueType = valueType;
        if (valueType == kTrapValueInteger)
            slot.intValue = 1;
        else if (valueType == kTrapValueText)
            copyTextField(slot.text, text);
    });
    return queued ? 1 : 0;
}

} // namespace hub
