#pragma once
// Socket steps shared by the mail and FTP clients: bounded waits measured on the
// tick clock, the bounded connect, and the check that keeps line breaks out of
// command arguments.

#include <netinet/in.h>

namespace upload {

// A client's time limits in milliseconds: the device's values by default
// (kMailTimeouts, kFtpTimeouts); tests shorten them.
struct ClientTimeouts {
    unsigned connectMs = 5000;             // a TCP connect (also an FTP passive data connection)
    unsigned replyWaitMs = 1000;           // one wait for a reply to begin
    unsigned lastReplyWaitAfterMs = 10000; // a reply wait begun after this long is the last
    unsigned byteGapMs = 10000;            // silence inside a reply line
    unsigned writeLimitMs = 10000;         // to send one message
    unsigned acceptLimitMs = 30000;        // for the server to connect back (FTP active mode)
    unsigned pollSliceMs = 1000;           // one readiness wait while a limit runs
};

inline constexpr ClientTimeouts kFtpTimeouts{};
inline constexpr ClientTimeouts kMailTimeouts = [] {
    ClientTimeouts t;
    t.replyWaitMs = 5000;
    return t;
}();

// Waits at most timeoutMs for the socket to become readable (or writable).
// 1 ready (a hang-up or error counts, the next call on the socket reports it),
// 0 timed out or interrupted, -1 the wait itself failed.
int waitReadable(int fd, int timeoutMs);
int waitWritable(int fd, int timeoutMs);

// True once at least `ms` milliseconds have passed on the tick clock since startTick.
bool msPassed(unsigned startTick, unsigned ms);

// TCP connect to address:port (network order) with a non-blocking connect of at
// most timeoutMs; the socket, back in blocking mode, or -1.
int connectWithin(in_addr address, in_port_t port, unsigned timeoutMs);

// Resolves host (a dotted address needs no query) and connects to the decimal
// port within limits.connectMs. The socket or -1.
int connectToServer(const char* host, const char* port, const ClientTimeouts& limits);

// Sends all bytes with MSG_NOSIGNAL after writability waits of limits.pollSliceMs.
// Fails (-1) when a wait or send fails, or when limits.writeLimitMs pass:
// counted from the call when sinceProgress is false, from the last progress
// when it is true.
int sendBounded(int fd, const void* bytes, int length, bool sinceProgress, const ClientTimeouts& limits);

// Reads one reply line (through its line feed) into out, at most `capacity`
// bytes plus a terminator, one byte at a time after readability waits of
// limits.pollSliceMs. More than limits.byteGapMs without a byte, an error or a
// closed connection: -1. A longer line is cut: the rest of it, up to its line
// feed, is read and dropped (at most kMaxLineDiscard bytes, then -1). The
// number of bytes kept.
constexpr int kMaxLineDiscard = 65536;
int readLine(int fd, char* out, int capacity, const ClientTimeouts& limits);

// Waits for a reply to begin: waits of limits.replyWaitMs until one finds the
// socket readable (1) or fails (-1); the wait begun after
// limits.lastReplyWaitAfterMs is the last (-1 when it times out too).
int waitForReply(int fd, const ClientTimeouts& limits);

// The number formed by the first three characters, 0 when they are not digits.
int replyCode(const char* line);

// Command arguments must stay one line on the wire.
bool hasLineBreak(const char* text);

void closeSocket(int& fd);

} // namespace upload
