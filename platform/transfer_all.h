#pragma once
// Whole-buffer reads and writes on descriptors: short transfers continue and
// signals retry; false on an error or at the end of the stream.
#include <cerrno>
#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// Calls step(done, left) until size bytes are done; step returns what one
// system call transferred.
template <typename Step>
bool transferAll(size_t size, Step step)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = step(done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

inline bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    return transferAll(size, [&](size_t done, size_t left) { return ::write(fd, p + done, left); });
}

// Writes at offset at, leaving the file position alone.
inline bool writeAllAt(int fd, const void* data, size_t size, off_t at)
{
    const char* p = static_cast<const char*>(data);
    return transferAll(size, [&](size_t done, size_t left) { return ::pwrite(fd, p + done, left, at + off_t(done)); });
}

// On a stream socket, without SIGPIPE: false once the peer is gone.
inline bool sendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    return transferAll(size, [&](size_t done, size_t left) { return ::send(fd, p + done, left, MSG_NOSIGNAL); });
}

// Receives exactly size bytes from a stream socket.
inline bool receiveAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    return transferAll(size, [&](size_t done, size_t left) { return ::recv(fd, p + done, left, 0); });
}
