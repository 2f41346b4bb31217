// The driver core against a scripted chip: every register access is recorded,
// waits only add up, and a semaphore that would block reports -EINTR instead,
// so each case runs to its end at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vcodec_chip.h"
#include "vcodec_commands.h"
#include "vcodec_core.h"

namespace {

using Writes = std::vector<std::pair<unsigned, uint16_t>>;

// Stands behind the driver's opaque hw pointer. The callbacks in kScriptedOps take scripted words
// out of tx and fifoOut and log what the driver does in the other fields, so a test sets the
// queues, calls the driver and then reads the counters. There is no locking: the interrupt handler
// is called directly from the test body.
struct ScriptedChip {
    // Words of the chip's current message, popped one per read of VC_REG_TX. Filling it also
    // clears the TX_EMPTY bit, because status() derives that bit from the queue.
    std::deque<uint16_t> tx;
    std::deque<uint16_t> fifoOut;
    uint16_t forcedStatus = 0; // bits held set (TX_BUSY, RX_BUSY)
    Writes writes;             // every register write, in order
    unsigned statusReads = 0;
    unsigned fifoReads = 0;
    // Goes up in one interrupt callback and down in its partner, so a handler that leaves by any
    // path must bring it back to 0.
    int irqMaskDepth = 0;
    bool irqRequested = false;
    // Zero grants the interrupt; another value is handed back to the driver as the error of the
    // request.
    int irqRequestResult = 0;
    // Budget for the allocation callback. A test lowers it to make a chosen allocation fail.
    int allocationsLeft = 1000;
    unsigned long sleptMs = 0;
    unsigned long delayedUs = 0;
    std::string printed;

    // forcedStatus can only add bits. It cannot hide TX_EMPTY while tx is empty; a test that wants
    // the bit clear has to queue a word.
    uint16_t status() const { return uint16_t(forcedStatus | (tx.empty() ? VC_STATUS_TX_EMPTY : 0)); }
    Writes writesTo(unsigned reg) const
    {
        Writes out;
        for (auto& w : writes)
            if (w.first == reg)
                out.push_back(w);
        return out;
    }
    // Values alone, in write order, for comparing a whole command sequence against a plain list of
    // words.
    std::vector<uint16_t> rx() const
    {
        std::vector<uint16_t> out;
        for (auto& w : writes)
            if (w.first == VC_REG_RX)
                out.push_back(w.second);
        return out;
    }
};

// Counting semaphore without a wait queue: a take at 0 returns an error where a real one would
// sleep, which lets a single-threaded test check for blocking.
struct Sem {
    int count;
};

ScriptedChip& chipOf(void* hw) { return *static_cast<ScriptedChip*>(hw); }

// Appends to what was printed before, so tests search for a substring or clear the text first. One
// call keeps at most 255 characters; vsnprintf cuts the rest.
void scriptedPrint(void* hw, const char* fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    chipOf(hw).printed += text;
}

// The entries are positional, so their order must follow the members of vc_port_ops. The lambdas
// capture nothing, which lets them convert to plain function pointers; their state comes in
// through hw.
const vc_port_ops kScriptedOps = {
    [](void* hw, unsigned offset) -> uint16_t {
        auto& c = chipOf(hw);
        if (offset == VC_REG_STATUS) {
            ++c.statusReads;
            return c.status();
        }
        // An offset other than STATUS and TX falls through to the FIFO queue, though only
        // VC_REG_FIFO_OUT is counted.
        auto& q = offset == VC_REG_TX ? c.tx : c.fifoOut;
        if (offset == VC_REG_FIFO_OUT)
            ++c.fifoReads;
        // Reading past the script yields zeros and no failure, so a test may queue just the first
        // words of a frame.
        if (q.empty())
            return 0;
        uint16_t v = q.front();
        q.pop_front();
        return v;
    },
    [](void* hw, unsigned offset, uint16_t v) {
        auto& c = chipOf(hw);
        c.writes.emplace_back(offset, v);
        // An acknowledge ends the chip's message: unread words go.
        if (offset == VC_REG_RX && v == VC_MSG_ACK)
            c.tx.clear();
    },
    [](void* hw) {
        // The flag follows the result, so a refused request never looks like a held interrupt.
        chipOf(hw).irqRequested = chipOf(hw).irqRequestResult == 0;
        return chipOf(hw).irqRequestResult;
    },
    [](void* hw) { chipOf(hw).irqRequested = false; },
    [](void*) {},
    [](void* hw) { ++chipOf(hw).irqMaskDepth; },
    [](void* hw) { --chipOf(hw).irqMaskDepth; },
    [](void* hw, unsigned us) { chipOf(hw).delayedUs += us; },
    [](void* hw, unsigned ms) { chipOf(hw).sleptMs += ms; },
    [](void*, void* to, const void* from, unsigned long n) -> unsigned long {
        // A null pointer plays the bad user address. The return value is the number of bytes not
        // copied, so n means that nothing was copied and 0 means success.
        if (!to || !from)
            return n;
        std::memcpy(to, from, n);
        return 0;
    },
    [](void*, void* to, const void* from, unsigned long n) -> unsigned long {
        if (!to || !from)
            return n;
        std::memcpy(to, from, n);
        return 0;
    },
    [](void* hw, unsigned long size) -> void* {
        // Tests before it decrements: with 5 left, five calls succeed and the sixth returns null.
        if (chipOf(hw).allocationsLeft-- <= 0)
            return nullptr;
        // The memory is not zeroed, and it must be released with delete[] as the matching callback
        // does.
        return new uint8_t[size];
    },
    [](void*, void* p) { delete[] static_cast<uint8_t*>(p); },
    [](void*, int count) -> void* { return new Sem{count}; },
    [](void*, void* s) { delete static_cast<Sem*>(s); },
    [](void*, void* s) -> int {
        auto* sem = static_cast<Sem*>(s);
        // Takes the place of sleeping: a test that sees -EINTR knows the driver would have waited
        // here.
        if (sem->count <= 0)
            return -EINTR; // would block
        --sem->count;
        return 0;
    },
    [](void*, void* s) { ++static_cast<Sem*>(s)->count; },
    [](void*, void* s, int count) { static_cast<Sem*>(s)->count = count; },
    [](void*) -> unsigned long { return 0; },
    [](void*, unsigned long) {},
    [](void*, int) {},
    [](void*, int) {},
    scriptedPrint,
};

// The device keeps its semaphores as opaque pointers; they come from the callbacks above, so the
// cast back to Sem holds.
int semCount(void* s) { return static_cast<Sem*>(s)->count; }

// Gives each test a newly initialised device on its own scripted chip. Interrupts and rings are
// absent until the test calls enable().
class DriverCore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vc_device_init(&dev, &kScriptedOps, &chip), 0); }
    // Runs before the members are destroyed, so the chip is still there for the callbacks that the
    // cleanup makes.
    void TearDown() override { vc_device_cleanup(&dev); }

    // Rings allocated and interrupt requested, as the control daemon leaves it.
    void enable()
    {
        // A failed ASSERT inside a helper leaves only the helper; the calling test would go on.
        ASSERT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), 0);
        // Drops whatever was written so far, so later checks of the register log see just the
        // test's own traffic.
        chip.writes.clear();
    }

    // Passes the pointer as an integer, the way an ioctl argument arrives. A null pointer becomes
    // 0 and is how tests provoke -EFAULT.
    long request(unsigned code, const void* arg) { return vc_ioctl(&dev, code, reinterpret_cast<unsigned long>(arg)); }
    // Builds the batch record that many requests share. The default count of -1 means the real
    // number of parameters; an explicit count can disagree with it to test the driver's range
    // check.
    long batchRequest(unsigned code, uint16_t command, std::vector<uint16_t> params, int count = -1)
    {
        // Zeroed first, so parameters that the test leaves out reach the driver as 0.
        tag_ChipCmdBatch b{};
        vc_store_be16(b.count, uint16_t(count < 0 ? params.size() : count));
        vc_store_be16(b.command, command);
        // The record has room for five parameters; the second condition keeps a longer list from
        // running past the array.
        for (size_t i = 0; i < params.size() && i < 5; ++i)
            vc_store_be16(b.params[i], params[i]);
        return request(code, &b);
    }

    // A frame message and its data as the chip presents them.
    void chipSendsFrame(uint16_t p1, const std::vector<uint8_t>& data, uint16_t p3 = 0)
    {
        // The third word gives the length in units of 32 bytes, so data should be a multiple of
        // 32: 96 bytes are announced as 3. This replaces any message still in tx.
        chip.tx = {VC_MSG_FRAME, p1, uint16_t(data.size() / 32), p3};
        // Packs two bytes per word, the first in the high half: 0x00, 0x01 becomes 0x0001. Words
        // are appended, so leftovers from an earlier dropped frame would be read ahead of these.
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            chip.fifoOut.push_back(uint16_t(data[i] << 8 | data[i + 1]));
        // Runs the handler to its end before returning, so results can be checked on the next
        // line.
        vc_interrupt(&dev);
    }

    vc_device dev{};
    ScriptedChip chip;
};

