// The whole road of an alarm on a device of the build tree: vcodecd, ctlhub
// (with the event engine), mediasrv and the four upload programs, aiosmtpd on
// port 25 and vsftpd. Digital input 1 is raised through its event flag, as
// the input watcher raises it; the engine posts the requests; what reaches the
// servers is checked against the pictures' own capture times.
#include "alarm_records.h"
#include "ipc_layout.h"
#include "media_records.h"
#include "prealarm_layout.h"
#include "sysv_ipc.h"

#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "mail_ftp_peers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <jpeglib.h>
#include <sys/time.h>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;

// The settings given to the device and the checks in alarmArrives both use these constants, so a
// change here moves both. The alarm is raised only once the ring spans kBeforeSeconds + 1, that is
// 3 s, so a larger value needs a ring that reaches further back.
constexpr int kBeforeSeconds = 2; // well inside what the snapshot ring holds (30 pictures, 3 a second)
constexpr int kAfterSeconds = 2;
constexpr int kClipUnits = 3;          // alarmbasic/maxrecordsize: 100 KiB each (about 4 s at 600 kbit/s)
constexpr int kClipPercentBefore = 50; // alarmbasic/prerecordsize

// Wall-clock seconds since the epoch, to be compared directly with the capture times in the ring
// and in the clips. A double still resolves microseconds at this size.
double now()
{
    timeval t{};
    gettimeofday(&t, nullptr);
    return double(t.tv_sec) + t.tv_usec / 1e6;
}

// The private area starts with two big-endian 32-bit numbers, seconds and then microseconds: 00 00
// 00 02 00 07 A1 20 gives 2 + 500000 / 1e6 = 2.5. The caller must make sure that the header is
// there in full.
double privateAreaTime(const uint8_t* pes)
{
    const uint8_t* p = pes + media::kPrivateAreaOffset;
    // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    uint32_t seconds = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    uint32_t micro = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    return double(seconds) + micro / 1e6;
}

// True when the JPEG decodes whole.
bool decodes(const std::string& jpeg)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    // libjpeg's own error_exit ends the process, and a replacement must not return to the library.
    // Throwing satisfies both and lets the catch below turn a fatal error into false.
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("jpeg"); };
    bool whole = false;
    try {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // The output size and the component count are valid only after jpeg_start_decompress. One
        // row is enough, as the pixels are thrown away.
        std::vector<unsigned char> row(size_t(cinfo.output_width) * cinfo.output_components);
        // jpeg_read_scanlines moves output_scanline on. All rows have to be read, because
        // jpeg_finish_decompress treats an early call as an error.
        while (cinfo.output_scanline < cinfo.output_height) {
            unsigned char* rows[] = {row.data()};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        whole = cinfo.output_width > 0;
    } catch (const std::exception&) {
        whole = false;
    }
    // Reached on success and after a caught error alike, so the decoder's memory is released
    // either way.
    jpeg_destroy_decompress(&cinfo);
    return whole;
}

// The capture times of the frames of a clip (its PES packets, one after the other).
std::vector<double> clipFrameTimes(const std::string& clip)
{
    std::vector<double> times;
    const auto* bytes = reinterpret_cast<const uint8_t*>(clip.data());
    // Hops from packet header to packet header and takes one time from each. A rest shorter than a
    // header ends the walk without a failure, and an empty clip gives an empty list.
    for (size_t at = 0; at + media::kPesHeaderSize <= clip.size();) {
        // Each packet must begin with the start code 00 00 01. ADD_FAILURE marks the test failed
        // but lets the function return the times found so far; a fatal ASSERT cannot be used in a
        // function that returns a value.
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) {
            ADD_FAILURE() << "no PES packet at " << at;
            break;
        }
        times.push_back(privateAreaTime(bytes + at));
        // The length counts the bytes after the six that end with the length field itself: 01 2C
        // means 300, so the next packet starts 306 bytes on. Zero means that no length is given.
        size_t length = size_t(bytes[at + 4]) << 8 | bytes[at + 5];
        if (length != 0) {
            at += 6 + length;
            continue;
        }
        // A packet too long for its length field runs up to the next video packet.
        size_t next = clip.find(std::string("\0\0\1\xE0", 4), at + media::kPesHeaderSize);
        // Without another start code the clip's end becomes the position, which ends the loop.
        at = next == std::string::npos ? clip.size() : next;
    }
    return times;
}

