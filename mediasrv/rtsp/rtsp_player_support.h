#pragma once
// Support of the tests with real players: running ffmpeg and ffprobe by
// argument vector, an MPEG-4 source cut into frames, a mu-law tone, and the
// check that a player decoded source pictures in order.

#include "rtsp_test_support.h"

#include "child_process.h"

#include "md5.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace rtsptest {

using testsupport::ChildResult;
using testsupport::runChild;
constexpr std::chrono::seconds kToolLimit{30};

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Frame md5 lines of one stream of an ffmpeg framemd5 output.
std::vector<std::string> frameHashes(const std::string& framemd5, int stream)
{
    std::vector<std::string> hashes;
    std::istringstream in(framemd5);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (std::stoi(line) != stream)
            continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// Splits an MPEG-4 elementary stream into frames: each frame ends before the
// headers or the VOP that follow its own VOP.
std::vector<EsFrame> splitFrames(const std::string& es)
{
    std::vector<EsFrame> frames;
    size_t frameStart = 0, headerStart = std::string::npos;
    bool haveVop = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        uint8_t code = uint8_t(es[i + 3]);
        if (code == 0xB6) {
            if (haveVop) {
                size_t cut = headerStart != std::string::npos ? headerStart : i;
                frames.push_back({std::vector<uint8_t>(es.begin() + long(frameStart), es.begin() + long(cut)), false});
                frameStart = cut;
            }
            haveVop = true;
            headerStart = std::string::npos;
        } else if (haveVop && headerStart == std::string::npos) {
            headerStart = i;
        }
        i += 3;
    }
    frames.push_back({std::vector<uint8_t>(es.begin() + long(frameStart), es.end()), false});
    // Key frames carry the device's own VOS and VO headers before the encoder's VO and VOL.
    const std::vector<uint8_t> device = {0, 0, 1, 0xB0, 0x03, 0, 0, 1, 0xB5, 0x09};
    for (EsFrame& f : frames) {
        if (f.bytes.size() < 4 || f.bytes[3] != 0xB0)
            continue;
        for (size_t i = 4; i + 3 < f.bytes.size(); ++i) {
            if (f.bytes[i] == 0 && f.bytes[i + 1] == 0 && f.bytes[i + 2] == 1 && f.bytes[i + 3] == 0x00) {
                f.bytes.erase(f.bytes.begin(), f.bytes.begin() + long(i));
                break;
            }
        }
        f.bytes.insert(f.bytes.begin(), device.begin(), device.end());
        f.key = true;
    }
    return frames;
}

// 256 mu-law bytes of a 1 kHz tone.
std::vector<uint8_t> toneFrame()
{
    std::vector<uint8_t> f;
    for (int n = 0; n < 256; ++n) {
        int sample = int(8000 * std::sin(2 * M_PI * 1000 * n / 8000.0));
        int sign = sample < 0 ? 0x80 : 0;
        int magnitude = std::min(std::abs(sample), 32635) + 132;
        int exponent = 7;
        for (int mask = 0x4000; !(magnitude & mask) && exponent > 0; mask >>= 1)
            --exponent;
        int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
        f.push_back(uint8_t(~(sign | exponent << 4 | mantissa)));
    }
    return f;
}

// A temporary folder with an MPEG-4 source of `frames` pictures (720x480,
// 30 a second, a key frame with its VOL every 15, as the chip writes them)
// and the md5 of each decoded picture.
struct Mpeg4Source {
    std::string dir;
    std::vector<std::string> hashes;
    std::vector<EsFrame> frames;