// A PES packet of the given stream id, `units` x 32 bytes, bytes numbered.
std::vector<uint8_t> pesFrame(uint8_t streamId, unsigned units, uint8_t byte20 = 0x0B)
{
    std::vector<uint8_t> data(units * 32);
    // The step of 7 is odd, so the pattern repeats only after 256 bytes and a shifted or missing
    // piece shows up in a comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    // The start code 00 00 01 followed by the stream id; the driver picks the ring from these four
    // bytes.
    data[0] = 0;
    data[1] = 0;
    data[2] = 1;
    data[3] = streamId;
    // Packet length 0x0C58, big-endian. It is a fixed value unrelated to the real size, so a test
    // can tell whether the driver changed it.
    data[4] = 0x0C;
    data[5] = 0x58;
    // Decides where the driver puts the comment segment in a JPEG frame; see the cases in
    // JpegFrameGainsTheCommentSegment.
    data[20] = byte20;
    return data;
}

// First parameter of a frame message with the delivered flag set; without that flag the driver
// drops the frame.
constexpr uint16_t kDelivered = VC_FRAME_DELIVERED | 0x1002;

// Reads the head frame and returns its 8-byte record followed by the data. Callers that care about
// the error pass rc; the others notice a failure by the size.
std::vector<uint8_t> readFrame(vc_device& dev, long* rc = nullptr, size_t capacity = VC_FRAME_READ_SIZE)
{
    std::vector<uint8_t> buffer(capacity);
    unsigned long copied = 0;
    long r = vc_read(&dev, buffer.data(), capacity, &copied);
    if (rc)
        *rc = r;
    // Trims to what the driver reported, so a read that copied nothing returns an empty vector.
    buffer.resize(copied);
    return buffer;
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(DriverCore, RequestCodesOutsideTheSetAreRefused)
{
    // The codes follow the Linux ioctl layout: number in the low byte, type in the next, size and
    // direction above. 0x4002F104 therefore differs from an accepted code only in its type, 0xF1
    // where the driver expects 0xF2.
    struct Case {
        unsigned code;
        long expected;
    } cases[] = {
        {0x0009, -ENOTTY},     // type 0
        {0x4002F104, -ENOTTY}, // other type
        {0xF21F, -ENOTTY},     // number 31
        {0xF204, -ENOTTY},     // number 4 without its direction and size
        {VC_REQ_BOARD_RESET, -ENOTTY},
        {VC_REQ_BOARD_STATUS, -ENOTTY},
        {0xF200, 0},
        {0xF201, 0},
        {0xF206, 0},
        {0xF219, 0},
        {0xF21C, 0},
    };
    for (const auto& c : cases) {
        // A valid pointer for every code, so a refusal comes from the code and not from the
        // argument.
        uint16_t word = 0x55;
        EXPECT_EQ(request(c.code, &word), c.expected) << std::hex << c.code;
    }
    // Covers the accepted codes too: the ones in this table return 0 without touching a register.
    EXPECT_TRUE(chip.writes.empty());
}

TEST_F(DriverCore, BadUserBuffersFailWithEfaultAndSendNothing)
{
    // These requests take a pointer, so the null argument has to be caught in each of them before
    // a command word goes out.
    for (unsigned code : {VC_REQ_RX_WORD, VC_REQ_BOOT_COMMAND, VC_REQ_FIFO_WORD_PTR, VC_REQ_ENCODER_START,
                          VC_REQ_STATUS, VC_REQ_INPUT_STANDARD, VC_REQ_TX_READ, VC_REQ_VIDEO_RES, VC_REQ_CMD_BATCH,
                          VC_REQ_CBR, VC_REQ_SIZE_PRESET, VC_REQ_QUALITY, VC_REQ_RATE_MODE, VC_REQ_ENC_OPTION})
        EXPECT_EQ(request(code, nullptr), -EFAULT) << std::hex << code;
    // A command sent before the copy failed would leave the chip waiting for parameters that never
    // come.
    EXPECT_TRUE(chip.writesTo(VC_REG_RX).empty());
}

// One row of the batch table: the record to send, the expected return value and the words expected
// in the mailbox. Requests other than VC_REQ_CMD_BATCH leave command at 0, since the driver
// supplies their command words itself.
struct WordsCase {
    const char* name;
    unsigned code;
    uint16_t command;
    std::vector<uint16_t> params;
    int count;
    long result;
    std::vector<uint16_t> rx;
};

// Checks the translation from request to mailbox words. Channel 1 adds 0x80 to the command, so
// 0xA80D becomes 0xA88D. Values are clamped, not refused: a rate of 0 becomes 1 and 5000 becomes
// 1023, and 0xFFFB is read as signed -5 and becomes quality 1. A bad channel, resolution or count
// gives -EINVAL with nothing sent.
TEST_F(DriverCore, BatchRequestsSendTheirCommandWords)
{
    const WordsCase cases[] = {
        {"batch, no parameter", VC_REQ_CMD_BATCH, 0xA811, {}, 0, 0, {0xA811}},
        {"batch, force I ch1", VC_REQ_CMD_BATCH, 0xA891, {}, 0, 0, {0xA891}},
        {"batch, encode standard", VC_REQ_CMD_BATCH, 0xA807, {4}, -1, 0, {0xA807, 4}},
        {"batch, five parameters", VC_REQ_CMD_BATCH, 0xA84D, {1, 8, 4, 1, 5}, -1, 0, {0xA84D, 1, 8, 4, 1, 5}},
        {"batch, count above five", VC_REQ_CMD_BATCH, 0xA84D, {1, 2, 3, 4, 5}, 6, -EINVAL, {}},
        {"cbr 0 -> 1", VC_REQ_CBR, 0, {0, 0}, -1, 0, {0xA80D, 1}},
        {"cbr 5000 -> 1023", VC_REQ_CBR, 0, {0, 5000}, -1, 0, {0xA80D, 1023}},
        {"cbr channel 1", VC_REQ_CBR, 0, {1, 170}, -1, 0, {0xA88D, 170}},
        {"cbr channel 16", VC_REQ_CBR, 0, {16, 170}, -1, -EINVAL, {}},
        {"quality 40 -> 31", VC_REQ_QUALITY, 0, {0, 40}, -1, 0, {0xA80B, 31}},
        {"quality negative -> 1", VC_REQ_QUALITY, 0, {1, 0xFFFB}, -1, 0, {0xA88B, 1}},
        {"rate mode on", VC_REQ_RATE_MODE, 0, {1}, -1, 0, {0xA809, 2}},
        {"rate mode off", VC_REQ_RATE_MODE, 0, {0}, -1, 0, {0xA809, 0}},
        {"encoder option", VC_REQ_ENC_OPTION, 0, {0}, -1, 0, {0xA80F, 1, 15, 1, 0xA023, 0}},
        {"encoder option on", VC_REQ_ENC_OPTION, 0, {7}, -1, 0, {0xA80F, 1, 15, 1, 0xA023, 1}},
        {"resolution 3, 576 lines",
         VC_REQ_VIDEO_RES,
         0,
         {3, 1},
         -1,
         0,
         {0xA003, 720, 576, 3, 0, 0xA845, 3, 1, 0xA847, 0, 0, 320, 288}},
        {"resolution 0, 480 lines",
         VC_REQ_VIDEO_RES,
         0,
         {0, 0},
         -1,
         0,
         {0xA003, 720, 480, 4, 0, 0xA845, 0, 0, 0xA847, 0, 0, 720, 480}},
        {"resolution 2, 480 lines",
         VC_REQ_VIDEO_RES,
         0,
         {2, 0},
         -1,
         0,
         {0xA003, 720, 480, 4, 0, 0xA845, 2, 1, 0xA847, 0, 0, 360, 240}},
        {"resolution 4",
         VC_REQ_VIDEO_RES,
         0,
         {4, 0},
         -1,
         0,
         {0xA003, 720, 480, 4, 0, 0xA845, 0, 0, 0xA847, 0, 0, 704, 480}},
        {"resolution 5", VC_REQ_VIDEO_RES, 0, {5, 0}, -1, -EINVAL, {}},
        {"size preset 1", VC_REQ_SIZE_PRESET, 0, {1, 9}, -1, 0, {0xA003, 720, 480, 4,      0,  0xA845, 0, 0,
                                                                 0xA847, 0,   0,   45,     30, 0xA849, 1, 1,
                                                                 0xC821, 0,   0,   0xC823, 0,  0}},
        {"size preset 0", VC_REQ_SIZE_PRESET, 0, {0, 0}, -1, 0, {0xA003, 720, 480, 7,      1,  0xA845, 2, 0,
                                                                 0xA847, 0,   0,   22,     15, 0xA849, 2, 1,
                                                                 0xC821, 0,   0,   0xC823, 0,  0}},
    };
    for (const auto& c : cases) {
        // The rows share one device, so the log has to start empty for each of them.
        chip.writes.clear();
        EXPECT_EQ(batchRequest(c.code, c.command, c.params, c.count), c.result) << c.name;
        // Compared even when the request fails: a refused row expects an empty list, which shows
        // that the check comes before the first word.
        EXPECT_EQ(chip.rx(), c.rx) << c.name;
    }
}

TEST_F(DriverCore, BatchWaitsTwoMillisecondsAfterItsWords)
{
    batchRequest(VC_REQ_CMD_BATCH, 0xA811, {}, 0);
    // The waits only add up in the script, so this is the total of the whole request.
    EXPECT_EQ(chip.sleptMs, 2u);
}

TEST_F(DriverCore, WordRequestsReachTheirRegisters)
{
    // One value for the three pointer requests; the register it lands in is all that tells them
    // apart.
    uint16_t word = 0x1234;
    struct Case {
        unsigned code;
        unsigned reg;
    } cases[] = {
        {VC_REQ_RX_WORD, VC_REG_RX}, {VC_REQ_BOOT_COMMAND, VC_REG_BOOT}, {VC_REQ_FIFO_WORD_PTR, VC_REG_FIFO_IN}};
    for (auto c : cases) {
        chip.writes.clear();
        EXPECT_EQ(request(c.code, &word), 0);
        // Compares the complete log, so an extra write to another register would fail too.
        EXPECT_EQ(chip.writes, (Writes{{c.reg, 0x1234}}));
    }
    chip.writes.clear();
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_FIFO_WORD, 0xBEEF), 0); // by value
    EXPECT_EQ(chip.writes, (Writes{{VC_REG_FIFO_IN, 0xBEEF}}));

    chip.writes.clear();
    word = 3;
    EXPECT_EQ(request(VC_REQ_ENCODER_START, &word), 0);
    EXPECT_EQ(request(VC_REQ_ENCODER_STOP, &word), 0);
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_SYSTEM_8021, 0), 0);
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_QUERY_INPUT, 0), 0);
    // The four requests in one sequence: start and stop pass on the caller's word 3, while the
    // other two ignore their argument of 0 and send fixed words.
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{0x8805, 3, 0x8807, 3, 0x8021, 5, 0xA002}));

    // The next check compares the whole text, so output of the earlier requests must go.
    chip.printed.clear();
    EXPECT_EQ(request(VC_REQ_ENCODER_STOP_NOINITSEM, &word), 0);
    EXPECT_EQ(chip.printed, "VCODEC_ENC_STOP_NOINITSEM--in\n");
}

