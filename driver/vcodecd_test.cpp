// vcodecd as the device programs meet it: the codec library over its socket,
// and raw clients that send garbage or hang up in the middle of a call.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "device_root.h"
#include "firmware_image.h"
#include "temp_device_root.h"
#include "test_processes.h"
#include "vcodec.h"
#include "vcodec_core.h"
#include "vcodecd_protocol.h"

namespace {

using namespace std::chrono;

void writeFirmware(const TempDeviceRoot& root)
{
    auto image = buildFirmwareImage();
    root.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
    std::filesystem::create_directories(root.file("/var/log"));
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
        root = new TempDeviceRoot;
        writeFirmware(*root);
        pid = startVcodecd(root->file("/var/log/vcodecd.log"));
        ASSERT_GT(pid, 0);
        ASSERT_GT(vcodex_open("/dev/vcodec"), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(vcodec_load_image(), 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(vcodec_int_enable(), 0);
        recoding_frame_rate_control(1, 30, 1);  // snapshots at 1 a second
    }
    static void TearDownTestSuite()
    {
        vcodex_close();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(waitProgram(pid, 5000), 0);
            EXPECT_FALSE(root->exists("/dev/vcodec"));
        }
        delete root;
    }
    void TearDown() override { encoder_stop(); }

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

    static TempDeviceRoot* root;
    static pid_t pid;
};

TempDeviceRoot* Vcodecd::root = nullptr;
pid_t Vcodecd::pid = -1;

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
    // No encoder runs: these calls block in the driver until their clients go.
    {
        RawClient info, read, skip;
        vcodecd::Request r14{vcodecd::kIoctl, VC_REQ_FRAME_INFO, 0, 0, 0};
        vcodecd::Request rRead{vcodecd::kRead, 0, VC_FRAME_READ_SIZE, 0, 0};
        vcodecd::Request r29{vcodecd::kIoctl, VC_REQ_SKIP_FRAME, 0, 0, 0};
        info.send(&r14, sizeof r14);
        read.send(&rRead, sizeof rRead);
        skip.send(&r29, sizeof r29);
        std::this_thread::sleep_for(milliseconds(200));
    }
    std::this_thread::sleep_for(milliseconds(300));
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
    TempDeviceRoot root;
    writeFirmware(root);
    pid_t first = startVcodecd(root.file("/var/log/vcodecd.log"));
    ASSERT_GT(first, 0);
    pid_t second = startProgram({buildDir() + "/driver/vcodecd"}, root.file("/var/log/second.log"));
    EXPECT_EQ(waitProgram(second, 5000), 1);
    EXPECT_NE(root.readFile("/var/log/second.log").find("already serving"), std::string::npos);
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitProgram(first, 5000), 0);
    EXPECT_FALSE(root.exists("/dev/vcodec"));

    // Something that is not a socket is never replaced.
    root.writeFile("/dev/vcodec", "a file");
    pid_t third = startProgram({buildDir() + "/driver/vcodecd"}, root.file("/var/log/third.log"));
    EXPECT_EQ(waitProgram(third, 5000), 1);
    EXPECT_EQ(root.readFile("/dev/vcodec"), "a file");
}

} // namespace
