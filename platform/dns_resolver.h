#pragma once
#include <cstddef>
#include <cstdint>

// Resolves a host name to an IPv4 address: 4 bytes in network order written to
// address. The DNS servers are the live values of network/dns01 and dns02 in the
// configuration store (bound by openDLL), so a changed setting takes effect at
// the next call. A dotted-decimal name is converted without a query.
// 1 on success, -1 on failure. Safe to call from several threads at once.
int ngethostbyname(const char* name, void* address);

// The query core: asks each server in turn (dotted IPv4 text; empty or invalid
// entries are skipped) on UDP port 53 for an A record of name, waiting up to
// 5 s per server. A reply counts only when it comes from that server's port 53
// and carries the query's random identifier; a reply with an error code moves
// on to the next server; the first accepted reply decides the result.
int resolveWithServers(const char* name, const char* const* servers, int serverCount, void* address);

// Parses an accepted reply: the first A record among the answers (CNAME records
// are stepped over). 1 and the address, or -1. Never reads beyond length.
int parseAddressReply(const uint8_t* reply, size_t length, void* address);
