// osdstamp's passes against the simulated chip: the imprint follows the
// setting, waits for the codec lock, and the thread ends when services stop.
#include "osd_thread.h"

#include "bounded_waits.h"
#include "codec_port.h"
#include "firmware_image.h"
#include "inprocess_port.h"
#include "ipc_layout.h"
#include "sim_chip.h"
#include "sysv_ipc.h"
#include "temp_device_root.h"
#include "vcodec.h"

#include <gtest/gtest.h>

#include <sys/sem.h>

namespace {

std::tm clock(int h, int m, int s)
{
    std::tm t{};
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

TEST(ImprintText, TimeAfterTheText)
{
    EXPECT_EQ(imprintText("Gate", clock(14, 5, 9)), "Gate-14:05:09");
    EXPECT_EQ(imprintText("", clock(0, 0, 0)), "00:00:00");
    // 120 letters plus "-01:02:03" make 129 characters, which are cut to 100.
    EXPECT_EQ(imprintText(std::string(120, 'x'), clock(1, 2, 3)).size(), 100u);
}

class Imprint : public ::testing::Test {
protected:
    // The image file and the simulated port must be in place before vcodec_load_image runs, and
    // the semaphore must stand at 1 (free) before a pass asks for it.
    void SetUp() override
    {
        auto image = buildFirmwareImage();
        root_.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
        vcodex_attach(std::make_unique<InProcessPort>(chip_, true));
        testing::internal::CaptureStdout();
        ASSERT_EQ(vcodec_load_image(), 1);
        testing::internal::GetCapturedStdout();
        lock_ = CreateSem(ipc::kCodecLockSemKey, 1);
        ASSERT_GE(lock_, 0);
        SetSemVal(lock_, 0, 1);
        thread_.bind(serviceStop_, imprint_, text_, lock_);
    }
    void TearDown() override
    {
        // bind does not mark the device as opened by the thread, so the thread's destructor leaves
        // the port alone and the fixture closes it.
        vcodex_close();
        semctl(lock_, 0, IPC_RMID);
    }

    TempDeviceRoot root_;
    std::shared_ptr<SimChip> chip_ = std::make_shared<SimChip>(false);
    int lock_ = -1;
    // The thread keeps pointers into these arrays, so writing a character here is how a test
    // changes a setting. They are declared before thread_ and therefore outlive it.
    char serviceStop_[101] = "0";
    char imprint_[101] = "2";
    char text_[101] = "Gate";
    OSDThread thread_;
};

TEST_F(Imprint, FollowsTheSettingUnderTheCodecLock)
{
    ASSERT_TRUE(thread_.pass(clock(14, 5, 9)));
    ChipSettings s = chip_->settings();
    EXPECT_TRUE(s.osdShown[0]);
    ASSERT_EQ(s.osdLines.count(0), 1u);
    EXPECT_EQ(s.osdLines[0].text, "Gate-14:05:09");
    EXPECT_EQ(s.osdLines[0].x, 1);
    EXPECT_EQ(s.osdLines[0].y, 1);

    text_[0] = '\0';
    ASSERT_TRUE(thread_.pass(clock(14, 5, 10)));
    EXPECT_EQ(chip_->settings().osdLines[0].text, "14:05:10");

    // Someone else holds the chip: nothing is sent this pass.
    ASSERT_EQ(P_Sem_nw(lock_, 0), 1);
    // The test holds the only count of the semaphore, so pass waits out its 200 ms and gives up
    // with the old line still on the chip.
    EXPECT_FALSE(thread_.pass(clock(14, 5, 11)));
    EXPECT_EQ(chip_->settings().osdLines[0].text, "14:05:10");
    V_Sem(lock_, 0);

    imprint_[0] = '0';
    ASSERT_TRUE(thread_.pass(clock(14, 5, 12)));
    EXPECT_FALSE(chip_->settings().osdShown[0]);
    EXPECT_FALSE(thread_.active());
    // Switched off once: later passes send nothing, so they need no lock.
    ASSERT_EQ(P_Sem_nw(lock_, 0), 1);
    // Success while the lock is taken shows that the pass returned before asking for it.
    EXPECT_TRUE(thread_.pass(clock(14, 5, 13)));
    V_Sem(lock_, 0);
    EXPECT_EQ(chip_->settings().osdLines[0].text, "14:05:10");
}

TEST_F(Imprint, ThreadEndsWhenServicesStop)
{
    ASSERT_EQ(thread_.Start(nullptr), 0);
    // Seeing the display on first proves that the loop has made a pass, so the stop below ends a
    // running thread.
    ASSERT_TRUE(testsupport::eventually([&] { return chip_->settings().osdShown[0]; }));
    serviceStop_[0] = '1';
    EXPECT_EQ(thread_.Wait(), 0);
}

} // namespace
