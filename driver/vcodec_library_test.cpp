// The library's calls as they reach the chip's registers: the in-process
// backend runs the driver core over a bus that records every write (and, for
// the firmware load, forwards to the simulated chip).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "inprocess_port.h"
#include "sim_chip.h"
#include "temp_device_root.h"
#include "text_search.h"
#include "vcodec.h"
#include "vcodec_chip.h"

namespace {

// Records register writes; answers reads itself or through a chip behind it.
class RecordingBus : public RegisterBus {
public:
    // With a chip behind it the bus forwards everything and only logs the writes; status and tx
    // then have no effect. Without one, reads are answered from those two fields.
    explicit RecordingBus(std::shared_ptr<RegisterBus> chip = nullptr) : chip_(std::move(chip)) {}

    uint16_t readRegister(unsigned offset) override
    {
        if (chip_)
            return chip_->readRegister(offset);
        // Guards tx and the write log, which the driver side and the test both use.
        std::lock_guard<std::mutex> lock(mutex_);
        if (offset == VC_REG_STATUS)
            return status;
        if (offset == VC_REG_TX && !tx.empty()) {
            uint16_t v = tx.front();
            tx.pop_front();
            return v;
        }
        // An empty tx and an unscripted register both read as 0.
        return 0;
    }
    void writeRegister(unsigned offset, uint16_t value) override
    {
        {
            // The inner block releases the lock before the write is forwarded. A chip may raise
            // its interrupt from inside that write and come back to this bus, and std::mutex would
            // deadlock on a second lock from the same thread.
            std::lock_guard<std::mutex> lock(mutex_);
            writes.emplace_back(offset, value);
        }
        if (chip_)
            chip_->writeRegister(offset, value);
    }
    void connectInterrupt(std::function<void()> edge) override
    {
        // Without a chip the callback is dropped, so no interrupt ever fires in the scripted
        // tests.
        if (chip_)
            chip_->connectInterrupt(std::move(edge));
    }

    // Returns a copy made under the lock, so the caller can look at it while the driver goes on
    // writing.
    std::vector<uint16_t> wordsTo(unsigned reg)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint16_t> out;
        for (auto& w : writes)
            if (w.first == reg)
                out.push_back(w.second);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the log is emptied; status and the queued tx words stay.
        writes.clear();
    }

    // Set by hand and not derived from tx, so a test that queues words has to clear
    // VC_STATUS_TX_EMPTY itself.
    uint16_t status = VC_STATUS_TX_EMPTY | VC_STATUS_BOOT_READY;
    std::deque<uint16_t> tx;

private:
    // Null selects the scripted answers. Set once in the constructor, so it is read without the
    // lock.
    std::shared_ptr<RegisterBus> chip_;
    std::mutex mutex_;
    std::vector<std::pair<unsigned, uint16_t>> writes;
};

// Logs the driver requests and the library's waits on the way to the driver.
class RecordingPort : public InProcessPort {
public:
    using InProcessPort::InProcessPort;
    int ioctl(unsigned long request, unsigned long arg) override
    {
        // Logged before the call, so a request that the driver refuses is recorded as well.
        requests.push_back(unsigned(request));
        return InProcessPort::ioctl(request, arg);
    }
    // Adds up the time and returns at once, so tests can check the waits without sitting through
    // them.
    void pause(unsigned microseconds) override { pausedUs += microseconds; }
    std::vector<unsigned> requests;
    unsigned long pausedUs = 0;
};

// Attaches the library to a recording port over a recording bus: port shows which driver requests
// a call made, bus shows which words reached the registers.
class CodecLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto p = std::make_unique<RecordingPort>(bus, true);
        // Kept before the move, since the library owns the port afterwards. The raw pointer is
        // good only while that port stays attached.
        port = p.get();
        ASSERT_GT(vcodex_attach(std::move(p)), 0);
    }
    void TearDown() override { vcodex_close(); }

    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    RecordingPort* port = nullptr;
};

// One library call with both of its traces. requests tells a wrapper that sends one batch from one
// that sends word by word, even when the register words are the same.
struct CommandCase {
    const char* name;
    std::function<int()> call;
    std::vector<uint16_t> rx;
    std::vector<unsigned> requests; // driver requests in order
};

// The request log of a wrapper that sends n words one at a time, each as its own request.
std::vector<unsigned> words(size_t n) { return std::vector<unsigned>(n, VC_REQ_RX_WORD); }
const std::vector<unsigned> kOneBatch{VC_REQ_CMD_BATCH};

