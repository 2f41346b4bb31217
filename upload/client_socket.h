#pragma once
// Socket steps shared by the mail and FTP clients: bounded waits measured on the
// tick clock, the 5-second connect, and the check that keeps line breaks out of
// command arguments.

#include <netinet/in.h>

namespace upload {

// Waits at most timeoutMs for the socket to become readable (or writable).
// 1 ready (a hang-up or error counts, the next call on the socket reports it),
// 0 timed out or interrupted, -1 the wait itself failed.
int waitReadable(int fd, int timeoutMs);
int waitWritable(int fd, int timeoutMs);

// True once at least `seconds` have passed on the tick clock since startTick.
bool secondsPassed(unsigned startTick, unsigned seconds);

// TCP connect to address:port (network order) with a non-blocking connect of at
// most timeoutSec; the socket, back in blocking mode, or -1.
int connectWithin(in_addr address, in_port_t port, int timeoutSec);

// Resolves host (a dotted address needs no query) and connects to the decimal
// port within 5 seconds. The socket or -1.
int connectToServer(const char* host, const char* port);

// Sends all bytes with MSG_NOSIGNAL after 1-second writability waits. Fails
// (-1) when a wait or send fails, or when `limitSec` pass: counted from the
// call when sinceProgress is false, from the last progress when it is true.
int sendBounded(int fd, const void* bytes, int length, unsigned limitSec, bool sinceProgress);

// Reads one reply line (through its line feed) into out, at most `capacity`
// bytes plus a terminator, one byte at a time after 1-second readability waits.
// More than 10 seconds without a byte, an error or a closed connection: -1.
// A longer line is cut: the rest of it, up to its line feed, is read and
// dropped (at most kMaxLineDiscard bytes, then -1). The number of bytes kept.
constexpr int kMaxLineDiscard = 65536;
int readLine(int fd, char* out, int capacity);

// The number formed by the first three characters, 0 when they are not digits.
int replyCode(const char* line);

// Command arguments must stay one line on the wire.
bool hasLineBreak(const char* text);

void closeSocket(int& fd);

} // namespace upload
