// End to end: vcodecd serves the simulated chip, vcodecdump reads frames as
// the capture thread does, and ffprobe/ffmpeg judge what it wrote. A second
// process (this test) reconfigures the encoder through the library meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "firmware_image.h"
#include "text_search.h"
#include "vcodec.h"

namespace {

using namespace std::chrono;
using testsupport::eventually;
using testsupport::runChild;

// Blank lines are dropped, so comparing the result with a one-element vector also shows that
// nothing else was printed.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// "stream e0: 90 frames, 6 key, 123 bytes" -> 90
const std::string kVop("\0\0\1\xb6", 4), kJpegStart("\xff\xd8\xff", 3);

// Occurrences of marker in the file (0 while it does not exist).
size_t markersIn(const std::string& path, const std::string& marker)
{
    // A file that cannot be opened gives an empty string, hence the count of 0. Each call reads
    // the whole file again; vcodecdump writes unbuffered, so its frames show up here while it
    // still runs.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return testsupport::occurrences(bytes, marker);
}

// Returns -1 for a stream without a summary line, which fails the lower bounds in the tests.
int framesOf(const std::string& summary, const std::string& stream)
{
    std::string key = "stream " + stream + ": ";
    size_t at = summary.find(key);
    return at == std::string::npos ? -1 : std::atoi(summary.c_str() + at + key.size());
}

// Gives each test its own device root, vcodecd and configured encoder. The test keeps its library
// connection open while vcodecdump, a child process, takes the frames over another.
class DumpTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto image = buildFirmwareImage();
        root.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
        std::filesystem::create_directories(out);
        ASSERT_TRUE(device.start({"vcodecd"})) << device.failure();

        // The control daemon's part: boot the chip and set the encoder up.
        ASSERT_GT(vcodex_open("/dev/vcodec"), 0);
        ASSERT_EQ(vcodec_load_image(), 1);
        encode_standard(0, 4);
        vcodec_set_video_res(0, 0);
        rate_control_mode(0, 0);
        set_quality(0, 8);
        gop_structure(0, 1, 15, 1);
        recoding_frame_rate_control(0, 1, 1); // every input frame
        encode_standard(1, 0);
        set_qscale_code(1, 75);
        recoding_frame_rate_control(1, 10, 1); // every tenth
        audio_encode_standard(0);
        enc_audio_packet_size(10);
        ASSERT_EQ(vcodec_int_enable(), 0);
    }
    void TearDown() override
    {
        vcodex_close();
        EXPECT_EQ(device.stop("vcodecd", seconds(5)), 0);
    }

    std::string file(const std::string& name) const { return out + "/" + name; }

    // Order matters: root refers into device and out is built from root, so device must be
    // declared first.
    testsupport::DeviceUnderTest device;
    const TempDeviceRoot& root = device.root;
    std::string out = root.path() + "/dump";
};

TEST_F(DumpTool, FfprobeAndFfmpegReadEveryStream)
{
    // About three seconds of frames (30 pictures, 3 snapshots and 25 audio
    // packets a second), counted rather than timed: a busy machine only slows them.
    auto dump = runChild({buildDir() + "/driver/vcodecdump", "-n", "175", "-t", "60", out}, seconds(90));
    ASSERT_EQ(dump.status, 0) << dump.err;
    // 175 frames at about 58 a second come to some 90 pictures, 9 snapshots and 75 audio packets;
    // the bounds are about two thirds of that, as the exact mix depends on timing.
    int video = framesOf(dump.out, "e0"), snapshots = framesOf(dump.out, "d1"), audio = framesOf(dump.out, "c0");
    EXPECT_GT(video, 60) << dump.out;
    EXPECT_GE(snapshots, 6) << dump.out;
    EXPECT_GT(audio, 50) << dump.out;

    // -count_frames makes ffprobe decode the stream, so the last field counts decoded pictures.
    // With 90 pictures dumped the line must read mpeg4,720,480,90.
    auto probe = runChild({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file("stream-e0.m4v")},
                          seconds(60));
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(lines(probe.out), std::vector<std::string>{"mpeg4,720,480," + std::to_string(video)});

    probe = runChild({"ffprobe", "-v", "error", "-f", "mjpeg", "-count_frames", "-show_entries",
                      "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file("stream-d1.mjpeg")},
                     seconds(60));
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(lines(probe.out), std::vector<std::string>{"mjpeg,720,480," + std::to_string(snapshots)});

    // Raw mu-law has no header to tell its rate or channels, so they are given by hand. The null
    // output decodes everything and discards it, leaving only errors to look at.
    for (const auto& input :
         {std::vector<std::string>{"-i", file("stream-e0.m4v")},
          std::vector<std::string>{"-f", "mjpeg", "-i", file("stream-d1.mjpeg")},
          std::vector<std::string>{"-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", file("stream-c0.ulaw")}}) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
        argv.insert(argv.end(), input.begin(), input.end());
        argv.insert(argv.end(), {"-f", "null", "-"});
        auto decode = runChild(argv, seconds(60));
        EXPECT_EQ(decode.status, 0) << input.back();
        EXPECT_EQ(decode.err, "") << input.back();
    }

    probe = runChild({"ffprobe", "-v", "error", "-f", "mulaw", "-ar", "8000", "-show_entries", "format=duration", "-of",
                      "csv=p=0", file("stream-c0.ulaw")},
                     seconds(60));
    // Each packet holds 0.04 s of sound, 320 one-byte samples at 8000 Hz, so 75 packets give 3.00
    // s. The tolerance is shorter than one packet: a single missing one fails.
    EXPECT_NEAR(std::atof(probe.out.c_str()), audio * 0.04, 0.01);
}