TEST_F(DriverCore, StatusAndTxAreCopiedToTheCaller)
{
    uint16_t word = 0;
    // Held on top of the derived bit: tx is empty here, so the caller should see both bits.
    chip.forcedStatus = VC_STATUS_BOOT_READY;
    EXPECT_EQ(request(VC_REQ_STATUS, &word), 0);
    EXPECT_EQ(word, VC_STATUS_BOOT_READY | VC_STATUS_TX_EMPTY);
    chip.tx = {0x4321};
    EXPECT_EQ(request(VC_REQ_TX_READ, &word), 0);
    EXPECT_EQ(word, 0x4321);
    // The total over both requests, since the script never resets its delay counter.
    EXPECT_EQ(chip.delayedUs, 500u);
}

TEST_F(DriverCore, InputStandardFollowsTheChipsQueryReply)
{
    enable();
    uint16_t standard = 0;
    EXPECT_EQ(request(VC_REQ_INPUT_STANDARD, &standard), 0);
    // The default standard, reported as long as the chip has not answered a query.
    EXPECT_EQ(standard, 1); // before any reply

    // A query reply for 720 x 576; the handler stores it and the request below turns it into
    // standard 2. The 480-line reply further down gives 1 again, so a later reply replaces an
    // earlier one.
    chip.tx = {VC_MSG_INPUT_QUERY, 720, 576, 3, 0};
    vc_interrupt(&dev);
    EXPECT_EQ(request(VC_REQ_INPUT_STANDARD, &standard), 0);
    EXPECT_EQ(standard, 2);
    // Only the handler's acknowledge appears: asking for the standard reads the stored reply and
    // sends the chip nothing.
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{VC_MSG_ACK}));

    chip.tx = {VC_MSG_INPUT_QUERY, 720, 480, 4, 0};
    vc_interrupt(&dev);
    EXPECT_EQ(request(VC_REQ_INPUT_STANDARD, &standard), 0);
    EXPECT_EQ(standard, 1);
}

