// ringreader: reads the media rings the way a streaming reader does and writes
// what it gets to a file: the video elementary stream (MPEG-4 or JPEG pictures,
// through a frame copier), the G.711 mu-law audio, or the snapshot pictures.
// A change of video codec starts a new file (OUTPUT.1, OUTPUT.2, ...), so each
// file holds one stream. With --verbose one line per frame goes to stdout.
//
//   ringreader [--kind video|audio|snapshot] [--frames N] [--seconds S] [--verbose] OUTPUT
#include "buffer_info_dup.h"
#include "codec_frame_source.h"
#include "picture_size.h"
#include "snapshot_ring.h"
#include "vcodec.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitSliceMs = 100;
constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr unsigned kPesIdOffset = 3;

std::atomic<bool> signalled{false};

void onSignal(int) { signalled = true; }

struct Options {
    std::string kind = "video";
    long frames = 0;    // 0: no limit
    double seconds = 0; // 0: no limit
    bool verbose = false;
    std::string output;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: ringreader [--kind video|audio|snapshot] [--frames N] [--seconds S] [--verbose] OUTPUT\n");
    return 2;
}

bool parseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--kind" && hasValue)
            o->kind = argv[++i];
        else if (a == "--frames" && hasValue)
            o->frames = std::atol(argv[++i]);
        else if (a == "--seconds" && hasValue)
            o->seconds = std::atof(argv[++i]);
        else if (a == "--verbose")
            o->verbose = true;
        else if (!a.empty() && a[0] != '-' && o->output.empty())
            o->output = a;
        else
            return false;
    }
    return !o->output.empty() && (o->kind == "video" || o->kind == "audio" || o->kind == "snapshot");
}

// The elementary stream of a PES packet of `length` bytes; null when its
// header does not fit.
const uint8_t* elementaryStream(const uint8_t* pes, uint32_t length, size_t* size)
{
    if (length < media::kPesFixedSize || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return nullptr;
    size_t header = media::kPesFixedSize + pes[8];
    if (header > length)
        return nullptr;
    *size = length - header;
    return pes + header;
}

// The output files, one per stream, and the per-frame report.
class Output {
public:
    Output(const Options& options) : options_(options), start_(Clock::now()) {}
    ~Output()
    {
        if (file_)
            std::fclose(file_);
    }

    // Starts the next file; false when it cannot be created.
    bool next()
    {
        if (file_)
            std::fclose(file_);
        name_ = files_ == 0 ? options_.output : options_.output + "." + std::to_string(files_);
        ++files_;
        size_ = PictureSize{};
        file_ = std::fopen(name_.c_str(), "wb");
        if (!file_)
            std::fprintf(stderr, "ringreader: cannot write %s\n", name_.c_str());
        return file_ != nullptr;
    }

    bool write(unsigned streamId, bool key, const uint8_t* data, size_t size)
    {
        PictureSize found;
        if (media::isJpegStream(streamId) ? jpegPictureSize(data, size, &found) : mpeg4PictureSize(data, size, &found))
            size_ = found;
        if (std::fwrite(data, 1, size, file_) != size)
            return false;
        ++written_;
        if (options_.verbose) {
            long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
            std::printf("frame %ld ms=%lld stream=%02X key=%d bytes=%zu size=%ux%u file=%s\n", written_, ms, streamId,
                        key ? 1 : 0, size, size_.width, size_.height, name_.c_str());
            std::fflush(stdout);
        }
        return true;
    }

    bool enough() const { return options_.frames > 0 && written_ >= options_.frames; }
    long written() const { return written_; }

private:
    const Options& options_;
    const Clock::time_point start_;
    std::FILE* file_ = nullptr;
    std::string name_;
    int files_ = 0;
    long written_ = 0;
    PictureSize size_;
};

// Ends the run on a signal or at the time limit; stop() of the current
// copier makes its blocked call return.
class Stopper {
public:
    explicit Stopper(double seconds)
    {
        if (seconds > 0)
            deadline_ = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
        thread_ = std::thread([this] { run(); });
    }
    ~Stopper()
    {
        finished_ = true;
        thread_.join();
    }
    bool stopping() const { return stopping_; }
    // The copier to stop; null when none runs. False when stopping already.
    bool watch(BufferInfoDup* copier)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copier_ = copier;
        return !stopping_;
    }

private:
    void run()
    {
        while (!finished_) {
            if (signalled || (deadline_ != Clock::time_point{} && Clock::now() >= deadline_)) {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping_ = true;
                if (copier_)
                    copier_->stop();
            }
            std::this_thread::sleep_for(kStopPoll);
        }
    }

    Clock::time_point deadline_{};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    BufferInfoDup* copier_ = nullptr;
    std::thread thread_;
};

// The PES stream id of the next complete entry of the video ring; 0 when stopped.
unsigned nextVideoStreamId(const FrameRing& ring, const Stopper& stopper)
{
    unsigned k = ring.writeIndex();
    while (!stopper.stopping()) {
        int rc = ring.takeEntry(k, kWaitSliceMs);
        if (rc < 0)
            return 0;
        if (rc == 0)
            continue;
        uint32_t length = 0;
        const uint8_t* pes = ring.pesPacket(k, &length);
        unsigned id = pes && length > kPesIdOffset ? pes[kPesIdOffset] : 0;
        ring.releaseEntry(k);
        if (media::isJpegStream(id) || media::isMpeg4Stream(id))
            return id;
        k = ring.next(k);
    }
    return 0;
}

