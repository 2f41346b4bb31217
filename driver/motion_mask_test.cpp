// Motion windows in a 228-byte segment of their own (heap, so a write past it
// is caught by the sanitizer build) and the evaluation thread; the clock
// imprint against a recording chip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/sem.h>
#include <thread>

#include "bounded_waits.h"
#include "inprocess_port.h"
#include "ipc_layout.h"
#include "motion_mask.h"
#include "semaphore.h"
#include "time_print.h"
#include "vcodec.h"
#include "vcodec_chip.h"

namespace {

using namespace std::chrono;

// Three windows of 76 bytes share the 228-byte segment, and three event characters and one block
// of chip data are handed to the code under test by pointer. Tests that evaluate windows call
// Start themselves.
class MotionWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(block.initSem(1, ipc::kMotionMaskSemKey), 1);
        block.initMotionBlock(segment.get());
        for (int n = 0; n < 3; ++n)
            block.setEventPtr(n, &events[n]);
        block.setMotionBlock(reinterpret_cast<char*>(motionData));
    }
    void TearDown() override { block.Stop(); }

    tag_MotionEvent& window(int n) { return reinterpret_cast<tag_MotionEvent*>(segment.get())[n]; }

    // Every cell of the grid changed (bit 15 is never set by the chip).
    void allCellsChanged()
    {
        for (int r = 0; r < 18; ++r) {
            // A row is three bytes of cell bits, first column in the top bit, and a fourth byte
            // left at 0. Column 15 is the lowest bit of the second byte, hence 0xFE.
            motionData[r * 4] = 0xFF;
            motionData[r * 4 + 1] = 0xFE;
            motionData[r * 4 + 2] = 0xFF;
        }
    }

    // Runs one evaluation and waits for the thread to finish it.
    void evaluate(int n)
    {
        window(n).state.level = 0xEE; // overwritten by every evaluation
        // A wake-up while the thread is still finishing the last frame is
        // dropped, as for a frame arriving then: ask again until it runs.
        ASSERT_TRUE(testsupport::eventually([&] {
            block.CheckMotionBlock();
            return window(n).state.level != 0xEE;
        }));
    }

    std::unique_ptr<uint8_t[]> segment{new uint8_t[228]()};
    MotionMaskBlock block;
    char events[3] = {'0', '0', '0'};
    uint8_t motionData[72] = {};
};