// The outcome travels through the pointer while the request itself returns 0. A chip that stays
// silent is polled 1000 times. In the good case the first status read finds the message, the echo
// of VC_MSG_ACK empties the script, and the second read sees TX empty. A wrong message ends it
// after one read, without an echo.
TEST_F(DriverCore, BootHandshake)
{
    struct Case {
        const char* name;
        std::deque<uint16_t> tx;
        int result;
        std::vector<uint16_t> rx;
        unsigned statusReads;
    } cases[] = {
        {"chip never ready", {}, -1, {}, 1000},
        {"ready and acknowledged", {VC_MSG_ACK}, 1, {VC_MSG_ACK}, 2},
        {"wrong message", {0x1234}, -1, {}, 1},
    };
    for (auto& c : cases) {
        chip.writes.clear();
        // The count is part of the expectation, so it starts again for each case.
        chip.statusReads = 0;
        chip.tx = c.tx;
        int result = 0;
        EXPECT_EQ(request(VC_REQ_BOOT_HANDSHAKE, &result), 0) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(chip.rx(), c.rx) << c.name;
        EXPECT_EQ(chip.statusReads, c.statusReads) << c.name;
    }
}

TEST_F(DriverCore, BootHandshakeFailsWhenTheChipDoesNotGoQuietAfterTheEcho)
{
    chip.tx = {VC_MSG_ACK};
    chip.forcedStatus = 0;
    // The echo clears the script; a chip that keeps TX full answers "not ready".
    int result = 0;
    // A copy, because the shared table is const and other tests need it unchanged.
    auto ops = kScriptedOps;
    ops.reg_write = [](void* hw, unsigned offset, uint16_t v) {
        chipOf(hw).writes.emplace_back(offset, v);
        // Puts a new word in place after every write, so TX_EMPTY stays clear after the echo and
        // the handshake must report failure.
        chipOf(hw).tx = {0x0001};
    };
    dev.ops = &ops;
    EXPECT_EQ(request(VC_REQ_BOOT_HANDSHAKE, &result), 0);
    // Restored before the local table goes out of scope; TearDown still calls through dev.ops.
    dev.ops = &kScriptedOps;
    EXPECT_EQ(result, -1);
}

