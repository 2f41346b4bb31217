#pragma once
#include <arpa/inet.h>
#include <cstdint>

// A port number held in network byte order, made from a host-order number.
class Port {
public:
    explicit Port(uint16_t hostOrder) : num_(htons(hostOrder)) {}
    uint16_t num() const { return num_; } // network order
    uint16_t hostOrder() const { return ntohs(num_); }

private:
    uint16_t num_;
};
