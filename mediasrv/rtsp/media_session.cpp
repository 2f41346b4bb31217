/*
 * Builds the streams a capture channel offers and describes them as SDP text. Creating a
 * ServerMediaSession gives it a track for each of the MPEG-4 and audio rings the channel has; the
 * channel owns its sessions and a session owns its tracks. generateSDP writes the session's head,
 * then each track adds its own lines. The video track first looks in its ring for the decoder
 * configuration, so making the text can take a while. Tracks also create the client threads for
 * their kind of media.
 */
#include "media_session.h"

#include "rtp_sender.h"
#include "store_view.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr char kToolName[] = "KIVO Streamming Server V";
constexpr char kToolVersion[] = "0.0.1";
constexpr int kEntryWaitMs = 20;
constexpr int kConfigPollMs = 50;

size_t appendf(char* out, size_t size, size_t at, const char* format, ...) __attribute__((format(printf, 4, 5)));

// Appends at out + at; returns the new length (cut at size - 1).
size_t appendf(char* out, size_t size, size_t at, const char* format, ...)
{
    // Nothing more fits once only the terminator's byte is left; this also catches a size of 0.
    if (at + 1 >= size)
        return at;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out + at, size - at, format, args);
    va_end(args);
    if (n < 0)
        return at;
    // vsnprintf returns the length the uncut text would have. With size 100 and at 90, a result of
    // 30 gives 99 rather than 120, so a later size - at can't wrap.
    return at + size_t(n) < size ? at + size_t(n) : size - 1;
}

} // namespace

MediaChannel::MediaChannel() = default;
MediaChannel::~MediaChannel() = default;

bool MediaChannel::hasStream(unsigned id, uint16_t streamType)
{
    const tag_FrameBufferPtr* row = getStreamBuffer(id);
    // A missing row, a row without a ring and a ring of another stream type all count as no
    // stream.
    return row && row->ring && row->streamType == streamType;
}

// Takes over the raw pointer, which must come from new and be added only once.
void MediaChannel::addServerMediaSession(ServerMediaSession* session) { sessions_.emplace_back(session); }

ServerMediaSession* MediaChannel::getMediaSession(const char* name) const
{
    // With equal names the stream registered first is found, so if both access names match, the
    // unicast one wins.
    for (const auto& s : sessions_)
        if (name && std::strcmp(s->getStreamName(), name) == 0)
            return s.get();
    return nullptr;
}

ServerMediaSession::ServerMediaSession(const char* name, const char* description, MediaChannel* channel,
                                       unsigned multicast)
    : channel_(channel),
      multicast_(multicast)
{
    // Null becomes an empty string, and text too long for its field is cut.
    std::snprintf(name_, sizeof name_, "%s", name ? name : "");
    std::snprintf(description_, sizeof description_, "%s", description ? description : "");
    // Taken once, so that repeated SDP texts of this stream carry the same session id in the o=
    // line.
    gettimeofday(&created_, nullptr);
}

ServerMediaSession::~ServerMediaSession() = default;

ServerMediaSession* ServerMediaSession::createNew(const char* name, const char* description, MediaChannel* channel,
                                                  unsigned multicast)
{
    auto* stream = new ServerMediaSession(name, description, channel, multicast);
    // The tracks are chosen only here; a ring that appears later adds none. Video comes first, so
    // audio is track1 beside it and track0 without it.
    if (channel->hasStream(media::kStreamMpeg4, media::kStreamTypeMpeg4)) {
        stream->addMediaSubsession(
            new MPEG4VideoSubsession(stream, channel->getStreamBuffer(media::kStreamMpeg4), multicast));
        std::printf("Create MPEG4VideoSubsession\n");
    }
    if (channel->hasStream(media::kStreamAudio, media::kStreamTypeAudio))
        stream->addMediaSubsession(
            new PCMAudioSubsession(stream, channel->getStreamBuffer(media::kStreamAudio), multicast));
    return stream;
}

void ServerMediaSession::addMediaSubsession(ServerMediaSubsession* track)
{
    // Numbered before it is stored, so the number in the id equals the index getSubsessionAt
    // takes.
    track->setTrackID(int(tracks_.size()));
    tracks_.emplace_back(track);
}

