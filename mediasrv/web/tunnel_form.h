#pragma once
// The RTSP-over-HTTP tunnel form: a GET with a session cookie is kept open as
// the tunnel's reply channel until the POST with the same cookie arrives; the
// pair then goes to the RTSP server through addRTSPClient.
#include "webs.h"

#include <sys/types.h>

#include <chrono>

#include <string>

// A tunnel GET waiting for (or already joined with) its POST.
struct SocketPair {
    std::string cookie;
    int getSock = -1;
    dev_t device = 0;       // identity of the GET socket, to tell a reused
    ino_t inode = 0;        // descriptor number from the original connection
    bool handedOff = false; // the RTSP server owns getSock
    std::chrono::steady_clock::time_point added;
};

// A player sends its POST right after its GET: a GET still waiting after
// kTunnelPairWait is closed, and at most kMaxWaitingTunnels wait at once (the
// oldest is closed for a newer one). The GET needs no login, so neither may
// grow without bound.
constexpr std::chrono::seconds kTunnelPairWait{5};
constexpr size_t kMaxWaitingTunnels = 16;

void rtspStream(webs_t wp, char* path, char* query);

// The pending tunnel GET list, newest first.
void addSocketPair(const std::string& cookie, int getSock);
// The newest entry with that cookie, or null. Valid until the next list call.
SocketPair* searchSocketPair(const char* cookie);
void deleteSocketPair(const char* cookie);
// Drops the entries whose tunnel is over: a handed-off GET that the RTSP
// session has closed, and (closing it) a waiting GET whose viewer went away or
// whose POST did not come in time.
void pruneSocketPairs();
size_t socketPairCount();
