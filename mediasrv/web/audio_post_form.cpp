#include "audio_post_form.h"

#include "audio_pes_packet.h"
#include "binary_signal.h"
#include "store_view.h"
#include "web_server.h"

#include "vcodec.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMaxAudioBytes = 2048; // one packet's audio
constexpr int kWaitSliceMs = 1000;
constexpr int kMaxSilentSlices = 60;
constexpr int kReceiverPriority = -15;
constexpr int kDecoderMode = 2;

// One upload, handed by the form to the receiver.
struct Upload {
    webs_t wp = nullptr;
    int sock = -1;
    long remaining = -1;        // body bytes still expected; -1 until the viewer closes
    std::vector<uint8_t> early; // body bytes the kit read together with the head
};

// Forwards audio bytes to the decoder in PES packets. The decoder takes
// 16-bit words, so an odd byte waits for the next packet instead of being lost.
class DecoderFeed {
public:
    // Room for the next receive, after a byte carried over.
    uint8_t* room() { return packet_ + kAudioPesHeaderSize + carried_; }
    size_t roomSize() const { return kMaxAudioBytes - carried_; }

    // n bytes were placed at room().
    void send(size_t n)
    {
        size_t audio = carried_ + n;
        size_t even = audio & ~size_t(1);
        if (even > 0) {
            int total = GenerateAudioPacket(packet_, int(even), previousSize_);
            decoding_stream_write(packet_, total); // the decoder reports no failure
            previousSize_ = uint32_t(total);
        }
        carried_ = audio - even;
        if (carried_ != 0)
            packet_[kAudioPesHeaderSize] = packet_[kAudioPesHeaderSize + even];
    }
    void sendAll(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            size_t n = std::min(size, roomSize());
            std::memcpy(room(), data, n);
            send(n);
            data += n;
            size -= n;
        }
    }
    // An upload has ended: a byte left over has no partner.
    void dropCarried() { carried_ = 0; }

private:
    uint8_t packet_[kAudioPesHeaderSize + kMaxAudioBytes];
    size_t carried_ = 0;
    uint32_t previousSize_ = kNoPreviousPacket; // across uploads, for the life of the process
};

// Process-wide, and never destroyed: the receiver thread waits on it until the process ends.
struct Uploads {
    BinarySignal uploadLock{true};
    BinarySignal receiverStart;
    Upload current; // the form's to fill while uploadLock is taken and the receiver waits
    bool receiverRunning = false;
    DecoderFeed feed;
};
Uploads& uploads()
{
    static Uploads* state = new Uploads;
    return *state;
}

void writeShortReply(webs_t wp)
{
    websWrite(wp, "HTTP/1.1 200 OK\r\n");
    websWrite(wp, "Server: %s\r\n", webHostName());
    websWrite(wp, "\r\n");
}

// On the web server thread: the closing reply, then the next upload may come.
void finishUpload(void* request)
{
    webs_t wp = static_cast<webs_t>(request);
    writeShortReply(wp);
    websDone(wp, 200);
    uploads().uploadLock.give();
}

void receive(Upload& upload)
{
    DecoderFeed& feed = uploads().feed;
    if (upload.sock < 0) {
        std::printf("AudioPostThread socketPtr Error~~~~\n");
        return;
    }
    feed.sendAll(upload.early.data(), upload.early.size());
    int silent = 0;
    while (upload.remaining != 0) {
        pollfd p{upload.sock, POLLIN | POLLPRI, 0};
        int ready = poll(&p, 1, kWaitSliceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (p.revents & POLLNVAL)) {
            std::printf("AudioPostThread Select Error----\n");
            return;
        }
        if (ready == 0) {
            std::printf("AudioPostThread Select Error----=0\n");
            if (++silent >= kMaxSilentSlices)
                return;
            continue;
        }
        if (p.revents & POLLPRI) {
            std::printf("Exception.....\n");
            return;
        }
        size_t want = feed.roomSize();
        if (upload.remaining > 0)
            want = std::min(want, size_t(upload.remaining));
        ssize_t n = recv(upload.sock, feed.room(), want, 0);
        if (n <= 0) {
            std::printf("AudioPostThread Disconnect........\n");
            return;
        }
        silent = 0;
        if (upload.remaining > 0)
            upload.remaining -= n;
        feed.send(size_t(n));
    }
}

void AudioPostThread()
{
    setpriority(PRIO_PROCESS, unsigned(syscall(SYS_gettid)), kReceiverPriority);
    Uploads& state = uploads();
    for (;;) {
        state.receiverStart.take();
        Upload upload = std::move(state.current);
        receive(upload);
        state.feed.dropCarried();
        websPostToServer(finishUpload, upload.wp);
    }
}

} // namespace

void AudioPost_ADPCM(webs_t wp, char*, char*)
{
    Uploads& state = uploads();
    if (!state.uploadLock.tryTake()) {
        writeShortReply(wp);
        websDone(wp, 200);
        std::printf("AudioPost_ADPCM Busy...\n");
        return;
    }
    // A negative length is no length; refuse it rather than read without end.
    const char* declared = websGetHeader(wp, "content-length");
    if (declared != nullptr && declared[0] == '-') {
        websError(wp, 400, "Bad Content-Length");
        websDone(wp, 400);
        state.uploadLock.give();
        return;
    }
    websCancelTimeout(wp);
    if (!state.receiverRunning) {
        video_decoder_start(kDecoderMode);
        usleep(1000);
        if (char* started = store_view::liveValue("additional", "decoderstart"))
            started[0] = '1';
        std::thread(AudioPostThread).detach();
        state.receiverRunning = true;
    }
    state.current.wp = wp;
    state.current.sock = websGetSocket(wp);
    state.current.remaining = declared != nullptr ? websGetContentLength(wp) : -1;
    size_t early = websBufferedCount(wp);
    if (state.current.remaining >= 0)
        early = std::min(early, size_t(state.current.remaining));
    state.current.early.resize(early);
    websReadBuffered(wp, reinterpret_cast<char*>(state.current.early.data()), early);
    if (state.current.remaining > 0)
        state.current.remaining -= long(early);
    state.receiverStart.give();
}