TEST_F(DumpTool, SecondProcessChangesWhatTheFirstDumps)
{
    testsupport::ChildOptions toLog;
    toLog.logFile = root.file("/var/log/dump.log");
    testsupport::ChildProcess dump({buildDir() + "/driver/vcodecdump", "-t", "300", out}, toLog);
    // Each step waits for the frames the checks below need, not for time.
    const auto m4v = file("stream-e0.m4v"), d0 = file("stream-d0.mjpeg");
    // With a key frame every 15 pictures, more than 50 pictures hold keys at 0, 15, 30 and 45,
    // enough for the three needed below.
    ASSERT_TRUE(eventually([&] { return markersIn(m4v, kVop) > 50; }, seconds(120)));
    vcodec_set_video_res(3, 0); // 320 x 240
    gop_structure(0, 1, 5, 1);
    // Taken after both settings are made: at an interval of 5, 35 further pictures leave room for
    // the five keys checked below, even if a few still have the old size.
    const size_t before = markersIn(m4v, kVop);
    ASSERT_TRUE(eventually([&] { return markersIn(m4v, kVop) > before + 35; }, seconds(120)));
    encode_standard(0, 0); // MJPEG on channel 0
    ASSERT_TRUE(eventually([&] { return markersIn(d0, kJpegStart) > 31; }, seconds(120)));
    // SIGINT only sets a flag in vcodecdump, which then leaves its loop, prints its summary and
    // exits with 0 if it counted no error.
    dump.signal(SIGINT);
    ASSERT_EQ(dump.wait(seconds(20)), 0) << root.readFile("/var/log/dump.log");

    auto frames = runChild({"ffprobe", "-v", "error", "-show_entries", "frame=width,height,key_frame", "-of", "csv=p=0",
                            file("stream-e0.m4v")},
                           seconds(60));
    EXPECT_EQ(frames.err, "");
    // Key frame positions in each size's run of frames.
    std::vector<size_t> largeKeys, smallKeys;
    size_t large = 0, small = 0;
    for (const auto& f : lines(frames.out)) {
        // ffprobe prints the fields in its own order, key_frame first, so a key frame reads
        // 1,720,480.
        bool key = f[0] == '1';
        // Once a small picture has been seen, a large one no longer matches here and ends in the
        // failure branch: the size may change only once.
        if (f.find(",720,480") != std::string::npos && small == 0) {
            if (key)
                largeKeys.push_back(large);
            ++large;
        } else if (f.find(",320,240") != std::string::npos) {
            if (key)
                smallKeys.push_back(small);
            ++small;
        } else {
            ADD_FAILURE() << "unexpected frame " << f;
        }
    }
    EXPECT_GT(large, 30u);
    EXPECT_GT(small, 30u);
    ASSERT_GE(largeKeys.size(), 3u);
    for (size_t k = 1; k < largeKeys.size(); ++k)
        EXPECT_EQ(largeKeys[k] - largeKeys[k - 1], 15u) << k;
    // The size change starts with a key frame; once the new interval is set,
    // every fifth frame is one.
    ASSERT_GE(smallKeys.size(), 5u);
    EXPECT_EQ(smallKeys[0], 0u);
    // Starts at 2 because the gap from key 0 to key 1 may still follow the old interval: size and
    // interval are set by two separate calls.
    for (size_t k = 2; k < smallKeys.size(); ++k)
        EXPECT_EQ(smallKeys[k] - smallKeys[k - 1], 5u) << k;

    auto mjpeg = runChild({"ffprobe", "-v", "error", "-f", "mjpeg", "-count_frames", "-show_entries",
                           "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file("stream-d0.mjpeg")},
                          seconds(60));
    EXPECT_EQ(mjpeg.err, "");
    auto l = lines(mjpeg.out);
    ASSERT_EQ(l.size(), 1u) << mjpeg.out;
    EXPECT_EQ(l[0].rfind("mjpeg,320,240,", 0), 0u) << l[0];
    // The prefix checked above is 14 characters long, so atoi starts at the frame count:
    // mjpeg,320,240,33 gives 33.
    EXPECT_GT(std::atoi(l[0].c_str() + 14), 30);
}

} // namespace