// Returns the bare codec name of the first video stream. When ffprobe prints nothing the result is
// "", which then fails the caller's comparison.
std::string ffprobeCodec(const std::string& file)
{
    auto r = testsupport::runChild({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name", "-of", "csv=p=0", file},
                                   30s);
    std::string codec = r.out;
    while (!codec.empty() && (codec.back() == '\n' || codec.back() == '\r'))
        codec.pop_back();
    return codec;
}

// Folds both ways to fail, no segment and no mapping (the -1 that shmat also uses), into nullptr.
// T is not checked against size, so each caller must pair the right type with its key.
template <typename T>
T* attach(int key, int size)
{
    int id = OpenShm(key, size);
    void* at = id >= 0 ? GetShmBuffer(id) : reinterpret_cast<void*>(-1);
    return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<T*>(at);
}

// Runs a whole device against a real mail and FTP server and looks into its shared memory from
// outside. SetUp starts the peers, then the device, then attaches the four areas; alarmArrives
// raises one alarm and follows it to both servers, with released() as the check that nothing stays
// held and state() as the text for failures.
class AlarmRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peers come first: the FTP port and user go into the settings below, and the device's
        // programs need servers to talk to.
        ASSERT_TRUE(smtpPeer.running()) << smtpPeer.log();
        ASSERT_TRUE(ftpPeer.running()) << ftpPeer.log();
        device = std::make_unique<DeviceUnderTest>(std::vector<DeviceUnderTest::Setting>{
            {"dialarm", "enable", "1"},
            {"dialarm", "sendviaemail01", "1"},
            {"dialarm", "sendviaftp01", "1"},
            {"disch", "all", "1"},
            {"video", "keyinterval", "5"},
            {"alarmbasic", "delaysec", "1"},
            {"alarmbasic", "enablebefore", "1"},
            {"alarmbasic", "beforesec", std::to_string(kBeforeSeconds)},
            {"alarmbasic", "enableafter", "1"},
            {"alarmbasic", "aftersec", std::to_string(kAfterSeconds)},
            {"alarmbasic", "sendvideo", "1"},
            {"alarmbasic", "maxrecordsize", std::to_string(kClipUnits)},
            {"alarmbasic", "prerecordsize", std::to_string(kClipPercentBefore)},
            {"smtp", "serverip01", "127.0.0.1"},
            {"smtp", "mailto01", "ops@example.org"},
            {"smtp", "returnemail01", "camera@example.org"},
            {"smtp", "username01", SmtpPeer::kUser},
            {"smtp", "password01", SmtpPeer::kPassword},
            {"ftp", "serverip01", "127.0.0.1"},
            {"ftp", "port01", ftpPeer.portText()},
            {"ftp", "username01", ftpPeer.user()},
            {"ftp", "folder01", FtpPeer::kWritableFolder},
            {"ftp", "pasvmode01", "1"},
        });
        ASSERT_TRUE(device->start({"vcodecd", "ctlhub", "mediasrv", "alarmsend", "clipsend", "timedsend", "snapsend"}))
            << device->failure();
        slots = attach<tag_Alarm_SnapShot_Buffer>(ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize);
        video = attach<tag_Alarm_Video_Buffer>(ipc::kAlarmVideoKey, ipc::kAlarmVideoSize);
        store = attach<char>(ipc::kPreAlarmStoreKey, ipc::kPreAlarmStoreSize);
        ring = attach<tag_SnapShot_Ring>(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize);
        // released(), state() and alarmArrives use these pointers without a null check, so a
        // missing area has to stop the test here.
        ASSERT_TRUE(slots && video && store && ring);
    }

    // Everything the alarm held is given back.
    bool released() const
    {
        // Also true before an alarm has begun, so it says something only after the transfers have
        // been seen. It takes no lock and looks once, which is why the caller polls it.
        for (int s = 0; s < alarm_snapshot::kSlots; ++s)
            for (int part = 0; part < 2; ++part)
                if (slots[s].inUse[part] != 0 || slots[s].pending[part].ftp != 0 || slots[s].pending[part].mail != 0)
                    return false;
        if (video->active != 0 || video->inUse != 0)
            return false;
        // A block counts as free only when nobody refers to it and it is off the lists; either one
        // left over means that a clip was not fully given back.
        const tag_AllocTable* entries = prealarm::allocTable(store);
        for (int k = 0; k < prealarm::kBlockCount; ++k)
            if (entries[k].refCount != 0 || entries[k].listed != 0)
                return false;
        return true;
    }

    std::string state() const
    {
        std::ostringstream out;
        for (int s = 0; s < alarm_snapshot::kSlots; ++s)
            out << "slot " << s << " inUse " << slots[s].inUse[0] << "/" << slots[s].inUse[1] << " progress "
                << slots[s].progress[0] << "/" << slots[s].progress[1] << " toCollect " << slots[s].toCollect
                << " pending " << slots[s].pending[0].ftp << slots[s].pending[0].mail << slots[s].pending[1].ftp
                << slots[s].pending[1].mail << "\n";
        out << "video active " << video->active << " inUse " << video->inUse << " phase " << video->phase;
        for (const auto& e : video->elements)
            out << " | state " << e.state << " ready " << e.ready << " ftp " << e.sendByFtp << " mail " << e.sendByMail
                << " bytes " << e.bytesMarked << "/" << e.byteBudget << " blocks " << e.firstBlock << "-"
                << e.lastBlock;
        // Totals instead of one line per block keep the failure message readable.
        int held = 0, listed = 0;
        const tag_AllocTable* entries = prealarm::allocTable(store);
        for (int k = 0; k < prealarm::kBlockCount; ++k) {
            held += entries[k].refCount != 0;
            listed += entries[k].listed != 0;
        }
        out << "\nblocks counted " << held << " listed " << listed << "\n";
        return out.str();
    }

    // Raises input 1 once the ring holds pictures from before the wanted
    // pre-alarm moment; checks what arrives with names starting with base.
    void alarmArrives(const std::string& base, int firstMessage)
    {
        // How far back the snapshot ring reaches, and how far apart its pictures are.
        auto timeOf = [](const tag_SnapShot_Element& e) {
            return double(uint32_t(e.seconds)) + uint32_t(e.microseconds) / 1e6;
        };
        // Kept outside the lambda, because the failure message and the spacing below use the
        // values of the last survey.
        double oldest = 1e18, newest = 0;
        int pictures = 0;
        auto survey = [&] {
            // Starts afresh at each poll: the ring overwrites its pictures, and an old minimum
            // would claim a longer reach than it still has.
            oldest = 1e18, newest = 0, pictures = 0;
            for (const tag_SnapShot_Element& e : ring->elements)
                if (e.valid == 1) {
                    oldest = std::min(oldest, timeOf(e));
                    newest = std::max(newest, timeOf(e));
                    ++pictures;
                }
            return pictures >= 3 && newest - oldest >= kBeforeSeconds + 1;
        };
        ASSERT_TRUE(eventually(survey, 60s)) << "the ring reaches back " << newest - oldest << " s";
        // The ring may not be full yet: the spacing is over the pictures it holds.
        ASSERT_GE(pictures, 3);
        // Mean gap between pictures plus 0.05 s of slack. Ten pictures over 3.0 s give 3.0 / 9 +
        // 0.05 = 0.383.
        const double spacing = (newest - oldest) / (pictures - 1) + 0.05;
        // Two gaps are taken off for pictures that drop out of the ring before the alarm is
        // handled: 3.0 - 0.767 = 2.233 s, so here the wanted 2 s still decides the check below.
        const double reach = newest - oldest - 2 * spacing;
        // Taken before the flag is set, so the device cannot have reacted earlier than this time.
        const double raised = now();
        device->setLive("event", "di01", "1");

        // The pictures' capture times, read while the slot holds them.
        double times[3] = {};
        bool preSeen = false, afterSeen = false;
        // Part 0 of a slot holds images 0 and 1 (pre-alarm and trigger), part 1 holds image 2
        // (after). Each part is copied once, at the first poll that finds it in use with progress
        // made, since the slot is given back once the pictures are sent.
        ASSERT_TRUE(eventually(
            [&] {
                for (int s = 0; s < alarm_snapshot::kSlots; ++s) {
                    const tag_Alarm_SnapShot_Buffer& slot = slots[s];
                    if (!preSeen && slot.inUse[0] == 1 && slot.progress[0] >= 1) {
                        EXPECT_TRUE(slot.pictureFlags & alarm_snapshot::kPreAlarm) << "a pre-alarm picture was found";
                        times[0] = timeOf(slot.images[0]);
                        times[1] = timeOf(slot.images[1]);
                        preSeen = true;
                    }
                    if (!afterSeen && slot.inUse[1] == 1 && slot.progress[1] >= 1) {
                        times[2] = timeOf(slot.images[2]);
                        afterSeen = true;
                    }
                }
                return preSeen && afterSeen;
            },
            60s))
            << state();
        // The newest picture may be one gap old, and 0.6 s more is allowed around the alarm: 0.983
        // s in the example above.
        EXPECT_NEAR(times[1], raised, 0.6 + spacing) << "the newest picture at the alarm";
        // The picture nearest the wanted moment, or the oldest there is when the ring reaches less far back.
        EXPECT_NEAR(times[1] - times[0], std::min<double>(kBeforeSeconds, reach), 2 * spacing) << "pre-alarm picture";
        EXPECT_GT(times[1] - times[0], 0) << "the pre-alarm picture is older than the trigger picture";
        EXPECT_NEAR(times[2] - times[1], kAfterSeconds, spacing) << "after picture";

        const std::string pre = base + "_pre_DI1.jpg", tri = base + "_tri_DI1.jpg", post = base + "_post_DI1.jpg";
        // Only the default picture name has a different clip name: "snapshot" goes with
        // video_tri.pes, while "gate" goes with gate_tri.pes.
        const std::string clipBase = base == "snapshot" ? "video" : base;
        const std::string preClip = clipBase + "_tri.pes", postClip = clipBase + "_post.pes";
        auto arrived = [&](const std::string& name) { return ftpPeer.hasFile(FtpPeer::kWritableFolder, name); };
        ASSERT_TRUE(eventually([&] { return arrived(pre) && arrived(tri) && arrived(post); }, 60s))
            << device->log("snapsend") << ftpPeer.log();
        ASSERT_TRUE(eventually([&] { return smtpPeer.messageCount() >= firstMessage + 3; }, 60s))
            << smtpPeer.log() << device->log("snapsend") << device->log("clipsend");
        ASSERT_TRUE(eventually([&] { return released(); }, 30s))
            << "slots, counts and pending words given back\n"
            << state() << device->log("clipsend") << device->log("mediasrv");

        // The mails: the trigger mail with two pictures, the after mail with one,
        // and the clips (one mail per part).
        std::map<std::string, std::string> mailed;
        // Messages are numbered from 1, and those up to firstMessage belong to an earlier alarm.
        // Attachments are gathered by name, so the order in which the mails arrive does not
        // matter.
        for (int n = firstMessage + 1; n <= smtpPeer.messageCount(); ++n)
            for (const std::string& name : {pre, tri, post, preClip, postClip})
                if (smtpPeer.hasAttachment(n, name))
                    mailed[name] = smtpPeer.attachment(n, name);
        for (const std::string& name : {pre, tri, post}) {
            // Checked before the lookup, because operator[] would insert an empty string for a
            // missing name.
            ASSERT_TRUE(mailed.count(name)) << name;
            EXPECT_EQ(mailed[name], ftpPeer.file(FtpPeer::kWritableFolder, name)) << name << " byte-identical";
        }
        for (const std::string& name : {pre, tri, post})
            EXPECT_TRUE(decodes(mailed[name])) << name;

        // The clips: MPEG-4, the pre-alarm part ending at the alarm and the after
        // part going on from there.
        ASSERT_TRUE(eventually([&] { return arrived(preClip) && arrived(postClip); }, 30s))
            << state() << device->log("clipsend") << ftpPeer.log() << device->root.readFile("/inilog/syslog.dat");
        for (const std::string& name : {preClip, postClip}) {
            ASSERT_TRUE(mailed.count(name)) << name;
            EXPECT_EQ(mailed[name], ftpPeer.file(FtpPeer::kWritableFolder, name)) << name;
            // ffprobe reads from a path, so the mailed clip is first written into the device
            // root's /tmp.
            std::string path = device->root.file("/tmp/" + name);
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(mailed[name].data(), 1, mailed[name].size(), f);
            std::fclose(f);
            EXPECT_EQ(ffprobeCodec(path), "mpeg4") << name;
        }
        // The total is 3 * 100 * 1024 = 307200 bytes. The part before the alarm gets 307200 / 100
        // * 50 = 153600, which leaves 153600 for the after part; the check allows one block more.
        const int afterBytes = kClipUnits * 100 * 1024 - kClipUnits * 100 * 1024 / 100 * kClipPercentBefore;
        EXPECT_LE(int(mailed[postClip].size()), afterBytes + prealarm::kBlockSize)
            << "the after part keeps to its budget";
        std::vector<double> before = clipFrameTimes(mailed[preClip]);
        std::vector<double> after = clipFrameTimes(mailed[postClip]);
        // front() and back() below are undefined on an empty list.
        ASSERT_FALSE(before.empty() || after.empty());
        EXPECT_LT(before.front(), raised) << "the clip reaches back before the alarm";
        // Together the two margins let the last frame be up to 0.7 s older than the alarm.
        EXPECT_GE(before.back() + 0.2, raised - 0.5) << "the pre-alarm part ends with the alarm's group of pictures";
        // Strictly later, so a frame that ended one part and also began the other would fail here.
        EXPECT_GT(after.front(), before.back()) << "the after part follows on";
        EXPECT_GT(after.back(), raised + 0.5) << "and reaches past the alarm";
    }

    // The peers are declared before the device and are therefore destroyed after it, so the
    // servers outlive the programs that use them.
    SmtpPeer smtpPeer{25};
    FtpPeer ftpPeer{FtpServerKind::Vsftpd};
    std::unique_ptr<DeviceUnderTest> device;
    // Views into the device's shared memory, null until SetUp fills them; the programs go on
    // writing there while the test reads.
    tag_Alarm_SnapShot_Buffer* slots = nullptr;
    tag_Alarm_Video_Buffer* video = nullptr;
    char* store = nullptr;
    tag_SnapShot_Ring* ring = nullptr;
};

TEST_F(AlarmRoad, InputOneBringsPicturesAndClipsTwice)
{
    // Both alarms run on the same device without a restart, so the second also shows that the
    // slots and blocks of the first can be used again.
    alarmArrives("snapshot", 0);
    // The second alarm under another name, so that the FTP server's files stay apart.
    ASSERT_TRUE(device->commit({{"alarmbasic", "enablecustword", "1"}, {"alarmbasic", "customerword", "gate"}}));
    // The count is read before the second alarm is raised, so only its own mails are searched.
    alarmArrives("gate", smtpPeer.messageCount());
}

} // namespace