TEST_F(MotionWindows, MaskFollowsTheWindowOnTheGrid)
{
    // Cells are 32 pixels wide and high, both ends included: left 64 gives column 2, and 64 + 128
    // = 192 gives column 6. Columns from 15 on are numbered one higher because bit 15 is unused,
    // so 448 + 96 = 544 gives 17 and then 18. A window one column or one row thick has an empty
    // mask, and ends beyond the grid stop at column 23 and row 17.
    struct Case {
        const char* name;
        int left, top, width, height;
        int firstColumn, lastColumn, firstRow, lastRow;
        // Columns 2 to 6 are the bits 0x20 down to 0x02, together 0x3E.
        uint8_t rowBytes[3]; // every mask row from first to last
    } cases[] = {
        {"columns 2 to 6, rows 1 to 4", 64, 32, 128, 96, 2, 6, 1, 4, {0x3E, 0x00, 0x00}},
        {"across the bit 15 gap", 448, 0, 96, 64, 14, 18, 0, 2, {0x00, 0x02, 0xE0}},
        {"one cell column wide", 40, 32, 20, 200, 1, 1, 1, 7, {0, 0, 0}},
        {"one cell row high", 40, 40, 200, 10, 1, 7, 1, 1, {0, 0, 0}},
        {"largest window the defaults allow", 720, 576, 720, 576, 23, 23, 17, 17, {0, 0, 0}},
        {"reaching past the grid", 640, 480, 800, 500, 21, 23, 15, 17, {0x00, 0x00, 0x07}},
        {"negative position", -100, -64, 100, 64, 0, 0, 0, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a write outside window 1 shows up in the neighbours
        // below.
        std::memset(segment.get(), 0, 228);
        ASSERT_EQ(block.setMaskBlock(1, c.left, c.top, c.width, c.height, 50, 1, 0), 1) << c.name;
        const tag_MotionEvent& w = window(1);
        EXPECT_EQ(w.firstColumn, c.firstColumn) << c.name;
        EXPECT_EQ(w.lastColumn, c.lastColumn) << c.name;
        EXPECT_EQ(w.firstRow, c.firstRow) << c.name;
        EXPECT_EQ(w.lastRow, c.lastRow) << c.name;
        for (int r = 0; r < 18; ++r) {
            bool inside = r >= c.firstRow && r <= c.lastRow;
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(w.mask[r][b], inside ? c.rowBytes[b] : 0) << c.name << " row " << r << " byte " << b;
        }
        // The neighbours stay untouched.
        for (size_t i = 0; i < 76; ++i) {
            EXPECT_EQ(segment[i], 0) << c.name;
            EXPECT_EQ(segment[152 + i], 0) << c.name;
        }
    }
}

TEST_F(MotionWindows, HeaderHoldsTheWindowAsGiven)
{
    ASSERT_EQ(block.setMaskBlock(2, 100, 200, 300, 150, 80, 1, 0), 1);
    // The four window values are big-endian 16-bit words, so the width of 300 is 0x01, 0x2C; the
    // threshold follows.
    const uint8_t expected[12] = {1, 2, 0, 100, 0, 200, 0x01, 0x2C, 0, 150, 80, 0};
    EXPECT_EQ(0, std::memcmp(block.getMotionEventBlock(2), expected, sizeof expected));
    // Window 2 starts at 2 * 76 = 152, and the header lies 10 bytes into it.
    EXPECT_EQ(block.getMotionEventBlock(2), segment.get() + 152 + 10);
    EXPECT_EQ(window(2).enable, 1);
    EXPECT_EQ(block.setMaskBlock(3, 0, 0, 64, 64, 1, 1, 0), -1);
    EXPECT_EQ(block.setMaskBlock(-1, 0, 0, 64, 64, 1, 1, 0), -1);
    EXPECT_EQ(block.getMotionEventBlock(3), nullptr);
}

TEST_F(MotionWindows, LevelIsTheShareOfChangedCells)
{
    ASSERT_EQ(block.Start(nullptr), 0);
    allCellsChanged();
    // The level is the percentage of the window's cells that changed. Columns 14 to 18 make five,
    // of which column 15 never reports, leaving 4 / 5 = 80; that raises the event at a threshold
    // of 80 but not at 100. A single column has an empty mask and so stays at 0.
    struct Case {
        const char* name;
        int left, width, threshold, enable;
        int level;
        char event;
    } cases[] = {
        {"all cells, threshold 100", 64, 128, 100, 1, 100, '1'},
        {"window spans bit 15: four of five columns", 448, 96, 100, 1, 80, '0'},
        {"same window, threshold 80", 448, 96, 80, 1, 80, '1'},
        {"disabled window", 64, 128, 1, 0, 0, '0'},
        {"single cell column never raises", 40, 20, 1, 1, 0, '0'},
    };
    for (const auto& c : cases) {
        events[0] = '0';
        block.setMaskBlock(0, c.left, 32, c.width, 96, c.threshold, c.enable, 0);
        evaluate(0);
        EXPECT_EQ(window(0).state.level, c.level) << c.name;
        EXPECT_EQ(events[0], c.event) << c.name;
    }

    // The thread never clears an event.
    events[0] = '1';
    std::memset(motionData, 0, sizeof motionData);
    block.setMaskBlock(0, 64, 32, 128, 96, 10, 1, 0);
    evaluate(0);
    EXPECT_EQ(window(0).state.level, 0);
    EXPECT_EQ(events[0], '1');
}

TEST_F(MotionWindows, CorruptBoundsInTheSegmentStayInsideTheMask)
{
    ASSERT_EQ(block.Start(nullptr), 0);
    allCellsChanged();
    block.setMaskBlock(2, 64, 32, 128, 96, 50, 1, 0);
    // Window 2 is the last in the segment, so following rows up to 300 would leave the allocation.
    // The mask has rows 0 to 17 only.
    window(2).lastRow = 300; // another writer's damage
    window(2).firstRow = -4;
    evaluate(2);
    EXPECT_LE(window(2).state.level, 100);
}

TEST(MotionSemaphore, OpenerNeedsTheSet)
{
    MotionMaskBlock opener;
    // Mode 2 only opens, so it fails until mode 1 has created the set.
    EXPECT_EQ(opener.initSem(2, ipc::kMotionMaskSemKey), -1);
    {
        MotionMaskBlock creator;
        EXPECT_EQ(creator.initSem(1, ipc::kMotionMaskSemKey), 1);
        EXPECT_EQ(opener.initSem(2, ipc::kMotionMaskSemKey), 1);
        std::unique_ptr<Semaphore> set(Semaphore::createNew(2, ipc::kMotionMaskSemKey, 1));
        ASSERT_TRUE(set);
        // A count of 1 leaves the set free for its first user.
        EXPECT_EQ(semctl(set->id(), 0, GETVAL), 1);
    }
}

// ---------------------------------------------------------------------------

// Records the words the clock sends to the chip.
class WordLog : public RegisterBus {
public:
    // Reporting an empty transmitter on every status read keeps writers from waiting for a chip
    // that is not there.
    uint16_t readRegister(unsigned offset) override { return offset == VC_REG_STATUS ? VC_STATUS_TX_EMPTY : 0; }
    void writeRegister(unsigned offset, uint16_t value) override
    {
        // The clock's thread writes while the test reads through words, which returns a copy.
        std::lock_guard<std::mutex> lock(mutex);
        if (offset == VC_REG_RX)
            rx.push_back(value);
    }
    void connectInterrupt(std::function<void()>) override {}
    std::vector<uint16_t> words()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return rx;
    }
    std::mutex mutex;
    std::vector<uint16_t> rx;
};

