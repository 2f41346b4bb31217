#pragma once
// The RTSP-over-HTTP tunnel form: a GET with a session cookie is kept open as
// the tunnel's reply channel until the POST with the same cookie arrives; the
// pair then goes to the RTSP server through addRTSPClient.
#include "webs.h"

#include <sys/types.h>

#include <string>

// A tunnel GET waiting for (or already joined with) its POST.
struct SocketPair {
    std::string cookie;
    int getSock = -1;
    dev_t device = 0;    // identity of the GET socket, to tell a reused
    ino_t inode = 0;     // descriptor number from the original connection
    bool handedOff = false;  // the RTSP server owns getSock
};

void rtspStream(webs_t wp, char* path, char* query);

// The pending tunnel GET list, newest first.
void addSocketPair(const std::string& cookie, int getSock);
// The newest entry with that cookie, or null. Valid until the next list call.
SocketPair* searchSocketPair(const char* cookie);
void deleteSocketPair(const char* cookie);
// Drops the entries whose tunnel is over: a handed-off GET that the RTSP
// session has closed, and (closing it) a waiting GET whose viewer went away.
void pruneSocketPairs();
size_t socketPairCount();
