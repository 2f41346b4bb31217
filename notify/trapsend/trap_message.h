#pragma once
// The SNMPv1 Trap-PDU message of one trap request.
#include "ber_writer.h"

#include <cstdint>
#include <string>

struct TrapRequest {
    int kind = 0;      // 1 to 12
    int valueType = 0; // kTrapValueInteger, kTrapValueText; others carry no value
    int32_t intValue = 0;
    std::string text;
};

constexpr int kFirstTrapKind = 1;
constexpr int kLastTrapKind = 12;

inline bool knownTrapKind(int kind) { return kind >= kFirstTrapKind && kind <= kLastTrapKind; }

// Encodes the message into an empty writer: version 0, the community, and a
// Trap-PDU with the kind's enterprise, the agent address (network order),
// generic-trap 6, specific-trap 1, the time stamp in hundredths of a second and
// the kind's variable binding. False for an unknown kind or when it did not fit.
bool buildTrapMessage(BerWriter& out, const TrapRequest& request, const std::string& community,
                      const uint8_t (&agentAddress)[4], uint32_t timeTicks);