ServerMediaSubsession* ServerMediaSession::getSubsession(const char* trackId) const
{
    for (const auto& t : tracks_)
        if (trackId && std::strcmp(t->getTrackID(), trackId) == 0)
            return t.get();
    return nullptr;
}

ServerMediaSubsession* ServerMediaSession::getSubsessionAt(int n) const
{
    return n >= 0 && n < int(tracks_.size()) ? tracks_[size_t(n)].get() : nullptr;
}

// Returns the length without the terminator; text that doesn't fit is cut at size - 1.
size_t ServerMediaSession::generateSDP(char* out, size_t size)
{
    if (size == 0)
        return 0;
    char address[64];
    store_view::copyValue("network", "ipaddress", address, sizeof address, "0.0.0.0");
    const char* device = channel_->getDeviceName();
    // The o= id is the seconds followed by six digits of microseconds: 1000 s and 42 us give
    // 1000000042.
    size_t n = appendf(out, size, 0,
                       "v=0\r\no=- %ld%06ld %d IN IP4 %s\r\ns=%s\r\ni=%s\r\nt=0 0\r\na=tool:%s%s\r\n"
                       "a=type:broadcast\r\na=control:*\r\n%sa=x-qt-text-nam:%s\r\na=x-qt-text-inf:%s\r\n",
                       long(created_.tv_sec), long(created_.tv_usec), 1, address, description_, device, kToolName,
                       kToolVersion, "a=range:npt=0-\r\n", description_, device);
    // Each track writes from offset 0 of what is left. n stays below size, so that rest is at
    // least one byte.
    for (const auto& t : tracks_)
        n += t->sdpLines(out + n, size - n);
    return n;
}

ServerMediaSubsession::ServerMediaSubsession(unsigned streamId, ServerMediaSession* stream, tag_FrameBufferPtr* ring,
                                             unsigned multicast, const char* portKey, uint8_t payloadType)
    : streamId_(streamId),
      stream_(stream),
      ring_(ring),
      multicast_(multicast),
      portKey_(portKey),
      payloadType_(payloadType)
{
    // Stays empty until addMediaSubsession numbers the track, and the SDP control line needs that
    // number.
    trackId_[0] = '\0';
}

void ServerMediaSubsession::setTrackID(int n) { std::snprintf(trackId_, sizeof trackId_, "track%d", n); }

uint16_t ServerMediaSubsession::getRTPPortNum() const
{
    if (!multicast_)
        return 0;
    long port = store_view::numberValue("multicast", portKey_, 0);
    // Accepts 1 to 65534; anything else gives 0, as for unicast. 65535 would leave no port above
    // it, where RTCP customarily goes.
    return port > 0 && port < 65535 ? uint16_t(port) : 0;
}

unsigned ServerMediaSubsession::getIPAddress() const
{
    if (!multicast_)
        return 0;
    char group[64];
    store_view::copyValue("multicast", "ipaddress", group, sizeof group);
    in_addr a{};
    // The address is in network byte order, as inet_pton writes it; text it can't parse gives 0.
    return inet_pton(AF_INET, group, &a) == 1 ? a.s_addr : 0;
}

void ServerMediaSubsession::addressText(char* out, size_t size) const
{
    if (!multicast_)
        std::snprintf(out, size, "0.0.0.0");
    else
        store_view::copyValue("multicast", "ipaddress", out, size, "0.0.0.0");
}

MPEG4VideoSubsession::MPEG4VideoSubsession(ServerMediaSession* stream, tag_FrameBufferPtr* ring, unsigned multicast)
    : ServerMediaSubsession(media::kStreamMpeg4, stream, ring, multicast, "videoport", rtp::kPayloadMpeg4)
{
}

bool MPEG4VideoSubsession::searchRing(Mpeg4Config& found)
{
    FrameRing* r = ring()->ring;
    if (!r)
        return false;
    // Newest first: the entry at the write index is still being written.
    const unsigned count = r->entryCount();
    const unsigned w = r->writeIndex();
    for (unsigned back = 1; back < count; ++back) {
        // Adding count keeps the unsigned difference from wrapping. With count 8 and w 2 the order
        // is 1, 0, 7, 6, 5, 4, 3, and entry 2 is left out.
        unsigned k = (w + count - back) % count;
        // An entry not obtained within kEntryWaitMs is passed over and must not be released. With
        // 8 entries these waits can add up to 140 ms for one search.
        if (r->takeEntry(k, kEntryWaitMs) != 1)
            continue;
        uint32_t length = 0;
        const uint8_t* pes = r->pesPacket(k, &length);
        bool ok = false;
        // The length is tested before pes[8] is read, and header < length keeps length - header
        // from wrapping.
        if (pes && length > media::kPesFixedSize) {
            size_t header = media::kPesFixedSize + pes[8];
            ok = header < length && extractMpeg4Config(pes + header, length - header, found);
        }
        // Released before the return, so that a found configuration doesn't leave the entry taken.
        r->releaseEntry(k);
        if (ok)
            return true;
    }
    return false;
}

