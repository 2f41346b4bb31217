// RTSP tunnelled in HTTP: the POST and GET pair, the cookie and a viewer's
// next POST connection.
#include "rtsp_client_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

void RTSPClientSession::setPendingData(const char* data, int len)
{
    // Never more than the request buffer: the rest of an over-long body is cut.
    size_t n = len > 0 ? std::min(size_t(len), sizeof pending_) : 0;
    if (n)
        std::memcpy(pending_, data, n);
    pendingLength_ = n;
    pendingData_ = n > 0;
}

bool RTSPClientSession::createHTTPConnection(int postSock, int getSock, const char* cookie, const char* data, int len)
{
    sockaddr_in postPeer{}, getPeer{};
    socklen_t n1 = sizeof postPeer, n2 = sizeof getPeer;
    if (getpeername(postSock, reinterpret_cast<sockaddr*>(&postPeer), &n1) != 0 ||
        getpeername(getSock, reinterpret_cast<sockaddr*>(&getPeer), &n2) != 0)
        return false;
    Reset();
    records_[0].assign(postSock, postPeer);
    records_[1].assign(getSock, getPeer);
    tunnel_ = 1;
    {
        std::lock_guard<std::mutex> lock(cookieLock_);
        std::snprintf(cookie_, sizeof cookie_, "%s", cookie ? cookie : "");
    }
    setPendingData(data, len);
    return true;
}

void RTSPClientSession::assignHTTPCommandConnection(int postSock, const char* data, int len)
{
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    if (getpeername(postSock, reinterpret_cast<sockaddr*>(&peer), &n) != 0) {
        close(postSock);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handOffLock_);
        if (nextPost_ >= 0)
            close(nextPost_); // superseded before the session took it
        nextPost_ = postSock;
        nextPostPeer_ = peer;
        // Never more than the request buffer: the rest of an over-long body is cut.
        nextPendingLength_ = len > 0 ? std::min(size_t(len), sizeof nextPending_) : 0;
        if (nextPendingLength_)
            std::memcpy(nextPending_, data, nextPendingLength_);
    }
    signal_.give();
    wake_.give();
}

void RTSPClientSession::adoptNextPost()
{
    std::lock_guard<std::mutex> lock(handOffLock_);
    if (nextPost_ < 0)
        return;
    closeRecord(0);
    records_[0].assign(nextPost_, nextPostPeer_);
    nextPost_ = -1;
    decoder_.reset();
    std::memcpy(pending_, nextPending_, nextPendingLength_);
    pendingLength_ = nextPendingLength_;
    pendingData_ = nextPendingLength_ > 0;
    nextPendingLength_ = 0;
}

bool RTSPClientSession::matchesCookie(const char* cookie)
{
    if (!cookie || !cookie[0] || !active_ || !tunnel_)
        return false;
    std::lock_guard<std::mutex> lock(cookieLock_);
    return std::strcmp(cookie_, cookie) == 0;
}