TEST_F(DriverCore, InterruptEnableReportsFailures)
{
    chip.irqRequestResult = -EBUSY;
    // The port's own error reaches the caller unchanged, and the failed attempt must not block the
    // next one.
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), -EBUSY);
    chip.irqRequestResult = 0;
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), 0);
    // The script would grant this request, so the -EBUSY comes from the driver's own record that
    // the interrupt is already held.
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), -EBUSY); // already requested
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_DISABLE, 0), 0);
    EXPECT_FALSE(chip.irqRequested);
    // Disabling has to clear that record, otherwise this would be -EBUSY again.
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), 0);
    EXPECT_TRUE(chip.irqRequested);
}

// Sets up its own device outside the fixture and therefore cleans it up at the end of the body.
TEST(DriverCoreAllocation, InterruptEnableWithoutMemoryFailsAndCanBeRetried)
{
    ScriptedChip chip;
    vc_device dev{};
    ASSERT_EQ(vc_device_init(&dev, &kScriptedOps, &chip), 0);
    // Set after vc_device_init, so the budget counts only what the enable request allocates. The
    // sixth allocation fails with the rings partly built.
    chip.allocationsLeft = 5; // sixteen ring buffers are needed
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), -ENOMEM);
    // No interrupt may be live without complete rings, since the handler stores into them.
    EXPECT_FALSE(chip.irqRequested);
    // Writing without rings is refused instead of reaching a null buffer.
    EXPECT_EQ(vc_write(&dev, "x", 1), -EINVAL);
    chip.allocationsLeft = 1000;
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_INT_ENABLE, 0), 0);
    vc_device_cleanup(&dev);
}

// ---------------------------------------------------------------------------
// Interrupt handler and encode rings

TEST_F(DriverCore, VideoFrameIsStoredWithItsRecordAndRead)
{
    enable();
    // Three units, which is 96 bytes of data; with the record in front the read below returns 104.
    auto data = pesFrame(0xE0, 3);
    chipSendsFrame(kDelivered, data, 0x77);
    // The acknowledge ends the message, and the VC_MSG_FRAME after it is the credit that lets the
    // chip send its next frame.
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{VC_MSG_ACK, VC_MSG_FRAME}));
    EXPECT_EQ(chip.irqMaskDepth, 0);

    tag_ChipFrameInfo info{};
    EXPECT_EQ(request(VC_REQ_FRAME_INFO, &info), 0);
    // The record is stored little-endian, unlike the big-endian batch fields, hence the other load
    // helper.
    EXPECT_EQ(vc_load_le16(info.param1), kDelivered);
    EXPECT_EQ(vc_frame_units(&info), 3u);
    EXPECT_EQ(vc_frame_stream_id(&info), 0xE0u);

    long rc = 0;
    auto frame = readFrame(dev, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(frame.size(), 8 + data.size());
    // The record at the head of the stored frame is the same one that the frame info request
    // handed out.
    EXPECT_EQ(0, std::memcmp(frame.data(), &info, 8));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8, frame.end()), data);
    // Raised once for the stored frame and lowered once by the read; the frame info request does
    // not touch it.
    EXPECT_EQ(semCount(dev.encode.frame_sem), 0);
}

TEST_F(DriverCore, ThirdFrameWithoutReaderHoldsTheChipBackUntilARead)
{
    enable();
    for (int i = 0; i < 3; ++i) {
        chip.writes.clear();
        chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
        std::vector<uint16_t> expected{VC_MSG_ACK};
        // The video ring has three buffers. The third frame fills the last one, so it is
        // acknowledged but its credit is held back.
        if (i < 2)
            expected.push_back(VC_MSG_FRAME);
        EXPECT_EQ(chip.rx(), expected) << "frame " << i;
    }
    // Remembers the credit that is still owed to the chip.
    EXPECT_EQ(dev.encode.overflow, 1u);

    chip.writes.clear();
    long rc = 0;
    // Frees a buffer, so the read itself sends the owed credit and clears the counter.
    readFrame(dev, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dev.encode.overflow, 0u);
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{VC_MSG_FRAME}));
}

TEST_F(DriverCore, FrameWithoutCreditIntoAFullRingIsDroppedNotStoredOverQueuedOnes)
{
    enable();
    for (uint8_t n = 0; n < 3; ++n) {
        auto data = pesFrame(0xE0, 1);
        // Marks each frame in its last byte, so the order of the three can be checked when they
        // are read back.
        data[31] = n;
        chipSendsFrame(kDelivered, data);
    }
    ASSERT_EQ(dev.encode.overflow, 1u);
    // The chip sends on anyway, as after an encoder start.
    chip.writes.clear();
    // Starts the count at the extra frame: the driver needs two words, 00 00 and 01 E0, to learn
    // the stream, and must stop there when the ring is full.
    chip.fifoReads = 0;
    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{VC_MSG_ACK}));
    EXPECT_EQ(chip.fifoReads, 2u) << "only the two header words";
    EXPECT_NE(chip.printed.find("@@@@@@@@@@@@@@@@@@@##"), std::string::npos) << chip.printed;
    // Still one record per queued frame. A record for the dropped frame would put the frame info
    // requests out of step with the reads.
    EXPECT_EQ(semCount(dev.encode.record_sem), 3);

    for (uint8_t n = 0; n < 3; ++n) {
        tag_ChipFrameInfo info{};
        ASSERT_EQ(request(VC_REQ_FRAME_INFO, &info), 0);
        auto frame = readFrame(dev);
        ASSERT_EQ(frame.size(), 8u + 32u);
        EXPECT_EQ(frame[8 + 31], n) << "queued frames stay in order";
    }
    EXPECT_EQ(dev.encode.overflow, 0u);
    tag_ChipFrameInfo info{};
    // Three records were taken and there is no fourth, so a real caller would sleep here.
    EXPECT_EQ(request(VC_REQ_FRAME_INFO, &info), -EINTR);
}

