// The timed frame wait on each backend: a stalled chip makes it give up in
// bounded time with nothing taken, and frames still pair up with their records
// afterwards, also when time-outs and frames cross each other.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "codec_port.h"
#include "device_under_test.h"
#include "firmware_image.h"
#include "inprocess_port.h"
#include "interruptible_call.h"
#include "sim_chip.h"
#include "vcodec.h"

namespace {

using namespace std::chrono;

enum class Backend { InProcess, Vcodecd };

class FrameWait : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        auto image = buildFirmwareImage();
        root.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
        if (GetParam() == Backend::Vcodecd) {
            ASSERT_TRUE(device.start({"vcodecd"})) << device.failure();
            ASSERT_GT(vcodex_open("/dev/vcodec"), 0);
        } else {
            ASSERT_GT(vcodex_attach(std::make_unique<InProcessPort>(std::make_shared<SimChip>(), false)), 0);
        }
        testing::internal::CaptureStdout();
        ASSERT_EQ(vcodec_load_image(), 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(vcodec_int_enable(), 0);
    }
    void TearDown() override
    {
        encoder_stop();
        vcodex_close();
        if (device.running("vcodecd")) {
            EXPECT_EQ(device.stop("vcodecd", seconds(5)), 0);
        }
    }

    // Reads the frame just announced; true when it is the one the record told.
    static bool readMatches(const tag_ChipFrameInfo& info)
    {
        std::vector<uint8_t> buffer(VC_FRAME_READ_SIZE);
        if (encoding_stream_read(buffer.data(), int(buffer.size())) != 0)
            return false;
        return std::equal(buffer.begin(), buffer.begin() + 8, reinterpret_cast<const uint8_t*>(&info));
    }

    testsupport::DeviceUnderTest device;
    const TempDeviceRoot& root = device.root;
};

TEST_P(FrameWait, StalledChipTimesOutAndTheNextFrameStillPairsWithItsRecord)
{
    // Nothing is encoding: every wait runs into its limit.
    for (int i = 0; i < 3; ++i) {
        tag_ChipFrameInfo info{};
        auto start = steady_clock::now();
        EXPECT_EQ(get_frameData_timed(&info, 150), -ETIMEDOUT);
        auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
        EXPECT_GE(took, 140);
        EXPECT_LT(took, 1000);
    }
    ASSERT_EQ(encoder_start(), 0);
    tag_ChipFrameInfo info{};
    ASSERT_EQ(get_frameData_timed(&info, 3000), 0);
    EXPECT_TRUE(readMatches(info)) << "a timed-out wait took a record";
}

TEST_P(FrameWait, TimeOutsCrossingFramesNeverSplitARecordFromItsFrame)
{
    // About ten frames a second (video 5, audio 4, snapshots 1), awaited with
    // limits around that interval, so that some waits end just as a frame arrives.
    recoding_frame_rate_control(0, 6, 1);
    enc_audio_packet_size(64);
    ASSERT_EQ(encoder_start(), 0);
    int frames = 0, timeouts = 0;
    auto end = steady_clock::now() + seconds(4);
    for (int i = 0; steady_clock::now() < end && frames < 30; ++i) {
        tag_ChipFrameInfo info{};
        int rc = get_frameData_timed(&info, 20 + (i % 8) * 20);
        if (rc == -ETIMEDOUT) {
            ++timeouts;
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(readMatches(info)) << "frame " << frames;
        ++frames;
    }
    EXPECT_GE(frames, 15);
    EXPECT_GT(timeouts, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, FrameWait, ::testing::Values(Backend::InProcess, Backend::Vcodecd),
                         [](const auto& info) { return info.param == Backend::InProcess ? "InProcess" : "Vcodecd"; });

// The device node's way: a timer signal interrupts the blocked system call.
TEST(InterruptibleCall, BlockedCallEndsAtTheDeadlineAndAReadyOneIsServed)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    char c = 0;
    auto blockedRead = [&] {
        ssize_t n = ::read(pipeFds[0], &c, 1);
        return n < 0 ? -errno : int(n);
    };

    auto start = steady_clock::now();
    EXPECT_EQ(callWithin(100, blockedRead), -ETIMEDOUT);
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(took, 95);
    EXPECT_LT(took, 1000);

    // Data arriving before the deadline is read, with the wait not yet over.
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    });
    EXPECT_EQ(callWithin(2000, blockedRead), 1);
    writer.join();
    EXPECT_EQ(c, 'x');

    // A zero limit still gives a blocked call up.
    EXPECT_EQ(callWithin(0, blockedRead), -ETIMEDOUT);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

} // namespace
