/*
 * Sets up capture, then registers a unicast and a multicast stream on the same object, which
 * serves both as their MediaChannel. Initial has to be called after createNew, which only
 * constructs. Capture set-up comes first because a ServerMediaSession picks its tracks from the
 * channel's rings once, while it is being created.
 */
#include "channel_session.h"

#include "media_session.h"
#include "rtsp_request.h"
#include "store_view.h"

#include <cstdio>

ChannelSession::ChannelSession(RTSPServer* server, const char* device, unsigned chip, FrameSource* source,
                               BufferInfoDup::KeyFrameRequest keyFrameRequest)
    : ChannelSession0(device, chip, source),
      server_(server),
      keyFrameRequest_(keyFrameRequest)
{
}

ChannelSession::~ChannelSession() = default;

ChannelSession* ChannelSession::createNew(RTSPServer* server, const char* device, unsigned chip, FrameSource* source,
                                          BufferInfoDup::KeyFrameRequest keyFrameRequest)
{
    return new ChannelSession(server, device, chip, source, keyFrameRequest);
}

int ChannelSession::Initial()
{
    // Any result but 1 ends the set-up with no stream registered.
    if (ChannelSession0::Initial() != 1)
        return -1;
    struct {
        const char* key;
        const char* fallback;
        const char* description;
        unsigned multicast;
    } streams[] = {{"udpaccessname", "udpstream", "CH1 Unicast Stream", 0},
                   {"multicastaccessname", "multicaststream", "CH1 Multicast Stream", 1}};
    for (const auto& s : streams) {
        char name[kStreamNameSize];
        store_view::copyValue("rtsp", s.key, name, sizeof name, s.fallback);
        // getMediaSession compares names exactly, so a lookup has to use the lower-case form too.
        rtsp::toLowerText(name);
        addServerMediaSession(ServerMediaSession::createNew(name, s.description, this, s.multicast));
    }
    return 1;
}