// Asks for key frames, then polls the ring until a configuration turns up or waitMs has passed. On
// a timeout an earlier configuration stays in use. configLock_ is held throughout, so configText
// and profileLevel block meanwhile.
void MPEG4VideoSubsession::getConfig(int waitMs)
{
    std::lock_guard<std::mutex> lock(configLock_);
    if (auto request = stream()->channel()->keyFrameRequest()) {
        // Only the low four bits of the stream id are passed: an id of 0xE1 would ask for stream
        // 1.
        request(streamId() & 0x0F);
        request(streamId() & 0x0F);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // A separate target, so that a failed search leaves config_ untouched.
    Mpeg4Config found;
    for (;;) {
        if (searchRing(found)) {
            config_ = found;
            haveConfig_ = true;
            return;
        }
        // Tested after the search, so the ring is searched at least once even when waitMs is 0.
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConfigPollMs));
    }
}

void MPEG4VideoSubsession::configText(char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(configLock_);
    if (haveConfig_)
        mpeg4ConfigText(config_, out, size);
    else if (size)
        out[0] = '\0';
}

uint8_t MPEG4VideoSubsession::profileLevel()
{
    std::lock_guard<std::mutex> lock(configLock_);
    return haveConfig_ ? config_.profileLevel : 0;
}

size_t MPEG4VideoSubsession::sdpLines(char* out, size_t size)
{
    // getConfig, configText and profileLevel each lock configLock_ themselves, so it must not be
    // held here: a std::mutex can't be locked twice by one thread. If no configuration was ever
    // found, the lines still go out, with an empty config and level 0.
    getConfig(kConfigWaitMs);
    char config[kMpeg4ConfigTextSize];
    configText(config, sizeof config);
    char address[64];
    addressText(address, sizeof address);
    return appendf(out, size, 0,
                   "m=%s %u RTP/AVP %d\r\nc=IN IP4 %s\r\na=rtpmap:%d %s/%d\r\na=fmtp:%d "
                   "profile-level-id=%d;config=%s\r\na=control:%s\r\n",
                   "video", unsigned(getRTPPortNum()), rtp::kPayloadMpeg4, address, rtp::kPayloadMpeg4, "MP4V-ES",
                   int(rtp::kVideoClock), rtp::kPayloadMpeg4, int(profileLevel()), config, getTrackID());
}

ClientThread* MPEG4VideoSubsession::createRTPClientThread(unsigned threaded)
{
    return new MPEG4ClientThread(this, threaded);
}

PCMAudioSubsession::PCMAudioSubsession(ServerMediaSession* stream, tag_FrameBufferPtr* ring, unsigned multicast)
    : ServerMediaSubsession(media::kStreamAudio, stream, ring, multicast, "audioport", rtp::kPayloadPcmu)
{
}

// Unlike the video lines, these need nothing from the ring, so there is no search or key-frame
// request.
size_t PCMAudioSubsession::sdpLines(char* out, size_t size)
{
    char address[64];
    addressText(address, sizeof address);
    return appendf(out, size, 0, "m=%s %u RTP/AVP %d\r\nc=IN IP4 %s\r\na=rtpmap:%d %s/%d/1\r\na=control:%s\r\n",
                   "audio", unsigned(getRTPPortNum()), rtp::kPayloadPcmu, address, rtp::kPayloadPcmu, "PCMU",
                   int(rtp::kAudioClock), getTrackID());
}

// Makes a new object on each call and stores no pointer to it here; the caller has to keep the
// result.
ClientThread* PCMAudioSubsession::createRTPClientThread(unsigned threaded)
{
    return new PCMClientThread(this, threaded);
}
