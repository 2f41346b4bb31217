#pragma once
#include <netinet/in.h>

// Addresses are in network byte order.

// True for 224.0.1.0 to 239.255.255.255; the link-local block 224.0.0.0/24 is
// not counted.
bool IsMulticastAddress(unsigned address);

unsigned our_inet_addr(const char* text); // inet_addr
char* our_inet_ntoa(in_addr address);     // inet_ntoa (per-thread buffer)