    explicit Mpeg4Source(int count)
    {
        char pattern[] = "/tmp/rtsp-player-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        const std::string m4v = dir + "/source.m4v";
        ChildResult gen = runChild({"/usr/bin/ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=720x480:rate=30",
                                    "-frames:v",
                                    std::to_string(count),
                                    "-c:v",
                                    "mpeg4",
                                    "-bf",
                                    "0",
                                    "-g",
                                    "15",
                                    "-flags",
                                    "+global_header",
                                    "-bsf:v",
                                    "dump_extra=freq=keyframe",
                                    "-f",
                                    "m4v",
                                    m4v},
                                   kToolLimit);
        EXPECT_EQ(gen.status, 0) << gen.err;
        ChildResult ref = runChild({"/usr/bin/ffmpeg", "-v", "error", "-i", m4v, "-f", "framemd5", "-"}, kToolLimit);
        EXPECT_EQ(ref.status, 0) << ref.err;
        hashes = frameHashes(ref.out, 0);
        frames = splitFrames(slurp(m4v));
    }
    ~Mpeg4Source()
    {
        for (const char* f : {"/source.m4v", "/pictures.yuv"})
            unlink((dir + f).c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }

    // ffmpeg reads `count` video pictures from url over transport.
    ChildResult play(const std::string& url, const std::string& transport, int count) const
    {
        return runChild({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", url, "-map", "0:v",
                         "-frames:v", std::to_string(count), "-f", "framemd5", "-"},
                        kToolLimit);
    }

    // GStreamer's rtspsrc over protocols ("tcp" or "udp") decodes at least
    // `count` pictures of the video track into raw I420 in picturesFile()
    // (identity ends the stream in place of the buffer after the last; in a
    // live pipeline a picture already on its way may still follow it).
    // rtspsrc stops at once ("reason not-linked") when an audio packet comes
    // before gst-launch has linked the video track, the only one linked here:
    // a player that lost that race inside gst-launch before its first picture
    // plays again.
    ChildResult playGst(const std::string& url, const std::string& protocols, int count) const
    {
        auto play = [&] {
            return runChild({"/usr/bin/gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=" + protocols,
                             "!", "application/x-rtp,media=video", "!", "decodebin", "!",
                             "video/x-raw,format=I420,width=720,height=480", "!", "identity",
                             "eos-after=" + std::to_string(count + 1), "!", "filesink", "location=" + picturesFile()},
                            kToolLimit);
        };
        ChildResult r = play();
        if (r.status != 0 && (r.out + r.err).find("streaming stopped, reason not-linked") != std::string::npos &&
            slurp(picturesFile()).empty())
            r = play();
        return r;
    }
    std::string picturesFile() const { return dir + "/pictures.yuv"; }

    // The md5 of each 720x480 I420 picture in picturesFile() (the layout
    // framemd5 hashes), as framemd5 lines of stream 0.
    std::string pictureHashes() const
    {
        constexpr size_t kPicture = 720 * 480 * 3 / 2;
        const std::string raw = slurp(picturesFile());
        std::string lines;
        for (size_t at = 0; at + kPicture <= raw.size(); at += kPicture) {
            char md5[33];
            our_MD5Data(raw.data() + at, int(kPicture), md5);
            lines += "0, 0, 0, 1, " + std::to_string(kPicture) + ", " + md5 + "\n";
        }
        EXPECT_EQ(raw.size() % kPicture, 0u) << "a partial picture";
        return lines;
    }

    // Every decoded picture is a source picture, the first a key frame, each
    // the one after the last.
    void expectSourcePictures(const ChildResult& r, size_t count) const
    {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expectSourceHashes(r.out, count);
    }
    void expectSourceHashes(const std::string& framemd5, size_t count, bool mayRunOver = false) const
    {
        std::vector<std::string> got = frameHashes(framemd5, 0);
        if (mayRunOver && got.size() > count)
            got.resize(count);
        ASSERT_EQ(got.size(), count);
        std::map<std::string, int> index;
        for (size_t i = 0; i < hashes.size(); ++i)
            index[hashes[i]] = int(i);
        const int total = int(hashes.size());
        ASSERT_TRUE(index.count(got[0])) << "first picture is no source picture";
        EXPECT_EQ(index[got[0]] % 15, 0) << "the stream starts at a key frame";
        for (size_t i = 1; i < got.size(); ++i) {
            ASSERT_TRUE(index.count(got[i])) << "picture " << i;
            EXPECT_EQ(index[got[i]], (index[got[i - 1]] + 1) % total) << "picture " << i;
        }
    }
};

} // namespace rtsptest