// Displays of "HH:MM:SS" at line 0, x 4, y 2: 0x9865, 0, 4, 2, 8, then 8 characters.
int clockDisplays(const std::vector<uint16_t>& rx)
{
    int displays = 0;
    // Written as i + 13 because size() - 13 would wrap around for a short log. The colons of
    // HH:MM:SS are characters 2 and 5, after five leading words thus 7 and 10.
    for (size_t i = 0; i + 13 <= rx.size(); ++i)
        if (rx[i] == 0x9865 && rx[i + 1] == 0 && rx[i + 2] == 4 && rx[i + 3] == 2 && rx[i + 4] == 8 &&
            rx[i + 7] == ':' && rx[i + 10] == ':')
            ++displays;
    return displays;
}

TEST(ClockImprint, WritesTheTimeIntoLineZeroUntilStopped)
{
    auto chip = std::make_shared<WordLog>();
    vcodex_attach(std::make_unique<InProcessPort>(chip, true));
    TimePrintThread clock(0, 2);
    // clockDisplays looks for exactly this position, x 4 and y 2.
    clock.osd().setPosition(0, 4, 2);
    const auto start = steady_clock::now();
    clock.TimeOn();
    EXPECT_TRUE(testsupport::eventually([&] { return clockDisplays(chip->words()) >= 2; }, seconds(30)));
    clock.TimeOff();
    const auto elapsed = duration_cast<seconds>(steady_clock::now() - start);
    vcodex_close();

    auto rx = chip->words();
    ASSERT_GE(rx.size(), 4u);
    EXPECT_EQ((std::vector<uint16_t>(rx.begin(), rx.begin() + 2)), (std::vector<uint16_t>{0x9861, 1})); // OSD on
    EXPECT_EQ((std::vector<uint16_t>(rx.end() - 2, rx.end())), (std::vector<uint16_t>{0x9861, 0}));     // OSD off
    // One display at the start, then at most one a second.
    EXPECT_GE(clockDisplays(rx), 2);
    // elapsed is cut to whole seconds, so the 2 covers the first display and the started second:
    // after 1.9 seconds at most 3 are allowed.
    EXPECT_LE(clockDisplays(rx), 2 + int(elapsed.count()));
    ASSERT_NE(clock.osd().line(0), nullptr);
    EXPECT_EQ(std::strlen(clock.osd().line(0)->text), 8u);
}

TEST(ClockImprint, LinesOutsideTheTableAreIgnored)
{
    OSDInfo osd(0, 1);
    // Longer than a line holds: the text is cut to 79 characters.
    std::string longText(200, 'x');
    osd.setString(0, longText.c_str());
    osd.setString(5, "beyond");
    osd.setPosition(-1, 1, 1);
    EXPECT_EQ(std::strlen(osd.line(0)->text), 79u);
    EXPECT_EQ(osd.line(5), nullptr);
}

} // namespace
