/*
 * Turns one trap request into an SNMPv1 message by filling the writer backwards: read from the
 * bottom up, the calls give the order of the fields on the wire. The kind decides both the
 * enterprise and the binding, with kinds 1 and 2 taking the cold-start enterprise and an empty
 * list. buildTrapMessage rejects unknown kinds before anything is written, and the helpers rely on
 * that check.
 */
#include "trap_message.h"

#include "snmp_trap_buffer.h"

namespace {

// Enterprise of the device: 1.3.6.1.4.1.32473.8.1.2; the generic traps' enterprise
// is snmpTraps coldStart, 1.3.6.1.6.3.1.1.5.1.
constexpr int kEnterpriseArcs = 10;
constexpr uint32_t kDeviceEnterprise[kEnterpriseArcs] = {1, 3, 6, 1, 4, 1, 32473, 8, 1, 2};
constexpr uint32_t kColdStartEnterprise[kEnterpriseArcs] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
// The ten enterprise arcs followed by 2, the binding number and 0.
constexpr int kBindingArcs = 13;

constexpr int32_t kGenericEnterpriseSpecific = 6;
constexpr int32_t kSpecificTrap = 1;
constexpr int32_t kSnmpVersion1 = 0;

// The binding's object: E.2.n.0; 0 for the kinds without a binding.
uint32_t bindingNumber(int kind)
{
    switch (kind) {
    case 1:
    case 2:
        return 0;
    case 3:
        return 1;
    case 11:
        return 9;
    case 12:
        return 10;
    default:
        // Subtracting 2 is valid because kinds outside 1 to 12 were refused earlier; 0 or a
        // negative kind would wrap to a huge arc.
        return uint32_t(kind - 2); // kinds 4 to 10: E.2.2.0 to E.2.8.0
    }
}

void insertBindings(BerWriter& out, const TrapRequest& request)
{
    const int listStart = out.position();
    const uint32_t number = bindingNumber(request.kind);
    // Kinds 1 and 2 skip this block, so the list closes around no bytes and becomes 30 00.
    if (number != 0) {
        const int bindingStart = out.position();
        // The value goes in before the name because the name must precede it in the finished
        // binding.
        if (request.valueType == kTrapValueInteger)
            out.InsertFieldInteger(ber::kInteger, request.intValue);
        else if (request.valueType == kTrapValueText)
            out.InsertFieldString(ber::kOctetString, request.text.data(), int(request.text.size()));
        else
            out.InsertFieldString(ber::kNull, nullptr, 0); // a binding always carries a value
        uint32_t name[kBindingArcs];
        for (int i = 0; i < kEnterpriseArcs; ++i)
            name[i] = kDeviceEnterprise[i];
        name[10] = 2;
        name[11] = number;
        name[12] = 0;
        out.InsertFieldObjectID(ber::kObjectId, name, kBindingArcs);
        out.CloseField(ber::kSequence, bindingStart);
    }
    out.CloseField(ber::kSequence, listStart);
}

} // namespace

bool buildTrapMessage(BerWriter& out, const TrapRequest& request, const std::string& community,
                      const uint8_t (&agentAddress)[4], uint32_t timeTicks)
{
    if (!knownTrapKind(request.kind))
        return false;
    // Serves both closing calls: the Trap-PDU and the message end at the same byte, and the outer
    // length is larger by the community and version written in between.
    const int messageStart = out.position();
    insertBindings(out, request);
    out.InsertFieldUnsignedInteger(ber::kTimeTicks, timeTicks);
    out.InsertFieldInteger(ber::kInteger, kSpecificTrap);
    out.InsertFieldInteger(ber::kInteger, kGenericEnterpriseSpecific);
    out.InsertFieldString(ber::kIpAddress, agentAddress, 4);
    // This changes the enterprise and nothing else; the generic-trap field is 6 for these kinds
    // too.
    const bool generic = request.kind <= 2;
    out.InsertFieldObjectID(ber::kObjectId, generic ? kColdStartEnterprise : kDeviceEnterprise, kEnterpriseArcs);
    out.CloseField(ber::kTrapPdu, messageStart);
    out.InsertFieldString(ber::kOctetString, community.data(), int(community.size()));
    out.InsertFieldInteger(ber::kInteger, kSnmpVersion1);
    out.CloseField(ber::kSequence, messageStart);
    // The results of the single calls are not tested, since a write that does not fit leaves ok()
    // false to the end.
    return out.ok();
}
