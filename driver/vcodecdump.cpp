// vcodecdump: reads encoded frames from the codec device as the capture
// thread does and writes each stream's elementary stream to a file of its
// own (stream-e0.m4v, stream-d0.mjpeg, stream-d1.mjpeg, stream-c0.ulaw), for
// ffprobe and ffmpeg. Prints one summary line per stream at the end.
//   vcodecdump [-t seconds] [-n frames] [-d device] OUTDIR
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vcodec.h"

namespace {

// The capture thread's limit: longer frames are skipped in the driver.
constexpr unsigned kMaxFrameBytes = 132096;

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

struct StreamFile {
    std::FILE* file = nullptr;
    unsigned frames = 0, keyFrames = 0;
    unsigned long long bytes = 0;
};

const char* extensionOf(unsigned id)
{
    if (id == 0xE0)
        return "m4v";
    if ((id & 0xF0) == 0xD0)
        return "mjpeg";
    if (id == 0xC0)
        return "ulaw";
    return "bin";
}

int usage()
{
    std::fprintf(stderr, "usage: vcodecdump [-t seconds] [-n frames] [-d device] OUTDIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    long maxFrames = -1;
    std::string device = "/dev/vcodec";
    int opt;
    while ((opt = ::getopt(argc, argv, "t:n:d:")) != -1) {
        switch (opt) {
        case 't':
            seconds = std::atof(optarg);
            break;
        case 'n':
            maxFrames = std::atol(optarg);
            break;
        case 'd':
            device = optarg;
            break;
        default:
            return usage();
        }
    }
    if (optind + 1 != argc)
        return usage();
    const std::string outDir = argv[optind];
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    if (vcodex_open(device.c_str()) < 0) {
        std::fprintf(stderr, "vcodecdump: cannot open %s\n", device.c_str());
        return 1;
    }
    encoder_stop();
    encoder_start();

    // The frame calls block in the driver; when no frame comes at all the
    // watchdog ends the program.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    std::thread([deadline] {
        std::this_thread::sleep_until(deadline + std::chrono::seconds(5));
        std::fprintf(stderr, "vcodecdump: no frames\n");
        std::_Exit(3);
    }).detach();

    std::map<unsigned, StreamFile> streams;
    std::vector<uint8_t> buffer(VC_FRAME_READ_SIZE);
    long total = 0, errors = 0;
    while (!stopRequested && std::chrono::steady_clock::now() < deadline && (maxFrames < 0 || total < maxFrames)) {
        tag_ChipFrameInfo info{};
        if (get_frameData(&info) != 0) {
            ++errors;
            break;
        }
        unsigned length = vc_frame_units(&info) * 32, id = vc_frame_stream_id(&info);
        if (length >= kMaxFrameBytes || 8 + length > buffer.size()) {
            skipframe();
            continue;
        }
        if (encoding_stream_read(buffer.data(), int(buffer.size())) != 0) {
            ++errors;
            continue;
        }
        const uint8_t* pes = buffer.data() + 8;
        unsigned header = 9u + pes[8];
        if (header > length) {
            ++errors;
            continue;
        }
        StreamFile& s = streams[id];
        if (!s.file) {
            char name[64];
            std::snprintf(name, sizeof name, "/stream-%02x.%s", id, extensionOf(id));
            s.file = std::fopen((outDir + name).c_str(), "wb");
            if (!s.file) {
                std::fprintf(stderr, "vcodecdump: cannot write %s%s\n", outDir.c_str(), name);
                return 1;
            }
            std::setvbuf(s.file, nullptr, _IONBF, 0); // each frame is in the file once read
        }
        std::fwrite(pes + header, 1, length - header, s.file);
        ++s.frames;
        s.keyFrames += (info.param1[1] >> 4) == 1;
        s.bytes += length - header;
        ++total;
    }
    encoder_stop();
    for (auto& [id, s] : streams) {
        std::fclose(s.file);
        std::printf("stream %02x: %u frames, %u key, %llu bytes\n", id, s.frames, s.keyFrames, s.bytes);
    }
    std::printf("errors: %ld\n", errors);
    std::fflush(stdout);
    vcodex_close();
    std::_Exit(errors ? 1 : 0);
}
