#pragma once
// trapsend's work on the trap slots (shared memory 1247, semaphore set 1310).
#include "snmp_trap_buffer.h"
#include "trap_message.h"

#include <cstdint>
#include <string>

constexpr int kTrapPort = 162;

// Receiver n (1 or 2): its address and community from section snmp.
struct TrapReceiver {
    std::string address; // host name or dotted address; empty: none configured
    std::string community;
};

// The settings a trap reads when it is sent; returns false when the store is gone.
struct TrapSettings {
    TrapReceiver receiver[2];
    std::string agentAddress; // network/ipaddress
};

// The request held by a slot, its text read within the field.
TrapRequest readSlot(const tag_SNMP_Trap_Buffer& slot);

// Hundredths of a second from ticks of the tick clock.
uint32_t timeTicksOf(unsigned ticks, unsigned ticksPerSecond);

// Encodes the request for the receiver and sends it to its port 162 in one
// datagram; nothing for an empty or unresolvable receiver. True when sent.
bool SendTrap(const TrapRequest& request, const TrapReceiver& receiver, const std::string& agentAddress,
              uint32_t timeTicks, int port = kTrapPort);

// Queues the cold-start trap in slot 0 under the slot's semaphore, whatever the
// slot held. False when the semaphore could not be had within waitMs.
bool queueColdStart(tag_SNMP_Trap_Buffer* slots, int semId, int waitMs);

// One pass over the slots: each queued request whose semaphore is free is sent
// to both receivers and freed; an unknown kind is dropped with a message.
void servePass(tag_SNMP_Trap_Buffer* slots, int semId, const TrapSettings& settings, uint32_t timeTicks);
