// ctlhub's media appliers in this process, on a store built by ctlhub's own
// start-up steps, a simulated codec chip behind the codec library and the
// board simulation of the video decoder: what the chip and the decoder are
// told, the codec lock around encoder changes, the codec-type hand-shake and
// the flags the appliers leave.
#include "bounded_waits.h"
#include "device_under_test.h"
#include "media_appliers.h"
#include "process_control.h"
#include "store_test_support.h"

#include "codec_port.h"
#include "firmware_image.h"
#include "inprocess_port.h"
#include "ipc_layout.h"
#include "motion_mask.h"
#include "sim_chip.h"
#include "sysv_ipc.h"
#include "vcodec.h"
#include "video_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace store_test;
using namespace std::chrono;

namespace {

constexpr const char* kMpeg4 = "1,[1,1,(1,1)]";
constexpr const char* kMjpeg = "1,[1,1,(1,2)]";

using testsupport::eventually;

// Runs the appliers inside the test process. SetUp writes the files they need, boot builds a store
// and a simulated chip from chosen settings, and stage with applySection then plays a committed
// change. A test may call boot several times if it detaches the chip in between.
class MediaAppliers : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto image = buildFirmwareImage();
        root_.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
        ASSERT_EQ(device_.failure(), "");
        // The audio codec's register tool logs its arguments.
        root_.writeFile("/userdisk/acodecreg", "#!/bin/sh\necho \"$@\" >> \"$NUVRA_ROOT/acodecreg.log\"\n");
        // Without the execute permission runTool could not start the script.
        chmod(root_.file("/userdisk/acodecreg").c_str(), 0755);
    }
    void TearDown() override
    {
        // The codec attachment belongs to the process, not to the fixture; left in place, it would
        // carry this test's chip into the next one.
        vcodex_close();
        // The check matters because fakeServer_ starts at -1, and kill with pid -1 signals every
        // process the caller may signal.
        if (fakeServer_ > 0) {
            kill(fakeServer_, SIGKILL);
            // Reaps the child, which would otherwise stay behind as a zombie.
            waitpid(fakeServer_, nullptr, 0);
        }
    }

    // The store from the template with these values, and a freshly booted chip.
    void boot(const std::vector<std::array<const char*, 3>>& settings)
    {
        std::string ini = templateIni();
        for (const auto& s : settings)
            ini = withValue(ini, s[0], s[1], s[2]);
        // Both copies of the configuration get the same text, so the settings do not depend on
        // which one the start-up steps read.
        root_.writeFile("/userdisk/sys_config.ini", ini);
        root_.writeFile("/inilog/sys_config.ini", ini);
        // Size 0 without a create flag only looks up an existing segment. One left by an earlier
        // boot is removed, so the store is built anew from the file just written.
        int id = shmget(ipc::kConfigStoreKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        ASSERT_TRUE(bootStore());
        chip_ = std::make_shared<SimChip>(false);
        // Attached before initial_vcodec, which then finds a codec in place and does not open the
        // device path.
        ASSERT_GT(vcodex_attach(std::make_unique<InProcessPort>(chip_, true)), 0);
        ::testing::internal::CaptureStdout();
        hub::initial_vcodec("/dev/vcodec");
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(chip_->booted());
    }

    // The helpers below use the result without a null check, so every key a test names must exist
    // in the template.
    tag_IniElement* row(const char* section, const char* key) { return hub::store().find(section, key); }
    std::string live(const char* section, const char* key) { return row(section, key)->value; }
    void stage(const char* section, const char* key, const char* value)
    {
        // Leaves what the appliers look for: the staged text, the key's mark and the section row's
        // mark. Without the last one Video_Setting would return at once.
        std::strcpy(row(section, key)->pending, value);
        row(section, key)->flags |= row_flag::kPending;
        hub::getIniElement(section, "")->flags |= row_flag::kPending;
    }
    bool pending(const char* section, const char* key) { return row(section, key)->flags & row_flag::kPending; }
    char* flag(const char* key) { return row("additional", key)->value; }
    unsigned char decoderRegister(unsigned char reg)
    {
        // No case expects 0xEE, so a read that leaves the variable unwritten shows up as a
        // mismatch.
        unsigned char value = 0xEE;
        adv7180_banked_read(0, reg, &value);
        return value;
    }
    // Runs the apply pass's dispatch of one section.
    void applySection(const char* section) { hub::ProcessLocalSettings(hub::getIniElement(section, "")); }
    // A process named mediasrv with its pid file: the streaming server as ctlhub sees it.
    void fakeMediaServer()
    {
        fakeServer_ = fork();
        if (fakeServer_ == 0) {
            prctl(PR_SET_NAME, "mediasrv");
            // The kernel kills the child if the test process dies first, so TearDown is not the
            // only thing that ends it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child must stay in this loop: returning would run the rest of the test a second
            // time.
            for (;;)
                pause();
        }
        root_.writeFile("/var/run/mediasrv.pid", std::to_string(fakeServer_) + "\n");
        // The child sets its name some time after fork returns here, so the check is repeated
        // until the process is found.
        ASSERT_TRUE(eventually([&] { return hub::IsProcessRunning("mediasrv") == fakeServer_; }));
    }

    testsupport::DeviceUnderTest device_; // its root only: the appliers run in this process
    // Members are initialised in declaration order, so device_ has to stay above this reference
    // into it.
    TempDeviceRoot& root_ = device_.root;
    std::shared_ptr<SimChip> chip_;
    pid_t fakeServer_ = -1;
};