// Video and audio go to separate rings, each with its own buffers, so the order between them has
// to come from the shared queue.
TEST_F(DriverCore, FramesAreReadInArrivalOrderAcrossRings)
{
    enable();
    chipSendsFrame(kDelivered, pesFrame(0xE0, 2));
    chipSendsFrame(VC_FRAME_DELIVERED | 0x01, pesFrame(0xC0, 1));
    for (unsigned id : {0xE0u, 0xC0u}) {
        tag_ChipFrameInfo info{};
        ASSERT_EQ(request(VC_REQ_FRAME_INFO, &info), 0);
        EXPECT_EQ(vc_frame_stream_id(&info), id);
        auto frame = readFrame(dev);
        ASSERT_GE(frame.size(), 8u);
        // Byte 5 lies in the 8-byte record and holds the stream id; in the data itself the id
        // would be at 8 + 3.
        EXPECT_EQ(frame[5], id);
    }
    tag_ChipFrameInfo info{};
    EXPECT_EQ(request(VC_REQ_FRAME_INFO, &info), -EINTR); // nothing left: it would wait
}

TEST_F(DriverCore, UndeliveredFrameIsDroppedTogetherWithTheNext)
{
    enable();
    // The first parameter is 0x0002, without the delivered flag. The frame is acknowledged, but no
    // credit follows.
    chip.tx = {VC_MSG_FRAME, 0x0002, 4, 9};
    vc_interrupt(&dev);
    // Arms the drop of the following frame, whatever that frame's own flags say.
    EXPECT_EQ(dev.skip, 1);
    EXPECT_NE(chip.printed.find("@@@@@@@@@@@@@@@@@@@ 136 0 0002 0004 0009"), std::string::npos) << chip.printed;
    chipSendsFrame(kDelivered, pesFrame(0xE0, 4));
    EXPECT_EQ(dev.skip, 0);
    EXPECT_NE(chip.printed.find("@@@@@@@@@@@@@@@@@@@-- 136 1"), std::string::npos) << chip.printed;
    // Neither frame has its data read from the FIFO, not even the header words.
    EXPECT_EQ(chip.fifoReads, 0u);
    // One acknowledge for each message, then a single credit after the second, which starts the
    // flow again.
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{VC_MSG_ACK, VC_MSG_ACK, VC_MSG_FRAME}));
    EXPECT_EQ(semCount(dev.encode.frame_sem), 0);
    EXPECT_EQ(chip.irqMaskDepth, 0);
}

// The driver inserts a 128-byte comment into JPEG streams. Byte 20 of the packet selects the
// place: 0x0B puts it at data offset 52, 0xD3 and 0x53 at 124. The expected frame is built by hand
// from the original data and compared in full.
TEST_F(DriverCore, JpegFrameGainsTheCommentSegment)
{
    enable();
    struct Case {
        uint8_t byte20;
        size_t insertAt; // data offset of the comment
    } cases[] = {{0x0B, 52}, {0xD3, 124}, {0x53, 124}};
    for (auto c : cases) {
        auto data = pesFrame(0xD0, 100, c.byte20);
        chipSendsFrame(kDelivered, data);
        tag_ChipFrameInfo info{};
        ASSERT_EQ(request(VC_REQ_FRAME_INFO, &info), 0);
        // 100 units sent plus 128 / 32 = 4 for the comment, so the record describes the stored
        // size and not the one the chip announced.
        EXPECT_EQ(vc_frame_units(&info), 104u);
        auto frame = readFrame(dev);
        ASSERT_EQ(frame.size(), 8 + 3200 + 128u);
        const uint8_t* stored = frame.data() + 8;

        auto expected = data;
        // The packet length grows with the insertion: 0x0C58 + 0x80 = 0x0CD8.
        uint16_t pesLength = uint16_t((data[4] << 8 | data[5]) + 0x80);
        expected[4] = uint8_t(pesLength >> 8);
        expected[5] = uint8_t(pesLength);
        std::vector<uint8_t> comment(128, 0);
        // FF FE is the JPEG comment marker. The length 0x007E counts its own two bytes but not the
        // marker, so the segment takes 126 + 2 = 128 bytes.
        comment[0] = 0xFF;
        comment[1] = 0xFE;
        comment[3] = 0x7E;
        expected.insert(expected.begin() + long(c.insertAt), comment.begin(), comment.end());
        EXPECT_EQ(std::vector<uint8_t>(stored, stored + expected.size()), expected) << int(c.byte20);
    }
}

TEST_F(DriverCore, LargeJpegKeepsAZeroPesLength)
{
    enable();
    // 0x900 units are 73,728 bytes, more than a 16-bit length field can express.
    auto data = pesFrame(0xD1, 0x900);
    chipSendsFrame(kDelivered, data);
    auto frame = readFrame(dev);
    ASSERT_EQ(frame.size(), 8 + 0x900 * 32 + 128u);
    // pesFrame put 0x0C58 here, so the zeros show that the driver overwrote the field for a packet
    // of this size.
    EXPECT_EQ(frame[8 + 4], 0);
    EXPECT_EQ(frame[8 + 5], 0);
    // The end of the image must survive the insertion; a copy that forgot the extra 128 bytes
    // would cut it off.
    EXPECT_EQ(std::vector<uint8_t>(frame.end() - 64, frame.end()), std::vector<uint8_t>(data.end() - 64, data.end()));
}