int readVideo(Output& out, Stopper& stopper)
{
    std::unique_ptr<FrameRing> ring(FrameRing::attachVideo());
    if (!ring) {
        std::fprintf(stderr, "ringreader: the video ring is missing\n");
        return 1;
    }
    // Key frames come sooner when the encoder can be asked for them.
    BufferInfoDup::KeyFrameRequest keyFrames = vcodex_open("/dev/vcodec") > 0 ? requestEncoderKeyFrame : nullptr;
    tag_FrameBufferPtr row{ring.get(), ring->semId(), 0};

    unsigned streamId = nextVideoStreamId(*ring, stopper);
    // The first frame of a new stream, when it can begin the new file.
    std::vector<uint8_t> carried;
    while (streamId != 0 && !out.enough() && out.next()) {
        if (!carried.empty() && !out.write(streamId, true, carried.data(), carried.size()))
            return 1;
        row.streamType = media::isJpegStream(streamId) ? media::kStreamTypeMjpeg : media::kStreamTypeMpeg4;
        BufferInfoDup copier(streamId, &row, keyFrames);
        if (!stopper.watch(&copier))
            break;
        unsigned changedTo = 0;
        carried.clear();
        for (const uint8_t* frame = copier.getFirstBufferInfo(); frame && !out.enough();
             frame = copier.getBufferInfo()) {
            const tag_FrameEntry* entry = copyEntry(frame);
            size_t size = 0;
            const uint8_t* pes = copyPes(frame);
            const uint8_t* es = elementaryStream(pes, entry->length, &size);
            bool key = entry->pictureCode == media::kPictureCodeKey;
            if (!es) {
                std::printf("ringreader: frame %u has no PES header, dropped\n", uint32_t(entry->sequence));
                continue;
            }
            if (pes[kPesIdOffset] != streamId) {
                changedTo = pes[kPesIdOffset];
                if (key)
                    carried.assign(es, es + size);
                break;
            }
            if (!out.write(streamId, key, es, size))
                return 1;
        }
        stopper.watch(nullptr);
        copier.stop();
        streamId = changedTo;
    }
    if (keyFrames)
        vcodex_close();
    return 0;
}

int readAudio(Output& out, Stopper& stopper)
{
    std::unique_ptr<FrameRing> ring(FrameRing::attachAudio());
    if (!ring) {
        std::fprintf(stderr, "ringreader: the audio ring is missing\n");
        return 1;
    }
    if (!out.next())
        return 1;
    unsigned k = ring->writeIndex();
    while (!stopper.stopping() && !out.enough()) {
        int rc = ring->takeEntry(k, kWaitSliceMs);
        if (rc < 0)
            return 1;
        if (rc == 0)
            continue;
        uint32_t length = 0;
        size_t size = 0;
        const uint8_t* pes = ring->pesPacket(k, &length);
        const uint8_t* es = pes ? elementaryStream(pes, length, &size) : nullptr;
        bool ok = !es || out.write(media::kStreamAudio, false, es, size);
        ring->releaseEntry(k);
        if (!ok)
            return 1;
        k = ring->next(k);
    }
    return 0;
}

// The JPEG picture of a snapshot element (record, PES packet); null when the
// element's sizes do not fit it.
const uint8_t* snapshotPicture(const tag_SnapShot_Element& element, size_t* size)
{
    const uint8_t* record = element.picture;
    uint32_t length = (uint32_t(record[2]) | uint32_t(record[3]) << 8) * 32;
    if (length + kChipFrameRecordSize > sizeof element.picture)
        return nullptr;
    return elementaryStream(record + kChipFrameRecordSize, length, size);
}

int readSnapshots(Output& out, Stopper& stopper)
{
    std::unique_ptr<SnapshotRing> ring(SnapshotRing::attach());
    if (!ring) {
        std::fprintf(stderr, "ringreader: the snapshot ring is missing\n");
        return 1;
    }
    if (!out.next())
        return 1;
    int last = ring->newest();
    while (!stopper.stopping() && !out.enough()) {
        int newest = ring->newest();
        if (newest < 0 || newest == last) {
            std::this_thread::sleep_for(kStopPoll);
            continue;
        }
        last = newest;
        if (ring->takeElement(unsigned(newest), kWaitSliceMs) != 1)
            continue;
        size_t size = 0;
        const tag_SnapShot_Element* element = ring->element(unsigned(newest));
        const uint8_t* picture = snapshotPicture(*element, &size);
        bool ok = !picture || out.write(media::kStreamSnapshot, true, picture, size);
        ring->releaseElement(unsigned(newest));
        if (!ok)
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options))
        return usage();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Output out(options);
    int rc;
    {
        Stopper stopper(options.seconds);
        if (options.kind == "video")
            rc = readVideo(out, stopper);
        else if (options.kind == "audio")
            rc = readAudio(out, stopper);
        else
            rc = readSnapshots(out, stopper);
    }
    std::fprintf(stderr, "ringreader: %ld frames\n", out.written());
    return rc;
}