TEST_F(MediaAppliers, BootSetUpProgramsChipAndDecoderFromTheStore)
{
    // The first case traced: size 3 on PAL is 22 by 18 macroblocks, so channel 1 is 352 by 288.
    // Quant 8 in MJPEG gives 65 - 32 = 33, bitrate 20 gives 20 * 0.24 = 4.8, cut to 4, and
    // maxframe 1 gives the divider 25. In the last case bitrate 40 at size 5 gives 40 * 0.95 = 38.
    struct Case {
        const char* what;
        std::vector<std::array<const char*, 3>> settings;
        int standard, width0, height0, width1, height1, qscale, cbr, rateMode, rateControl0, rateControl1;
        unsigned char decoderCode;
    } cases[] = {
        {"MJPEG, size 3, PAL",
         {{"video", "codectype", kMjpeg},
          {"video", "size", "3"},
          {"video", "modulation", "2"},
          {"video", "quant", "8"},
          {"video", "bitrate", "20"},
          {"video", "quality", "1"},
          {"video", "maxframe", "1"}},
         0,
         360,
         288,
         352,
         288,
         33,
         4,
         2,
         25,
         8,
         0x80},
        {"MPEG-4, size 1, NTSC, 3 pictures a second",
         {{"video", "codectype", kMpeg4},
          {"video", "size", "1"},
          {"video", "modulation", "1"},
          {"video", "quant", "8"},
          {"video", "bitrate", "20"},
          {"video", "quality", "2"},
          {"video", "maxframe", "2"}},
         4,
         720,
         480,
         720,
         480,
         8,
         20,
         0,
         10,
         10,
         0x50},
        {"automatic standard found PAL, size 5",
         {{"video", "codectype", kMpeg4},
          {"video", "size", "5"},
          {"video", "modulation", "0"},
          {"video", "actualmodulation", "2"},
          {"video", "bitrate", "40"},
          {"video", "maxframe", "3"}},
         4,
         704,
         576,
         704,
         576,
         8,
         38,
         0,
         3,
         8,
         0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot(c.settings);
        // A failed ASSERT inside boot returns from boot alone, so the test has to stop itself
        // here.
        ASSERT_FALSE(HasFatalFailure());
        ChipSettings s = chip_->settings();
        EXPECT_EQ(s.channel[0].standard, c.standard);
        EXPECT_EQ(s.channel[0].width, c.width0);
        EXPECT_EQ(s.channel[0].height, c.height0);
        EXPECT_EQ(s.channel[1].width, c.width1);
        EXPECT_EQ(s.channel[1].height, c.height1);
        EXPECT_EQ(s.channel[0].qscale, c.qscale);
        EXPECT_EQ(s.channel[0].cbrUnits, c.cbr);
        EXPECT_EQ(s.channel[0].rateMode, c.rateMode);
        EXPECT_EQ(s.channel[0].rateDivider, c.rateControl0);
        EXPECT_EQ(s.channel[1].rateDivider, c.rateControl1);
        EXPECT_EQ(s.channel[1].qscale, 75);
        // No case sets keyinterval, so this is the template's value.
        EXPECT_EQ(s.channel[0].keyInterval, 15);
        EXPECT_EQ(s.audioPacketBytes, 320);
        EXPECT_FALSE(s.channel[0].running) << "the capture thread starts the encoder";
        EXPECT_EQ(decoderRegister(0x00), c.decoderCode);
        // Enabling a second time is refused, which shows that the boot set-up had already turned
        // interrupts on.
        EXPECT_EQ(vcodec_int_enable(), -EBUSY) << "interrupts are on";
        // Detaches this chip so that the next round can attach its own.
        vcodex_close();
    }
}

// `video`/`maxframe` 1 to 5 give 1, 3, 10, 15 and 30 pictures a second on NTSC
// (1, 3, 8, 12 and 25 on PAL); the snapshot channel takes 3 a second.
TEST_F(MediaAppliers, MaxFrameSetsThePictureRateOfBothChannels)
{
    const struct {
        const char* maxframe;
        const char* modulation;
        // Each figure is the input rate over the applier's divider: maxframe 4 gives 30 / 2 = 15
        // on NTSC and 25 / 2 = 12.5 on PAL.
        double video, snapshots; // pictures a second
    } cases[] = {
        {"1", "1", 1, 3},        {"2", "1", 3, 3},      {"3", "1", 10, 3},        {"4", "1", 15, 3},
        {"5", "1", 30, 3},       {"1", "2", 1, 3.125},  {"2", "2", 3.125, 3.125}, {"3", "2", 8.333, 3.125},
        {"4", "2", 12.5, 3.125}, {"5", "2", 25, 3.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("maxframe ") + c.maxframe + ", modulation " + c.modulation);
        boot({{"video", "maxframe", c.maxframe}, {"video", "modulation", c.modulation}});
        ASSERT_FALSE(HasFatalFailure());
        ChipSettings s = chip_->settings();
        // NTSC runs at 30000/1001 frames a second, not 30.
        double ntsc = s.inputLines == 576 ? 1.0 : 1000.0 / 1001.0;
        // The tolerance is tight enough to tell the two NTSC rates apart: maxframe 5 gives 29.97,
        // which is 0.03 away from 30. It still allows for 8.333 standing in for 25 / 3.
        EXPECT_NEAR(picturesPerSecond(s, 0), c.video * ntsc, 0.01);
        EXPECT_NEAR(picturesPerSecond(s, 1), c.snapshots * ntsc, 0.01);
        vcodex_close();
    }
}

// The encoder change waits for the codec lock, so it falls between two frames.
TEST_F(MediaAppliers, EncoderChangeHoldsTheCodecLockAndResetsIsEncodeStart)
{
    boot({{"video", "size", "1"}, {"video", "modulation", "1"}});
    ASSERT_FALSE(HasFatalFailure());
    // Starts at "1" so that the reset to "0" can be seen.
    std::strcpy(flag("isencodestart"), "1");
    stage("video", "size", "3");
    int lock = hub::hubIpc().codecLockSemId;
    // The test plays the capture thread and keeps the lock, so the applier has to wait in its
    // constructor of CodecLock.
    ASSERT_EQ(P_Sem_timed(lock, 0, 1000), 0); // a frame being captured

    // Runs on another thread, since the call blocks until this one gives the lock back.
    auto pass = std::async(std::launch::async, [&] { applySection("video"); });
    // A timeout is the wanted result. The applier gives up waiting after its own limit and goes on
    // without the lock, so this check has to end well before that.
    EXPECT_EQ(pass.wait_for(milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(chip_->settings().channel[0].width, 720) << "nothing changed while the lock is held";
    V_Sem(lock, 0);
    ASSERT_EQ(pass.wait_for(seconds(5)), std::future_status::ready);

    ChipSettings s = chip_->settings();
    // Size 3 on NTSC, against 720 at boot.
    EXPECT_EQ(s.channel[0].width, 360);
    EXPECT_EQ(s.channel[0].height, 240);
    EXPECT_TRUE(s.channel[0].running);
    EXPECT_EQ(live("video", "size"), "3");
    EXPECT_STREQ(flag("isencodestart"), "0");
    // setFlag writes the staged copy too, so both are checked.
    EXPECT_STREQ(row("additional", "isencodestart")->pending, "0");
    // A wait of 0 ms succeeds only if the semaphore is free at this moment; the next line returns
    // what this check took.
    EXPECT_EQ(P_Sem_timed(lock, 0, 0), 0) << "the lock is given back";
    V_Sem(lock, 0);
}

TEST_F(MediaAppliers, VideoTextAloneDoesNotRestartTheEncoder)
{
    boot({});
    ASSERT_FALSE(HasFatalFailure());
    std::strcpy(flag("isencodestart"), "1");
    stage("video", "text", "Gate 4");
    applySection("video");
    EXPECT_EQ(live("video", "text"), "Gate 4");
    // The boot set-up leaves the encoder stopped, so a running channel would mean that the encoder
    // set-up had been carried out.
    EXPECT_FALSE(chip_->settings().channel[0].running);
    EXPECT_STREQ(flag("isencodestart"), "1");
    // VideoText_Setting has used up the section's mark, because no other key of video was pending.
    EXPECT_EQ(hub::getIniElement("video", "")->flags & row_flag::kPending, 0);

    // With another key of video staged, the encoder set-up runs.
    stage("video", "text", "Gate 5");
    stage("video", "quant", "4");
    applySection("video");
    EXPECT_EQ(live("video", "text"), "Gate 5");
    // Quant is sent unchanged for MPEG-4; in MJPEG a quant of 4 would give 65 - 16 = 49.
    EXPECT_EQ(chip_->settings().channel[0].qscale, 4);
    EXPECT_STREQ(flag("isencodestart"), "0");
}

// A codec type change waits, bounded, for the streaming server losing the
// codec ("2"), then lets the other one in ("0") and reprograms the encoder.
TEST_F(MediaAppliers, CodecTypeHandshake)
{
    boot({{"video", "codectype", kMpeg4}, {"video", "quant", "8"}});
    ASSERT_FALSE(HasFatalFailure());
    // Points at the live value in the store, so the test can answer in place of the streaming
    // server by writing to it.
    char* status = flag("streamstatus");

    // No streaming server: no wait.
    stage("video", "codectype", kMjpeg);
    auto start = steady_clock::now();
    applySection("video");
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    // The "0" is written even though no server ran and nothing was waited for.
    EXPECT_STREQ(status, "0");
    EXPECT_EQ(chip_->settings().channel[0].standard, 0);
    // Quant is still 8, but MJPEG turns it into 65 - 4 * 8 = 33.
    EXPECT_EQ(chip_->settings().channel[0].qscale, 33);

    // The server answers after 300 ms: the encoder changes only then.
    fakeMediaServer();
    ASSERT_FALSE(HasFatalFailure());
    // Any first character other than '2' keeps the applier polling.
    std::strcpy(status, "1");
    stage("video", "codectype", kMpeg4);
    auto pass = std::async(std::launch::async, [&] { applySection("video"); });
    // The applier is in its poll loop, before the codec lock and before any encoder command, so
    // the chip still shows the old type below.
    EXPECT_EQ(pass.wait_for(milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(chip_->settings().channel[0].standard, 0) << "still MJPEG before the server let go";
    std::strcpy(status, "2");
    ASSERT_EQ(pass.wait_for(seconds(5)), std::future_status::ready);
    EXPECT_STREQ(status, "0");
    EXPECT_EQ(chip_->settings().channel[0].standard, 4);

    // A server that never answers holds the pass for a bounded time only.
    std::strcpy(status, "1");
    stage("video", "codectype", kMjpeg);
    // The fake server is still running and does not answer, so this pass waits for the whole
    // limit.
    start = steady_clock::now();
    ::testing::internal::CaptureStdout();
    applySection("video");
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(steady_clock::now() - start, seconds(6));
    EXPECT_NE(printed.find("no streaming server released the codec"), std::string::npos) << printed;
    EXPECT_STREQ(status, "0");
    // The change goes through after the timeout, just as it does after an answer.
    EXPECT_EQ(chip_->settings().channel[0].standard, 0);
}

TEST_F(MediaAppliers, PicturePreviewShowsStagedValuesAndKeepsTheLiveOnes)
{
    boot({{"image", "brightness", "1"}, {"image", "saturation", "-2"}});
    ASSERT_FALSE(HasFatalFailure());
    hub::Image_Setting(); // as at boot
    unsigned char v = 0;
    ASSERT_EQ(adv7180_get_brightness(&v), 0);
    // One step of 25 around 0; saturation below is centred instead, 128 - 2 * 25 = 78.
    EXPECT_EQ(v, 25);
    ASSERT_EQ(adv7180_get_saturation(&v), 0);
    EXPECT_EQ(v, 78);

    stage("image", "mode", "preview");
    stage("image", "brightness", "3");
    stage("image", "hue", "-1");
    applySection("image");
    ASSERT_EQ(adv7180_get_brightness(&v), 0);
    EXPECT_EQ(v, 75);
    ASSERT_EQ(adv7180_get_hue(&v), 0);
    EXPECT_EQ(v, 0xE7); // -25
    ASSERT_EQ(adv7180_get_saturation(&v), 0);
    EXPECT_EQ(v, 78) << "unstaged keys show their live value";
    // The preview sent 75 to the decoder but dropped the staged 3 without making it live.
    EXPECT_EQ(live("image", "brightness"), "1");
    EXPECT_FALSE(pending("image", "brightness"));
    // Image_Setting sets this itself after a preview, so the mode does not stick.
    EXPECT_EQ(live("image", "mode"), "save");

    // Image_Setting has no branch of its own for "restore": it is simply not "preview", so
    // contrast is applied and kept, 128 + 5 * 25 = 253, while brightness is programmed from its
    // live 1.
    stage("image", "mode", "restore");
    stage("image", "contrast", "5");
    applySection("image");
    ASSERT_EQ(adv7180_get_brightness(&v), 0);
    EXPECT_EQ(v, 25) << "the saved value again";
    ASSERT_EQ(adv7180_get_contract(&v), 0);
    EXPECT_EQ(v, 253);
    EXPECT_EQ(live("image", "contrast"), "5");
}

TEST_F(MediaAppliers, MotionWindowsAndDetection)
{
    boot({{"motiondetect", "enable", "0"}});
    ASSERT_FALSE(HasFatalFailure());
    int id = shmget(ipc::kMotionMaskKey, 0, 0);
    ASSERT_GE(id, 0);
    // Attached read-only: the test looks at what the applier wrote and cannot change it.
    auto* windows = static_cast<tag_MotionEvent*>(shmat(id, nullptr, SHM_RDONLY));

    // Sensitivity alone: the chip is left alone and the value stays staged.
    std::strcpy(flag("isencodestart"), "1");
    stage("motiondetect", "winsensitivity", "4");
    stage("motiondetect", "winleft02", "64");
    stage("motiondetect", "winwidth02", "128");
    stage("motiondetect", "winobjsize02", "50");
    stage("motiondetect", "winenable02", "1");
    applySection("motiondetect");
    // Enable was not staged, so the applier skipped the block that stops the encoder and programs
    // detection.
    EXPECT_FALSE(chip_->settings().motionDetection);
    EXPECT_FALSE(chip_->settings().channel[0].running);
    EXPECT_TRUE(pending("motiondetect", "winsensitivity"));
    EXPECT_EQ(live("motiondetect", "winsensitivity"), "1");
    // Index 1 is window 2, the one whose keys were staged above. Its block is written even though
    // the chip was left alone.
    EXPECT_EQ(windows[1].state.written, 1);
    EXPECT_EQ(uint16_t(windows[1].state.left), 64);
    EXPECT_EQ(uint16_t(windows[1].state.width), 128);
    EXPECT_EQ(windows[1].state.threshold, 50);
    EXPECT_EQ(int16_t(windows[1].enable), 1);
    // The flag is reset on every call, whether or not the encoder was restarted.
    EXPECT_STREQ(flag("isencodestart"), "0");

    // With enable: both are applied and the encoder restarts.
    stage("motiondetect", "enable", "1");
    // The sensitivity staged for the first pass is still pending, so staging enable is enough to
    // apply both.
    applySection("motiondetect");
    EXPECT_TRUE(chip_->settings().motionDetection);
    EXPECT_TRUE(chip_->settings().channel[0].running);
    EXPECT_EQ(live("motiondetect", "winsensitivity"), "4");
    EXPECT_FALSE(pending("motiondetect", "winsensitivity"));
    shmdt(windows);
}

TEST_F(MediaAppliers, AudioInputRunsTheRegisterToolForItsSource)
{
    boot({{"audio", "source", "1"}});
    ASSERT_FALSE(HasFatalFailure());
    // Emptied so that the exact comparison below sees the runs of this pass alone.
    root_.writeFile("/acodecreg.log", "");
    stage("audio", "source", "2");
    applySection("audio");
    // Source 2 runs the tool twice, and the log keeps the order of the two calls.
    EXPECT_EQ(root_.readFile("/acodecreg.log"), "1 1 93\n1 47 341\n");

    // Only enable: the tool runs again for the current source.
    root_.writeFile("/acodecreg.log", "");
    stage("audio", "enable", "0");
    applySection("audio");
    EXPECT_EQ(live("audio", "enable"), "0");
    // The source was not staged this time; the live value is still 2, so the same two lines
    // appear.
    EXPECT_EQ(root_.readFile("/acodecreg.log"), "1 1 93\n1 47 341\n");
}

} // namespace