// Walks both sides of each size limit, counting the 8-byte record and, for JPEG, the 4 units of
// the comment. 3839 units give 3839 * 32 + 8 = 122,856 bytes and fit, so a JPEG may bring at most
// 3835. For audio, 64 units give 2,056 bytes and 65 are too many.
TEST_F(DriverCore, OversizedFramesAreDroppedBeforeTheyReachABuffer)
{
    enable();
    struct Case {
        const char* name;
        uint8_t stream;
        unsigned units;
        bool stored;
    } cases[] = {
        {"largest video frame", 0xE0, 3839, true}, // 122,856 bytes stored
        {"video frame over the limit", 0xE0, 3840, false},
        {"JPEG that fits with its comment", 0xD0, 3835, true},
        {"JPEG whose comment would overrun", 0xD0, 3836, false},
        {"largest audio frame", 0xC0, 64, true}, // 2,056 bytes: the audio buffer
        {"audio frame over its buffer", 0xC0, 65, false},
    };
    for (auto c : cases) {
        // The check below looks for the message of this case alone.
        chip.printed.clear();
        chipSendsFrame(kDelivered, pesFrame(c.stream, c.units));
        EXPECT_EQ(semCount(dev.encode.frame_sem), c.stored ? 1 : 0) << c.name;
        EXPECT_EQ(chip.printed.find("VCODEC OVERSIZED!!!") != std::string::npos, !c.stored) << c.name;
        if (c.stored) {
            long rc = -1;
            // Empties the ring again, so a later case is refused for its size and not for want of
            // a buffer.
            auto frame = readFrame(dev, &rc);
            EXPECT_EQ(rc, 0) << c.name;
        }
        // A dropped frame leaves its unread words behind, and the next case would take them for
        // its own header.
        chip.fifoOut.clear();
    }
}

TEST_F(DriverCore, ReadNeverWritesMoreThanItsCount)
{
    enable();
    // The snapshot entry holds 80,000 bytes; a snapshot reported as 80,000
    // bytes (2,496 units and the comment) is stored as 80,008.
    chipSendsFrame(kDelivered, pesFrame(0xD1, 2495));
    // Allocated to exactly the count passed in, so a memory checker would catch a single byte too
    // many.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[80000]);
    unsigned long copied = 1;
    EXPECT_EQ(vc_read(&dev, exact.get(), 80000, &copied), 0);
    // 2495 units and 4 for the comment are 79,968 bytes, plus the 8-byte record.
    EXPECT_EQ(copied, 79976u);

    chipSendsFrame(kDelivered, pesFrame(0xD1, 2496));
    std::unique_ptr<uint8_t[]> tight(new uint8_t[80000]);
    // One unit more makes 80,008 bytes, which exceeds the count. The read fails as a whole and
    // does not return a cut frame.
    EXPECT_EQ(vc_read(&dev, tight.get(), 80000, &copied), -EINVAL);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(dev.encode.queue_read, dev.encode.queue_write); // consumed

    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    EXPECT_EQ(vc_read(&dev, nullptr, VC_FRAME_READ_SIZE, &copied), -EFAULT);
    // A failed copy also uses up the frame, so a caller cannot get it by reading again.
    EXPECT_EQ(dev.encode.queue_read, dev.encode.queue_write);
}

TEST_F(DriverCore, FrameInfoIntoABadBufferKeepsTheRecordForTheNextCall)
{
    enable();
    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    // Unlike a failed read, a failed frame info request must put its record back; the retry below
    // gets the same one.
    EXPECT_EQ(request(VC_REQ_FRAME_INFO, nullptr), -EFAULT);
    tag_ChipFrameInfo info{};
    EXPECT_EQ(request(VC_REQ_FRAME_INFO, &info), 0);
    EXPECT_EQ(vc_frame_stream_id(&info), 0xE0u);
}

TEST_F(DriverCore, SkipFrameConsumesTheHeadFrame)
{
    enable();
    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    chipSendsFrame(VC_FRAME_DELIVERED | 1, pesFrame(0xC0, 1));
    // Takes the video frame off the queue without copying it, so the read that follows gets the
    // audio frame.
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_SKIP_FRAME, 0), 0);
    auto frame = readFrame(dev);
    ASSERT_GE(frame.size(), 8u);
    EXPECT_EQ(frame[5], 0xC0);
    EXPECT_EQ(vc_ioctl(&dev, VC_REQ_SKIP_FRAME, 0), -EINTR); // would wait
}

TEST_F(DriverCore, EncoderStopEmptiesTheRings)
{
    enable();
    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    // The third frame fills the ring and sets overflow, giving the stop something to clear.
    chipSendsFrame(kDelivered, pesFrame(0xE0, 1));
    uint16_t word = 3;

    // This variant resets the indexes and the owed credit but leaves the semaphores, which then
    // still count the three frames.
    EXPECT_EQ(request(VC_REQ_ENCODER_STOP_NOINITSEM, &word), 0);
    EXPECT_EQ(dev.encode.overflow, 0u);
    EXPECT_EQ(dev.encode.video.write, 0u);
    EXPECT_EQ(semCount(dev.encode.frame_sem), 3); // left alone

    // The full stop brings the semaphores back to their starting values: no frames, no records,
    // three free buffers.
    EXPECT_EQ(request(VC_REQ_ENCODER_STOP, &word), 0);
    EXPECT_EQ(semCount(dev.encode.frame_sem), 0);
    EXPECT_EQ(semCount(dev.encode.record_sem), 0);
    EXPECT_EQ(semCount(dev.encode.video.free_slots), 3);
    // Offset 10 is data byte 2, the 01 of the start code, so a buffer that was not wiped would
    // still show 1 here.
    for (unsigned i = 0; i < VC_RING_BUFFERS; ++i)
        EXPECT_EQ(dev.encode.video.buffer[i][10], 0);
}