TEST_F(CodecLibrary, CommandWrappersSendTheirWords)
{
    // Only entry 0 has values; the other 15 rows are zero.
    static const unsigned char palette[16][5] = {{1, 2, 3, 4, 5}};
    // Channel 1 sets 0x80 in the command, so 0xA811 becomes 0xA891. Text goes out as its length
    // and then one word per character. Arguments are cut to their fields: 0x1AB is sent as 0xAB,
    // and oversized mpeg_encode_parameter values stay within 0x3FFF. SetEncTime splits its
    // argument into 15-bit pieces: 0x40008001 has bits 0, 15 and 30 set, so each piece is 1.
    const CommandCase cases[] = {
        {"encode_standard(0, 4)", [] { return encode_standard(0, 4); }, {0xA807, 4}, kOneBatch},
        {"force_I(0)", [] { return force_I(0); }, {0xA811}, words(1)},
        {"force_I(1)", [] { return force_I(1); }, {0xA891}, words(1)},
        {"mpeg_encode_parameter",
         [] { return mpeg_encode_parameter(0, 3, 1, 0, 0, 0, 7, 0, 0, 0, 0, 1); },
         {0xA817, 0x21C7},
         kOneBatch},
        {"mpeg_encode_parameter masks",
         [] { return mpeg_encode_parameter(1, 7, 3, 3, 3, 3, 15, 3, 3, 3, 3, 3); },
         {0xA897, 0x3FFF},
         kOneBatch},
        {"encode_region_info", [] { return encode_region_info(1, 0, 0, 45, 30); }, {0xA8C7, 0, 0, 45, 30}, words(5)},
        {"gop_structure", [] { return gop_structure(0, 1, 30, 1); }, {0xA80F, 1, 30, 1}, words(4)},
        {"recoding_frame_rate_control",
         [] { return recoding_frame_rate_control(1, 10, 1); },
         {0xA8C9, 10, 1},
         words(3)},
        {"set_qscale_code", [] { return set_qscale_code(0, 33); }, {0xA80B, 33}, kOneBatch},
        {"rate_control_mode", [] { return rate_control_mode(1, 0); }, {0xA889, 0}, kOneBatch},
        {"write_parm", [] { return write_parm(0xA80B, 9); }, {0xA80B, 9}, kOneBatch},
        {"ack_for_tx", [] { return ack_for_tx(); }, {0x8003}, kOneBatch},
        {"set_font masks to 8 bits", [] { return set_font(0x100, 1, 2, 0x1FF); }, {0x9843, 0, 1, 2, 0xFF}, words(5)},
        {"display_string",
         [] { return display_string(1, 2, "AB", 0x1FF); },
         {0x9845, 1, 2, 0xFF, 2, 'A', 'B'},
         words(7)},
        {"enc_display_string",
         [] { return enc_display_string(1, 1, 1, "G-1"); },
         {0x9865, 1, 1, 1, 3, 'G', '-', '1'},
         words(8)},
        {"display_string_enc ch1", [] { return display_string_enc(1, 0, 4, 5, ""); }, {0x98E5, 0, 4, 5, 0}, words(5)},
        {"enc_osd_on_off", [] { return enc_osd_on_off(0, 1); }, {0x9861, 1}, kOneBatch},
        {"fill_rect", [] { return fill_rect(1, 2, 3, 4, 0x1AB, 0x2CD); }, {0x9851, 1, 2, 3, 4, 0xAB, 0xCD}, words(7)},
        {"show_Time",
         [] { return show_Time(); },
         {0x9853, 1, 2, 3, 0x9855, 0, 0x9857, 1, 0x9859, 10, 10},
         {VC_REQ_CMD_BATCH, VC_REQ_CMD_BATCH, VC_REQ_CMD_BATCH, VC_REQ_CMD_BATCH}},
        {"set_palette entry 0", [&] { return set_palette(palette); }, {}, {}},
        {"motion_detect_on_off", [] { return motion_detect_on_off(1); }, {0xA02B, 1}, words(2)},
        {"reference_picture", [] { return reference_picture(0); }, {0xA023}, words(1)},
        {"motionParameter(2)", [] { return motionParameter(2); }, {0xA84D, 3, 16, 20, 2, 5}, words(6)},
        {"motionParameter(7)", [] { return motionParameter(7); }, {}, {}},
        {"SetEncTime", [] { return SetEncTime(0x40008001u); }, {0x8821, 1, 0x8823, 0x0001, 0x0001, 1}, words(6)},
        {"audio_encode_standard", [] { return audio_encode_standard(0); }, {0xB003, 0}, words(2)},
        {"enc_audio_packet_size", [] { return enc_audio_packet_size(10); }, {0xB021, 10}, words(2)},
        {"audio_output_format", [] { return audio_output_format(2, 1, 1); }, {0xD007, 2, 1, 1}, words(4)},
        {"decode_mode", [] { return decode_mode(512); }, {0x9021, 512}, kOneBatch},
        {"video_decoder_start", [] { return video_decoder_start(2); }, {0x9005, 2}, kOneBatch},
        {"physical_chid_assign", [] { return physical_chid_assign(1, 0); }, {0xA8C1, 0}, words(2)},
        {"live_on_off", [] { return live_on_off(1); }, {0xC03D, 1}, kOneBatch},
        {"brightness ch 1", [] { return brightness(1, 7); }, {0xC8C7, 7}, kOneBatch},
        {"set_cbr clamps", [] { return set_cbr(0, 5000); }, {0xA80D, 1023}, {VC_REQ_CBR}},
        {"set_quality", [] { return set_quality(1, 8); }, {0xA88B, 8}, {VC_REQ_QUALITY}},
        {"set_enc_mode", [] { return set_enc_mode(1); }, {0xA809, 2}, {VC_REQ_RATE_MODE}},
        {"vcodec_set_video_res",
         [] { return vcodec_set_video_res(3, 1); },
         {0xA003, 720, 576, 3, 0, 0xA845, 3, 1, 0xA847, 0, 0, 320, 288},
         {VC_REQ_VIDEO_RES}},
        {"read_vcodex_register", [] { return read_vcodex_register(4, 0, 1); }, {0xA002}, words(1)},
    };
    for (const auto& c : cases) {
        // Both logs start empty for each row, since the rows share one port and one bus.
        bus->clear();
        port->requests.clear();
        // Also holds for motionParameter(7), an unknown setting that sends nothing and still
        // reports no error.
        EXPECT_GE(c.call(), 0) << c.name;
        // This row would need 96 words in the table, so it is checked in samples here and skips
        // the general comparison.
        if (std::string(c.name) == "set_palette entry 0") {
            auto rx = bus->wordsTo(VC_REG_RX);
            ASSERT_EQ(rx.size(), 16u * 6) << c.name;
            EXPECT_EQ(std::vector<uint16_t>(rx.begin(), rx.begin() + 6),
                      (std::vector<uint16_t>{0x9805, 1, 2, 3, 4, 5}));
            // Word 90 opens the last entry, 15 * 6. The command rises by 2 per entry: 0x9805 + 15
            // * 2 = 0x9823.
            EXPECT_EQ(rx[90], 0x9823);
            continue;
        }
        EXPECT_EQ(bus->wordsTo(VC_REG_RX), c.rx) << c.name;
        EXPECT_EQ(port->requests, c.requests) << c.name;
    }
}

