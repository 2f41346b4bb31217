/*
 * Tests for multicast addresses and wraps the C library's address conversions.
 */
#include "net_address.h"

#include <arpa/inet.h>

bool IsMulticastAddress(unsigned address)
{
    // Converted to host order so that numeric comparison follows the dotted notation.
    unsigned host = ntohl(address);
    return host > 0xE00000FFu && host <= 0xEFFFFFFFu;
}

unsigned our_inet_addr(const char* text) { return inet_addr(text); }

char* our_inet_ntoa(in_addr address) { return inet_ntoa(address); }
