// vcodecd as the device programs meet it: the codec library over its socket,
// and raw clients that send garbage or hang up in the middle of a call.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "device_root.h"
#include "bounded_waits.h"
#include "device_under_test.h"
#include "firmware_image.h"
#include "vcodec.h"
#include "vcodec_core.h"
#include "vcodecd_protocol.h"

namespace {

using namespace std::chrono;

using testsupport::DeviceUnderTest;

// vcodecd alone in a device root, the chip loading this library's own image.
bool startVcodecd(DeviceUnderTest& device)
{
    auto image = buildFirmwareImage();
    device.root.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
    return device.start({"vcodecd"});
}

// A client speaking the socket protocol by hand.
class RawClient {
public:
    RawClient()
    {
        std::string path = devicePath("/dev/vcodec");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(const void* data, size_t size) { return ::send(fd_, data, size, MSG_NOSIGNAL) == ssize_t(size); }
    // True when the server closed the connection within the time.
    bool closedByServer(int timeoutMs = 2000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c;
        return ::recv(fd_, &c, 1, 0) <= 0; // end of stream, or reset over unread bytes
    }
    // One ioctl call with an input record; the reply's result.
    int32_t ioctl(uint32_t code, const void* record, uint32_t size)
    {
        vcodecd::Request r{vcodecd::kIoctl, code, 0, size, 0};
        send(&r, sizeof r);
        if (size)
            send(record, size);
        vcodecd::Reply reply{};
        if (::recv(fd_, &reply, sizeof reply, MSG_WAITALL) != sizeof reply)
            return INT32_MIN;
        std::vector<char> rest(reply.length);
        if (reply.length)
            ::recv(fd_, rest.data(), rest.size(), MSG_WAITALL);
        return reply.result;
    }
    void hangUp()
    {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class Vcodecd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        device = new DeviceUnderTest;
        startDaemon();
    }
    static void startDaemon()
    {
        ASSERT_TRUE(startVcodecd(*device)) << device->failure();
        ASSERT_GT(vcodex_open("/dev/vcodec"), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(vcodec_load_image(), 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(vcodec_int_enable(), 0);
        recoding_frame_rate_control(1, 30, 1); // snapshots at 1 a second
    }
    static void TearDownTestSuite()
    {
        vcodex_close();
        if (device->running("vcodecd")) {
            EXPECT_EQ(device->stop("vcodecd", seconds(5)), 0);
            EXPECT_FALSE(device->root.exists("/dev/vcodec"));
        }
        delete device;
    }
    void TearDown() override { encoder_stop(); }

    // A daemon in which no encoder has run yet: no frame is left to take.
    static void restartDaemon()
    {
        vcodex_close();
        ASSERT_EQ(device->stop("vcodecd", seconds(5)), 0);
        startDaemon();
    }

    // Reads one frame the way the capture thread does; its stream id, or -1.
    static int readOneFrame(unsigned* pictureCode = nullptr)
    {
        tag_ChipFrameInfo info{};
        if (get_frameData(&info) != 0)
            return -1;
        std::vector<uint8_t> buffer(VC_FRAME_READ_SIZE);
        if (encoding_stream_read(buffer.data(), int(buffer.size())) != 0)
            return -1;
        if (buffer[5] != info.streamWord[1])
            return -1;
        if (pictureCode)
            *pictureCode = info.param1[1] >> 4;
        return int(vc_frame_stream_id(&info));
    }

    // The daemon's open descriptors: each client connection holds one until
    // the daemon is done with it.
    static int daemonDescriptors()
    {
        const std::string folder = "/proc/" + std::to_string(device->pid("vcodecd")) + "/fd";
        int n = 0;
        if (DIR* d = opendir(folder.c_str())) {
            while (readdir(d))
                ++n;
            closedir(d);
        }
        return n;
    }

    static DeviceUnderTest* device;
};

DeviceUnderTest* Vcodecd::device = nullptr;

TEST_F(Vcodecd, RequestsPassThroughAndBadArgumentsAreRefused)
{
    EXPECT_EQ(VCODEC_Write_Reg(0, 0x0009), -ENOTTY);
    EXPECT_EQ(VCODEC_Read_Reg(0x8002F21F), -ENOTTY);
    EXPECT_EQ(read_status() & 0x1000, 0x1000);
    EXPECT_EQ(get_modulation(), 1);
    EXPECT_EQ(vcodec_int_enable(), -EBUSY); // already enabled
    std::vector<uint8_t> tooBig(VC_VIDEO_BUFFER_BYTES + 1);
    EXPECT_EQ(decoding_stream_write(tooBig.data(), int(tooBig.size())), -EINVAL);

    RawClient raw;
    ASSERT_TRUE(raw.connected());
    tag_ChipCmdBatch batch{};
    vc_store_be16(batch.count, 6);
    vc_store_be16(batch.command, 0xA84D);
    EXPECT_EQ(raw.ioctl(VC_REQ_CMD_BATCH, &batch, sizeof batch), -EINVAL);
    vc_store_be16(batch.params[0], 5);
    EXPECT_EQ(raw.ioctl(VC_REQ_VIDEO_RES, &batch, sizeof batch), -EINVAL);
}

TEST_F(Vcodecd, FramesFlowAndASmallReadBufferIsRefused)
{
    ASSERT_EQ(encoder_start(), 0);
    unsigned picture = 0;
    int first = readOneFrame(&picture);
    ASSERT_TRUE(first == 0xE0 || first == 0xC0 || first == 0xD1) << first;

    tag_ChipFrameInfo info{};
    ASSERT_EQ(get_frameData(&info), 0);
    std::vector<uint8_t> small(8 + vc_frame_units(&info) * 32 - 1);
    EXPECT_EQ(encoding_stream_read(small.data(), int(small.size())), -EINVAL);
    // The refused frame is gone; the next pair reads the next frame.
    EXPECT_NE(readOneFrame(), -1);
}

TEST_F(Vcodecd, GarbageClosesOnlyThatConnection)
{
    {
        RawClient raw;
        const char junk[] = "GET / HTTP/1.0\r\n\r\nmore junk bytes";
        raw.send(junk, sizeof junk);
        EXPECT_TRUE(raw.closedByServer());
    }
    {
        RawClient raw;
        vcodecd::Request r{vcodecd::kWrite, 0, 0, vcodecd::kMaxPayload + 1, 0};
        raw.send(&r, sizeof r);
        EXPECT_TRUE(raw.closedByServer());
    }
    {
        RawClient raw; // record size that does not match the request
        vcodecd::Request r{vcodecd::kIoctl, VC_REQ_CMD_BATCH, 0, 4, 0};
        raw.send(&r, sizeof r);
        raw.send("abcd", 4);
        EXPECT_TRUE(raw.closedByServer());
    }
    {
        RawClient raw; // hangs up half-way through a write
        vcodecd::Request r{vcodecd::kWrite, 0, 0, 100, 0};
        raw.send(&r, sizeof r);
        raw.send("0123456789", 10);
    }
    EXPECT_EQ(read_status() & 0x1000, 0x1000);
}

TEST_F(Vcodecd, ClientHangingUpInABlockedCallLeavesTheFramesToOthers)
{
    // No encoder has run: these calls block in the driver until their clients go.
    ASSERT_NO_FATAL_FAILURE(restartDaemon());
    const int idle = daemonDescriptors();
    {
        RawClient info, read, skip;
        vcodecd::Request r14{vcodecd::kIoctl, VC_REQ_FRAME_INFO, 0, 0, 0};
        vcodecd::Request rRead{vcodecd::kRead, 0, VC_FRAME_READ_SIZE, 0, 0};
        vcodecd::Request r29{vcodecd::kIoctl, VC_REQ_SKIP_FRAME, 0, 0, 0};
        info.send(&r14, sizeof r14);
        read.send(&rRead, sizeof rRead);
        skip.send(&r29, sizeof r29);
        ASSERT_TRUE(testsupport::eventually([&] { return daemonDescriptors() >= idle + 3; }, seconds(10)));
    }
    // The daemon has let each blocked call go once it has closed the connection.
    ASSERT_TRUE(testsupport::eventually([&] { return daemonDescriptors() <= idle; }, seconds(10)));
    // Every frame now goes to this reader, in order: a key frame first.
    ASSERT_EQ(encoder_start(), 0);
    bool sawKey = false;
    for (int i = 0; i < 10 && !sawKey; ++i) {
        unsigned picture = 0;
        int id = readOneFrame(&picture);
        ASSERT_NE(id, -1);
        if (id == 0xE0) {
            EXPECT_EQ(picture, 1u) << "first video frame";
            sawKey = true;
        }
    }
    EXPECT_TRUE(sawKey);
}

TEST_F(Vcodecd, CallOfAClientThatHungUpBeforeItWasServedTakesNoFrame)
{
    const int idle = daemonDescriptors();
    ASSERT_EQ(encoder_start(), 0);
    tag_ChipFrameInfo info{};
    ASSERT_EQ(get_frameData(&info), 0); // its frame waits to be read
    // The daemon, stopped, accepts this client only after it has sent a read and hung up.
    const pid_t daemon = device->pid("vcodecd");
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    {
        RawClient gone;
        vcodecd::Request rRead{vcodecd::kRead, 0, VC_FRAME_READ_SIZE, 0, 0};
        gone.send(&rRead, sizeof rRead);
    }
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    {
        RawClient later; // served only once the daemon has accepted the one before
        EXPECT_EQ(later.ioctl(VC_REQ_STATUS, nullptr, 0), 0);
    }
    ASSERT_TRUE(testsupport::eventually([&] { return daemonDescriptors() <= idle; }, seconds(10)));
    std::vector<uint8_t> buffer(VC_FRAME_READ_SIZE);
    ASSERT_EQ(encoding_stream_read(buffer.data(), int(buffer.size())), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8, reinterpret_cast<const uint8_t*>(&info)))
        << "the hung-up client's read took the frame";
}

TEST_F(Vcodecd, SeveralClientsAtOnce)
{
    ASSERT_EQ(encoder_start(), 0);
    std::atomic<int> frames{0};
    std::thread reader([&] {
        for (int i = 0; i < 40; ++i)
            if (readOneFrame() != -1)
                ++frames;
    });
    int failures = 0;
    for (int i = 0; i < 40; ++i) {
        failures += force_I(0) != 0;
        failures += set_quality(0, 8) != 0;
        failures += read_status() < 0;
    }
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(frames, 40);
}

TEST(VcodecdInstance, SecondInstanceRefusesAndTermRemovesTheSocket)
{
    DeviceUnderTest device;
    ASSERT_TRUE(startVcodecd(device)) << device.failure();
    const std::string vcodecd = buildDir() + "/driver/vcodecd";
    testsupport::ChildResult second = testsupport::runChild({vcodecd}, seconds(5));
    EXPECT_EQ(second.status, 1);
    EXPECT_NE((second.out + second.err).find("already serving"), std::string::npos);
    EXPECT_EQ(device.stop("vcodecd", seconds(5)), 0);
    EXPECT_FALSE(device.root.exists("/dev/vcodec"));

    // Something that is not a socket is never replaced.
    device.root.writeFile("/dev/vcodec", "a file");
    EXPECT_EQ(testsupport::runChild({vcodecd}, seconds(5)).status, 1);
    EXPECT_EQ(device.root.readFile("/dev/vcodec"), "a file");
}

} // namespace