TEST_F(CodecLibrary, BatchRecordCarriesCountCommandAndRequestField)
{
    // What the library hands the driver for one batch.
    class BatchSpy : public RecordingPort {
    public:
        using RecordingPort::RecordingPort;
        int ioctl(unsigned long request, unsigned long arg) override
        {
            if (request == VC_REQ_CMD_BATCH)
                std::memcpy(&last, reinterpret_cast<const void*>(arg), sizeof last);
            return RecordingPort::ioctl(request, arg);
        }
        // A copy of the record, taken during the call because the caller's own record need not
        // outlive it.
        tag_ChipCmdBatch last{};
    };
    auto spy = std::make_unique<BatchSpy>(bus, true);
    BatchSpy* s = spy.get();
    // Takes the place of the fixture's port, so the test uses only s from here on.
    vcodex_attach(std::move(spy));
    set_maximum_video_size(720, 480);
    // Big-endian fields: count 2, two zero bytes, request code 0x4002F204, command 0x8009, then
    // 720 = 0x02D0 and 480 = 0x01E0. The six bytes not listed are zero and stand for the three
    // unused parameters.
    const uint8_t expected[20] = {0, 2, 0, 0, 0x40, 0x02, 0xF2, 0x04, 0x80, 0x09, 0x02, 0xD0, 0x01, 0xE0};
    EXPECT_EQ(0, std::memcmp(&s->last, expected, sizeof expected));
}

