#pragma once
#include "port.h"

#include <netinet/in.h>
#include <sys/time.h>

// Socket set-up and datagram I/O of the media server. Addresses and ports are in
// network byte order; the interface is always "any". Failures are printed as
// "socketErr :: " and the reason.

// UDP socket with SO_REUSEADDR and IP_MULTICAST_LOOP = loop, bound to port when
// it is not 0. The socket, or -1.
int setupDatagramSocket(Port port, unsigned loop);
// TCP socket with SO_REUSEADDR, bound to port when it is not 0, non-blocking
// when asked. The socket, or -1.
int setupStreamSocket(Port port, unsigned nonBlocking);

// Waits until the socket is readable (timeout NULL: for ever), then receives one
// datagram. The byte count, 0 when the time-out expired, -1 on error (a datagram
// of 0 bytes or a closed stream included).
int readSocket(int socket, unsigned char* buffer, unsigned size, sockaddr_in& from, timeval* timeout);
// Sets IP_MULTICAST_TTL when ttl is not 0, then sends data in one sendto.
// 1 when every byte was sent, else 0.
int writeSocket(int socket, sockaddr_in to, unsigned char ttl, const unsigned char* data, unsigned length);

// Raises SO_SNDBUF towards size, halving the step while the system refuses.
// The send buffer size obtained (0 when it cannot be read).
unsigned increaseSendBufferTo(int socket, unsigned size);

// Multicast membership on any interface; a non-multicast group is left alone
// and counts as success. 1 on success, 0 on failure.
int socketJoinGroup(int socket, unsigned group);
int socketLeaveGroup(int socket, unsigned group);

// The socket's local port, binding it to any address and port 0 first when it
// has none. 1, or 0 on failure.
int getSourcePort(int socket, Port& port);
