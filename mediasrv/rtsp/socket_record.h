#pragma once
// The connection record shared by an RTSP session and its RTP/RTCP senders:
// descriptor, peer address, a read lock (whoever reads the socket) and a send
// lock (every write: replies, pings, interleaved packets of both tracks).

#include <atomic>
#include <mutex>
#include <netinet/in.h>

struct tag_SocketStruct {
    std::atomic<int> sock{-1}; // -1: none
    sockaddr_in peer{};
    std::mutex readLock;
    std::timed_mutex sendLock; // timed: a reply never waits on a stalled viewer for ever

    void assign(int s, const sockaddr_in& address)
    {
        peer = address;
        sock.store(s);
    }
    // Forgets the descriptor without closing it.
    void clear()
    {
        sock.store(-1);
        peer = sockaddr_in{};
    }
};