// The library remembers whether the encoder runs. A call that would not change that returns 3 and
// never reaches the driver.
TEST_F(CodecLibrary, EncoderStartAndStopCallTheDriverOncePerChange)
{
    EXPECT_EQ(encoder_stop(), 3); // not started: no call
    EXPECT_TRUE(port->requests.empty());
    EXPECT_EQ(encoder_start(), 0);
    EXPECT_EQ(encoder_start(), 3);
    EXPECT_EQ(port->requests, (std::vector<unsigned>{VC_REQ_ENCODER_START}));
    EXPECT_EQ(bus->wordsTo(VC_REG_RX), (std::vector<uint16_t>{0x8805, 3}));
    EXPECT_EQ(encoder_stop_noinitsem(), 0);
    // The other kind of stop has already cleared the running state, so this one has nothing to do.
    EXPECT_EQ(encoder_stop(), 3);
    EXPECT_EQ(port->requests, (std::vector<unsigned>{VC_REQ_ENCODER_START, VC_REQ_ENCODER_STOP_NOINITSEM}));
}

TEST_F(CodecLibrary, StartupTablePlaysEveryRowWithItsWaits)
{
    EXPECT_EQ(Initial_VCODEC(), 0);
    // 15 commands with 23 parameters between them, in table order. The order matters to the
    // comparison, and 0xA007 appears twice.
    const std::vector<uint16_t> expected{0x8005, 2,   0x8007, 512, 0x800B, 1,      0x800D, 1,      0xA007, 0,
                                         0x880B, 100, 0xA807, 4,   0xA809, 0,      0xA80B, 5,      0xC031, 0,
                                         0xA003, 720, 480,    4,   0,      0xA007, 0,      0xA845, 0,      0,
                                         0xA847, 0,   0,      45,  30,     0xA849, 1,      1};
    EXPECT_EQ(bus->wordsTo(VC_REG_RX), expected);
    // 1 ms before each of the 23 parameters and after each of the 15 rows.
    EXPECT_EQ(port->pausedUs, (23u + 15u) * 1000u);
}

TEST_F(CodecLibrary, RegisterReadsReturnTheDriversWord)
{
    // Leaves out VC_STATUS_TX_EMPTY, so the status agrees with the word queued on the next line.
    bus->status = VC_STATUS_BOOT_READY;
    bus->tx = {0x1234};
    EXPECT_EQ(read_status(), VC_STATUS_BOOT_READY);
    EXPECT_EQ(get_modulation(), 1);
    // Sends the query 0xA002 and then returns the word from TX. The word is still there, so the
    // two reads before it did not consume it.
    EXPECT_EQ(read_register(4, 0, 1), 0x1234);
    EXPECT_EQ(bus->wordsTo(VC_REG_RX), (std::vector<uint16_t>{0xA002}));
}

TEST(CodecLibraryDevice, CallsWithoutAnOpenDeviceFail)
{
    // Run without a fixture; this makes sure that no port from an earlier test is still attached.
    vcodex_close();
    EXPECT_EQ(vcodex_open("/dev/vcodec-missing"), -1);
    // Only the sign is checked, since a negative result is what callers test for.
    EXPECT_LT(encode_standard(0, 4), 0);
    EXPECT_EQ(vcodec_ioctl_init(), -1);
    tag_ChipFrameInfo info{};
    EXPECT_LT(get_frameData(&info), 0);
    EXPECT_LT(decoding_stream_write("x", 1), 0);
}

// ---------------------------------------------------------------------------
// Firmware load against the simulated chip

class FirmwareLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts a program that logs its arguments where the library expects the reset pin helper,
        // so the test can count the calls afterwards.
        std::filesystem::copy_file(sourceDir() + "/tools/standins/log-args", root.file("/userdisk/ledpin"));
        auto p = std::make_unique<RecordingPort>(bus, true);
        port = p.get();
        vcodex_attach(std::move(p));
    }
    void TearDown() override { vcodex_close(); }
    void writeImage(const std::vector<uint8_t>& image)
    {
        // Goes through a string with explicit ends, so zero bytes in the image are kept.
        root.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
    }

    TempDeviceRoot root;
    // Must be declared before bus, whose initialiser uses it: members are built in the order of
    // their declaration.
    std::shared_ptr<SimChip> chip = std::make_shared<SimChip>(false);
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>(chip);
    RecordingPort* port = nullptr;
};

