#pragma once
#include "device_facts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <vector>

// The answer to one discovery datagram.
struct DatagramAnswer {
    std::vector<uint8_t> bytes;
    bool broadcast = false; // searches go to 255.255.255.255 at the requester's port
};

// Decides the answer to a datagram of `received` bytes (a datagram longer than
// the protocol's 512 bytes is passed with received > 512). No answer for a
// datagram too short or too long, a request length beyond the bytes received, a
// search that excludes this device, a directed request for another device, or a
// reply of another device. live is asked for the live values only when an
// answer is built; a nullopt from it means no answer.
std::optional<DatagramAnswer> answerDatagram(const uint8_t* data, size_t received, in_addr requester,
                                             const DeviceFacts& facts,
                                             const std::function<std::optional<LiveValues>()>& live);