// Sends one message of each kind through the handler. Each needs its acknowledge and a balanced
// interrupt mask; a path that returned early with the interrupt masked would silence the driver
// for good.
TEST_F(DriverCore, InterruptStaysEnabledAfterEveryKindOfMessage)
{
    enable();
    struct Case {
        const char* name;
        std::deque<uint16_t> tx;
        std::vector<uint16_t> rx;
    } cases[] = {
        {"query reply", {VC_MSG_INPUT_QUERY, 720, 480, 4, 0}, {VC_MSG_ACK}},
        {"register reply", {0xA00A, 0x0005}, {VC_MSG_ACK}},
        {"other message", {0x8123}, {VC_MSG_ACK}},
        {"frame", {VC_MSG_FRAME, kDelivered, 1, 0}, {VC_MSG_ACK, VC_MSG_FRAME}},
        {"decoder with nothing queued", {VC_MSG_DECODER_WANTS, 0}, {VC_MSG_ACK, VC_CMD_DECODER_REPLY, 2, 0}},
    };
    for (auto& c : cases) {
        chip.writes.clear();
        chip.tx = c.tx;
        // Only the start code and a video stream id. The remaining 14 words of the 32-byte unit
        // read as zeros from the empty queue.
        if (c.tx.front() == VC_MSG_FRAME)
            chip.fifoOut = {0x0000, 0x01E0};
        vc_interrupt(&dev);
        EXPECT_EQ(chip.irqMaskDepth, 0) << c.name;
        EXPECT_EQ(chip.rx(), c.rx) << c.name;
    }
    // Takes out the frame that the fourth case stored.
    readFrame(dev);
}

TEST_F(DriverCore, BusyMailboxAtInterruptTimeIsLeftAlone)
{
    enable();
    chip.forcedStatus = VC_STATUS_TX_BUSY;
    chip.tx = {VC_MSG_FRAME, kDelivered, 1, 0};
    vc_interrupt(&dev);
    // The handler leaves the four words unread and writes nothing, so the message is still
    // complete for a later interrupt.
    EXPECT_EQ(chip.tx.size(), 4u);
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_EQ(chip.irqMaskDepth, 0);
}

// ---------------------------------------------------------------------------
// Decoder write path

TEST_F(DriverCore, WrittenBlockIsFedToTheDecoderOnItsRequest)
{
    enable();
    // Well below 0x800 bytes, so the block goes to the audio ring.
    std::vector<uint8_t> block(160);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i);
    EXPECT_EQ(vc_write(&dev, block.data(), block.size()), 0);
    EXPECT_EQ(dev.decode.audio.write, 1u);

    // Data moves only when the chip asks: vc_write just queues the block, and the handler feeds
    // it.
    chip.tx = {VC_MSG_DECODER_WANTS, 0x0000};
    vc_interrupt(&dev);
    auto fifo = chip.writesTo(VC_REG_FIFO_IN);
    // 160 bytes make 80 words, followed by 128 zero words of padding.
    ASSERT_EQ(fifo.size(), 80u + 128u);
    EXPECT_EQ(fifo[0].second, 0x0001);
    // Bytes 158 and 159, with the earlier byte in the high half.
    EXPECT_EQ(fifo[79].second, 0x9E9F);
    for (size_t i = 80; i < fifo.size(); ++i)
        EXPECT_EQ(fifo[i].second, 0) << i;
    // The reply carries 1 after a block was fed; with nothing queued it carries 2.
    EXPECT_EQ(chip.rx(), (std::vector<uint16_t>{VC_MSG_ACK, VC_CMD_DECODER_REPLY, 1, 0}));
    // The buffer is free again as soon as it has been fed.
    EXPECT_EQ(semCount(dev.decode.audio.free_slots), 3);
}

TEST_F(DriverCore, WriteCountSelectsThePartAndIsCheckedAgainstItsBuffer)
{
    enable();
    // One byte longer than the largest count, so even the refused case points at readable memory.
    std::vector<uint8_t> big(VC_VIDEO_BUFFER_BYTES + 1, 0x11);
    struct Case {
        size_t count;
        long result;
        const char* part;
    } cases[] = {
        {0x7FF, 0, "audio"},
        {0x800, 0, "video"},
        {2080, 0, "video"}, // a talk-back packet: 32-byte header and 2,048 bytes
        {VC_VIDEO_BUFFER_BYTES, 0, "video"},
        {VC_VIDEO_BUFFER_BYTES + 1, -EINVAL, "none"},
    };
    // The count alone picks the ring: below 0x800 is audio, from 0x800 up is video. The upper
    // limit is the size of the video buffer, inclusive.
    for (auto c : cases) {
        uint32_t audioBefore = dev.decode.audio.write, videoBefore = dev.decode.video.write;
        EXPECT_EQ(vc_write(&dev, big.data(), c.count), c.result) << c.count;
        // Compares the ring's write index before and after, which also shows that the other ring
        // was left alone.
        EXPECT_EQ(dev.decode.audio.write != audioBefore, std::string(c.part) == "audio") << c.count;
        EXPECT_EQ(dev.decode.video.write != videoBefore, std::string(c.part) == "video") << c.count;
        // Drain the block so every case finds room.
        chip.tx = {VC_MSG_DECODER_WANTS, 0};
        vc_interrupt(&dev);
    }
}

TEST_F(DriverCore, UnreadableWriteBufferFailsAndGivesItsSlotBack)
{
    enable();
    // The free buffer is taken before the copy, so the failure path has to return it. A lost one
    // would shrink the ring for good.
    EXPECT_EQ(vc_write(&dev, nullptr, 100), -EFAULT);
    EXPECT_EQ(semCount(dev.decode.audio.free_slots), 3);
    // The failed block was never queued, so the decoder cannot be fed stale bytes.
    EXPECT_EQ(dev.decode.queue_write, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vc_write(&dev, "abcd", 4), 0);
    // Three writes filled the ring, which also confirms that the failed write cost no buffer.
    EXPECT_EQ(vc_write(&dev, "abcd", 4), -EINTR); // full: it would wait
}

TEST_F(DriverCore, DecoderReplyWaitIsBounded)
{
    enable();
    // Keeps the chip from ever accepting a word, so each wait for the mailbox has to run into its
    // limit.
    chip.forcedStatus = VC_STATUS_RX_BUSY;
    chip.tx = {VC_MSG_DECODER_WANTS, 0};
    vc_interrupt(&dev);
    // Not even the acknowledge went out: the driver does not write into a busy mailbox.
    EXPECT_TRUE(chip.writesTo(VC_REG_RX).empty());
    EXPECT_NE(chip.printed.find("decoder reply abandoned"), std::string::npos);
    EXPECT_EQ(chip.irqMaskDepth, 0);
    // The sum of the delays in one interrupt. An unbounded wait here would hang the handler.
    EXPECT_LE(chip.delayedUs, 5000u);
}

} // namespace