TEST_F(FirmwareLoad, GoodImageBootsTheChipOnTheFirstTry)
{
    // The size asked for is 1000, but the file that the library reports is 1016 bytes long.
    auto image = buildFirmwareImage(1000);
    writeImage(image);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vcodec_reset(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("firmware size = 1016\n"), std::string::npos) << out;
    EXPECT_NE(out.find("firmware Uploading Success....\n"), std::string::npos) << out;
    EXPECT_NE(out.find("VCODCE Reset Success...\n"), std::string::npos) << out;
    EXPECT_TRUE(chip->booted());

    // b0 b1 b2 b3 go as b3b2, b1b0, then 32 zero words.
    auto fifo = bus->wordsTo(VC_REG_FIFO_IN);
    // 508 image words and 32 zero words, 540 in all; a second attempt would have doubled the
    // count.
    ASSERT_EQ(fifo.size(), 1016u / 2 + 32);
    // Each group of four bytes is sent upper half first, and within a word the later byte is the
    // high one.
    EXPECT_EQ(fifo[0], image[3] << 8 | image[2]);
    EXPECT_EQ(fifo[1], image[1] << 8 | image[0]);
    // One begin and one done, which shows that the load worked on the first attempt.
    EXPECT_EQ(bus->wordsTo(VC_REG_BOOT), (std::vector<uint16_t>{VC_BOOT_BEGIN, VC_BOOT_DONE}));
    EXPECT_EQ(bus->wordsTo(VC_REG_RX), (std::vector<uint16_t>{VC_MSG_ACK}));

    std::string resets = root.readFile("/var/log/standins.log");
    // The whole reset sequence takes six runs of the helper; more would mean that the reset was
    // repeated.
    EXPECT_EQ(testsupport::occurrences(resets, "/userdisk/ledpin"), 6u) << resets;
    EXPECT_NE(resets.find("ledpin [0] [15] [1]"), std::string::npos) << resets;
}

TEST_F(FirmwareLoad, PartialLastGroupIsLeftOut)
{
    auto image = buildFirmwareImage(1000);
    // Two bytes make the length 1018, which is 254 groups of four and a remainder of 2.
    image.push_back(0xAA);
    image.push_back(0xBB);
    writeImage(image);
    testing::internal::CaptureStdout();
    // The remainder is reported as a read error, yet the load succeeds because the image proper
    // went over whole.
    EXPECT_EQ(vcodec_load_image(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vcodec firmware read error...!!"), std::string::npos) << out;
    // The same 540 words as for the unpadded image, so the two extra bytes never reached the chip.
    EXPECT_EQ(bus->wordsTo(VC_REG_FIFO_IN).size(), 1016u / 2 + 32);
}

TEST_F(FirmwareLoad, BadImageFailsAfterTenTries)
{
    auto image = buildFirmwareImage(1000);
    // Byte 20 is inverted, so the download itself runs normally and only the chip's answer is
    // missing.
    image[20] ^= 0xFF; // checksum no longer matches: the chip stays silent
    writeImage(image);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vcodec_reset(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testsupport::occurrences(out, "VCODEC Initial Error!!"), 10u) << out;
    EXPECT_NE(out.find("VCODEC Reset Error....\n"), std::string::npos);
    // A begin and a done for each of the ten attempts.
    EXPECT_EQ(bus->wordsTo(VC_REG_BOOT).size(), 20u);
    EXPECT_FALSE(chip->booted());
}

TEST_F(FirmwareLoad, MissingImageFailsAtOnce)
{
    // No image was written to the root. The file is opened before the chip is touched, so no boot
    // command goes out and nothing is retried.
    EXPECT_EQ(vcodec_load_image(), -1);
    EXPECT_TRUE(bus->wordsTo(VC_REG_BOOT).empty());
}

TEST(FirmwareLoadScripted, ChipNotReadyOrNotAcknowledging)
{
    TempDeviceRoot root;
    // Eight bytes, two whole groups, so the message about a partial group cannot get in the way.
    root.writeFile("/userdisk/vcodec.bin", "abcdefgh");
    struct Case {
        const char* name;
        uint16_t status;
        std::deque<uint16_t> tx;
        const char* message;
    } cases[] = {
        {"download not possible", VC_STATUS_TX_EMPTY, {}, "vcodec status register is not empty..... 0x0100"},
        {"wrong ready message", VC_STATUS_BOOT_READY, {0x1234}, "VCODEC Ready Error!!"},
    };
    for (auto& c : cases) {
        // A new bus without a chip for each case, so the library sees exactly the scripted status
        // and words.
        auto bus = std::make_shared<RecordingBus>();
        bus->status = c.status;
        bus->tx = c.tx;
        vcodex_attach(std::make_unique<InProcessPort>(bus, true));
        testing::internal::CaptureStdout();
        EXPECT_EQ(vcodec_load_image(), -1) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        // Detaches the port, so the next case starts from a closed library.
        vcodex_close();
    }
}

} // namespace
