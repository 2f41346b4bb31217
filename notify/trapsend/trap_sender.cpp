/*
 * Moves trap requests from shared slots to UDP receivers. queueColdStart fills slot 0 as a
 * producer would, and servePass visits the slots, copies each queued request and hands it to
 * SendTrap once per receiver. The semaphore with the slot's number guards its fields, so it is
 * held for every access and released on each path that took it. SendTrap itself touches no slot
 * and can be called on its own.
 */
#include "trap_sender.h"

#include "dns_resolver.h"
#include "sysv_ipc.h"
#include "trap_kinds.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TrapRequest readSlot(const tag_SNMP_Trap_Buffer& slot)
{
    TrapRequest request;
    request.kind = slot.trapKind;
    request.valueType = slot.valueType;
    request.intValue = slot.intValue;
    // The field may be full without a terminator, so the length is bounded by its size.
    request.text.assign(slot.text, strnlen(slot.text, sizeof slot.text));
    return request;
}

uint32_t timeTicksOf(unsigned ticks, unsigned ticksPerSecond)
{
    if (ticksPerSecond == 0)
        return 0;
    // The product is formed in 64 bits, as a tick count above about 43 million times 100 exceeds
    // 32.
    return uint32_t(uint64_t(ticks) * 100 / ticksPerSecond);
}

bool SendTrap(const TrapRequest& request, const TrapReceiver& receiver, const std::string& agentAddress,
              uint32_t timeTicks, int port)
{
    if (receiver.address.empty())
        return false;
    in_addr to{};
    if (ngethostbyname(receiver.address.c_str(), &to) != 1) {
        std::printf("[%s] is not a valid IPaddress\n", receiver.address.c_str());
        return false;
    }
    uint8_t agent[4] = {};
    // inet_addr already returns network order, so its bytes are copied as they lie in memory.
    in_addr_t agentValue = inet_addr(agentAddress.c_str());
    std::memcpy(agent, &agentValue, sizeof agent);
    BerWriter message;
    if (!buildTrapMessage(message, request, receiver.community, agent, timeTicks))
        return false;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr = to;
    ssize_t sent = sendto(fd, message.data(), size_t(message.position()), 0, reinterpret_cast<sockaddr*>(&address),
                          sizeof address);
    close(fd);
    // A failed send returns -1, which cannot equal the length, so it counts as false as well.
    return sent == message.position();
}

bool queueColdStart(tag_SNMP_Trap_Buffer* slots, int semId, int waitMs)
{
    // Waits up to waitMs for slot 0; on failure the semaphore is not held and the slot must stay
    // untouched.
    if (P_Sem_timed(semId, 0, waitMs) != 0)
        return false;
    tag_SNMP_Trap_Buffer& slot = slots[0];
    slot.valueType = kTrapValueInteger;
    slot.intValue = 100;
    slot.trapKind = trap_kind::kColdStart;
    slot.state = kTrapSlotQueued;
    V_Sem(semId, 0);
    return true;
}

void servePass(tag_SNMP_Trap_Buffer* slots, int semId, const TrapSettings& settings, uint32_t timeTicks)
{
    for (int s = 0; s < kTrapSlots; ++s) {
        // Taken without waiting, so one busy slot does not hold up the others; it is tried again
        // in the next pass.
        if (P_Sem_nw(semId, s) != 1)
            continue;
        if (slots[s].state == kTrapSlotQueued) {
            TrapRequest request = readSlot(slots[s]);
            if (!knownTrapKind(request.kind)) {
                std::printf("[trapsend] slot %d: unknown trap kind %d dropped\n", s, request.kind);
                std::fflush(stdout);
            } else {
                // One receiver's failure does not keep the trap from the other. The results are
                // not used, so each request is attempted once.
                for (const TrapReceiver& receiver : settings.receiver)
                    SendTrap(request, receiver, settings.agentAddress, timeTicks);
            }
            // Freed for unknown kinds too, or the same request would be reported again in every
            // pass.
            slots[s].state = kTrapSlotFree;
        }
        V_Sem(semId, s);
    }
}
