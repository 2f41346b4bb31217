#pragma once
// Bounded waits on descriptors, restarted with the time left when a signal
// interrupts them, and whole-buffer sends on stream sockets that never block
// beyond one wait slice.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace rtsp {

// 1 readable (or hung up), 0 time-out, -1 error. A timeoutMs below 0 waits
// without limit.
int waitReadable(int fd, int timeoutMs);
// Waits for either descriptor (-1 = none). 1 with *first / *second telling
// which is readable, 0 time-out, -1 error.
int waitReadable2(int fd1, int fd2, int timeoutMs, bool* first, bool* second);

// Sends data[0, length) on a stream socket, waiting up to sliceMs at a time
// for room; between slices keepGoing decides whether to wait on. 1 all sent,
// 0 given up, -1 error or closed connection.
int sendAll(int fd, const uint8_t* data, size_t length, int sliceMs, const std::function<bool()>& keepGoing);

} // namespace rtsp
