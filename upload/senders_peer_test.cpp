// The sender objects against real servers: aiosmtpd on port 25 and vsftpd and
// pyftpdlib, inside the test's namespace. Requests are posted by the event
// engine's own posting code; the pictures stand where the snapshot collector
// puts them. Each case checks what arrived, the system log lines and that the
// job's word was handed back.
#include "send_ftp.h"
#include "send_mail.h"
#include "upload_fixtures.h"

#include "mail_ftp_peers.h"
#include "request_posting.h"
#include "sysv_ipc.h"
#include "system_log.h"
#include "temp_device_root.h"
#include "bounded_waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// The settings a sender reads, as live values.
class Settings {
public:
    // StoreLookup is a plain function pointer and cannot carry an object, so lookup finds the
    // running test's settings here.
    static Settings* current;
    void set(const std::string& section, const std::string& key, const std::string& value)
    {
        auto& buffer = values_[section + "/" + key];
        // Values sit in a fixed 128-byte buffer inside a map node, and map nodes do not move when
        // other keys are added, so a pointer a sender has bound stays good.
        buffer.assign(128, '\0');
        value.copy(buffer.data(), 127);
    }
    static char* lookup(const char* section, const char* key)
    {
        auto it = current->values_.find(std::string(section) + "/" + key);
        return it == current->values_.end() ? nullptr : it->second.data();
    }

private:
    std::map<std::string, std::vector<char>> values_;
};
Settings* Settings::current = nullptr;

// The system log's records, in order.
std::vector<std::string> systemLog(const TempDeviceRoot& root)
{
    std::vector<std::string> records;
    std::ifstream file(root.file(kSysLogPath), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // A missing or short file counts as an empty log, which the test without servers relies on.
    if (bytes.size() < size_t(kSysLogHeaderSize))
        return records;
    // The record count is stored high byte first: bytes 0, 0, 1, 2 give 258.
    uint32_t count = uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16 |
        uint32_t(uint8_t(bytes[2])) << 8 | uint8_t(bytes[3]);
    // Stops at the count or at the last whole record in the file, whichever comes first; c_str()
    // cuts each record at its first zero byte.
    for (uint32_t i = 0; i < count && kSysLogHeaderSize + (i + 1) * kSysLogRecordSize <= bytes.size(); ++i)
        records.push_back(bytes.substr(kSysLogHeaderSize + i * kSysLogRecordSize, kSysLogRecordSize).c_str());
    return records;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

// Gives each test its own device root, settings, semaphores and zeroed snapshot slots, and the
// steps the mail and FTP tests share: posting a trigger with pictures and starting a sender on it.
class Senders : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::current = &settings;
        // The system log's lock, as ctlhub creates it.
        logSemId = CreateSem(ipc::kSysLogSemKey, 1);
        ASSERT_GE(logSemId, 0);
        // A value of 1 means free, so the first process to take the lock passes.
        SetSemVal(logSemId, 0, 1);
        semId = CreateSem(ipc::kAlarmSnapshotSemKey, alarm_snapshot::kSlots);
        ASSERT_GE(semId, 0);
        for (int k = 0; k < alarm_snapshot::kSlots; ++k)
            SetSemVal(semId, k, 1);
        // Slots start zeroed, so the first posted request is expected in slot 0.
        std::memset(static_cast<void*>(slots.get()), 0, sizeof(tag_Alarm_SnapShot_Buffer) * alarm_snapshot::kSlots);
        areas.snapshots = slots.get();
        areas.snapshotSemId = semId;
        // Plain names by default: no date and no custom word, which gives "snapshot_pre_DI1.jpg".
        settings.set("alarmbasic", "attachdate", "0");
        settings.set("alarmbasic", "enablecustword", "0");
        settings.set("alarmbasic", "customerword", "");
    }
    void TearDown() override
    {
        // System V semaphores outlive the process, so they must be removed by hand.
        RemoveSem(semId);
        RemoveSem(logSemId);
    }

    // A trigger request with a pre-alarm picture, and the pictures the collector took.
    tag_Alarm_SnapShot_Buffer& postTriggerWithPictures(uint32_t destinations)
    {
        alarm_requests::SnapshotRequest request;
        request.destinations = destinations;
        request.preAlarm = true;
        request.preAlarmTick = 100;
        request.eventName = "DI1";
        request.subject = "Camera Alarm: DI1";
        request.text = "DI1 triggered";
        // EXPECT, not ASSERT, because this method returns a value and gtest's fatal checks need a
        // void function.
        EXPECT_TRUE(alarm_requests::postSnapshot(areas, request));
        tag_Alarm_SnapShot_Buffer& slot = slots[0];
        for (int image : {alarm_snapshot::kPreAlarmImage, alarm_snapshot::kTriggerImage}) {
            // The first argument is 200 for image 0 and 237 for image 1, so the two pictures
            // differ and a swapped attachment fails the comparison; jpeg[image] keeps the bytes
            // expected at the server.
            std::vector<uint8_t> record = chipJpegRecord(uint16_t(200 + image * 37), 95, &jpeg[image], uint8_t(image));
            std::memcpy(slot.images[image].picture, record.data(), record.size());
            slot.images[image].valid = 1;
        }
        slot.progress[alarm_snapshot::kTriggerPart] = 1;
        return slot;
    }

    // Hands over a job in the order a sender needs. Kind and phase come first because StartSend
    // picks the names from them, setTick comes before setStartTick because it would otherwise
    // reset firstImage to 1, and StartSend0 comes last because it lets the worker thread run.
    template <typename Sender>
    void startJob(Sender& sender, tag_Alarm_SnapShot_Buffer& slot)
    {
        sender.kind = upload::kKindAlarmImages;
        sender.phase = upload::kPhaseTrigger;
        sender.setTick(0, 500, timeval{1173089704, 0});
        sender.addSnapShotContent(&slot);
        sender.setStartTick(100, timeval{1173089702, 0});
        sender.StartSend(slot.eventName);
        sender.StartSend0();
    }

    TempDeviceRoot root;
    Settings settings;
    int semId = -1;
    int logSemId = -1;
    std::unique_ptr<tag_Alarm_SnapShot_Buffer[]> slots{new tag_Alarm_SnapShot_Buffer[alarm_snapshot::kSlots]};
    alarm_requests::AlarmAreas areas;
    std::string jpeg[2];
};

// Server 1 has an address where nothing listens, so the whole mail must go through server 2 and
// the slot's word must be handed back. Both the failed connection and the delivered pictures are
// checked.
TEST_F(Senders, MailFallsBackToServerTwoWhenServerOneIsClosed)
{
    SmtpPeer peer(25);
    ASSERT_TRUE(peer.running()) << peer.log();
    settings.set("smtp", "serverip01", "127.0.0.2"); // nothing listens there
    settings.set("smtp", "serverip02", "127.0.0.1");
    settings.set("smtp", "mailto01", "ops@example.org");
    // Login data and sender address are set for server 2; server 1 fails before they would be
    // needed.
    settings.set("smtp", "username02", SmtpPeer::kUser);
    settings.set("smtp", "password02", SmtpPeer::kPassword);
    settings.set("smtp", "returnemail02", "camera@example.org");
    tag_Alarm_SnapShot_Buffer& slot = postTriggerWithPictures(alarm_snapshot::kByMail);
    // Checks that posting really set the mail word; otherwise the later wait for 0 would end at
    // once.
    ASSERT_EQ(slot.pending[0].mail, 1);

    SendMail sender(Settings::lookup);
    sender.Initial();
    sender.setSubject(slot.subject);
    startJob(sender, slot);
    ASSERT_TRUE(testsupport::eventually([&] { return slot.pending[0].mail == 0; }, 60s));
    EXPECT_EQ(sender.done, 1);

    ASSERT_EQ(peer.messageCount(), 1);
    EXPECT_EQ(peer.login(1), SmtpPeer::kUser);
    EXPECT_EQ(peer.attachment(1, "snapshot_pre_DI1.jpg"), jpeg[0]);
    EXPECT_EQ(peer.attachment(1, "snapshot_tri_DI1.jpg"), jpeg[1]);
    std::string session = peer.sessionBytes(1);
    // The sender adds " [Trigger]" to the slot's subject.
    EXPECT_NE(session.find("Subject: Camera Alarm: DI1 [Trigger]\r\n"), std::string::npos);
    EXPECT_LT(session.find("snapshot_pre_DI1.jpg"), session.find("snapshot_tri_DI1.jpg")) << "pre-alarm picture first";
    std::string log = joined(systemLog(root));
    EXPECT_NE(log.find("SMTP: Connect to Server 127.0.0.2:25 Error"), std::string::npos) << log;
    EXPECT_EQ(log.find(SmtpPeer::kPassword), std::string::npos);
}

// Server 1 runs but refuses the password, so the fallback is tested at the login step and not at
// the connection.
TEST_F(Senders, FtpFallsBackToServerTwoAfterARefusedLogin)
{
    FtpPeer first(FtpServerKind::Pyftpdlib);
    FtpPeer second(FtpServerKind::Vsftpd);
    ASSERT_TRUE(first.running()) << first.log();
    ASSERT_TRUE(second.running()) << second.log();
    settings.set("ftp", "serverip01", "127.0.0.1");
    settings.set("ftp", "port01", first.portText());
    settings.set("ftp", "username01", first.user());
    settings.set("ftp", "password01", "wrong-Secret-1");
    settings.set("ftp", "folder01", FtpPeer::kWritableFolder);
    settings.set("ftp", "serverip02", "127.0.0.1");
    settings.set("ftp", "port02", second.portText());
    settings.set("ftp", "username02", second.user());
    settings.set("ftp", "folder02", FtpPeer::kWritableFolder);
    settings.set("ftp", "pasvmode02", "1");
    settings.set("alarmbasic", "enablecustword", "1");
    settings.set("alarmbasic", "customerword", "../gate 1"); // never leaves the folder
    tag_Alarm_SnapShot_Buffer& slot = postTriggerWithPictures(alarm_snapshot::kByFtp);

    SendFTP sender(Settings::lookup);
    sender.Initial();
    startJob(sender, slot);
    ASSERT_TRUE(testsupport::eventually([&] { return slot.pending[0].ftp == 0; }, 90s));

    // The custom word "../gate 1" is followed by "_pre_DI1.jpg"; the slash and the space each
    // become "_".
    EXPECT_EQ(second.file(FtpPeer::kWritableFolder, ".._gate_1_pre_DI1.jpg"), jpeg[0]);
    EXPECT_EQ(second.file(FtpPeer::kWritableFolder, ".._gate_1_tri_DI1.jpg"), jpeg[1]);
    EXPECT_FALSE(first.hasFile(FtpPeer::kWritableFolder, ".._gate_1_tri_DI1.jpg"));
    std::vector<std::string> log = systemLog(root);
    std::string all = joined(log);
    EXPECT_NE(all.find("FTP: Login Error...."), std::string::npos) << all;
    EXPECT_NE(all.find("FTP: Send Alarm Image [.._gate_1_pre_DI1.jpg] success"), std::string::npos) << all;
    EXPECT_NE(all.find("FTP: Send Alarm Image [.._gate_1_tri_DI1.jpg] success"), std::string::npos) << all;
    EXPECT_EQ(all.find("wrong-Secret-1"), std::string::npos) << "no password in the log";
}

// Clips: the chain is stored whole and its counts lowered; a broken chain
// ends the job with a log line and still hands the element back.
struct ClipCase {
    const char* name;
    bool breakChain;
};

class ClipSenders : public Senders, public ::testing::WithParamInterface<ClipCase> {};

// Runs once with a whole chain and once with a looping one. In both cases the job must end with
// sendByFtp back at 0; what differs is whether a file arrives.
TEST_P(ClipSenders, ClipIsStoredOrRefusedAndTheElementHandedBack)
{
    FtpPeer server(FtpServerKind::Vsftpd);
    ASSERT_TRUE(server.running()) << server.log();
    settings.set("ftp", "serverip01", "127.0.0.1");
    settings.set("ftp", "port01", server.portText());
    settings.set("ftp", "username01", server.user());
    settings.set("ftp", "folder01", FtpPeer::kWritableFolder);

    BlockStoreFixture store;
    // Three blocks out of number order, 7 to 3 to 90, holding 2048 + 2048 + 1000 = 5096 bytes, so
    // following the links and reading in index order give different files.
    std::string clip = store.writeChain({7, 3, 90}, {2048, 2048, 1000}, 5);
    // Two holders per block: one release must leave 1, and a double release would show as 0.
    for (int n : {7, 3, 90})
        store.entries()[n].refCount = 2;
    if (GetParam().breakChain)
        store.entries()[3].nextBlock = 7; // a loop that never reaches the last block
    tag_Alarm_Video_Buffer request{};
    alarm_requests::AlarmAreas videoAreas;
    videoAreas.video = &request;
    alarm_requests::VideoRequest posted;
    posted.destinations = alarm_snapshot::kByFtp;
    posted.preAlarmBytes = 4096;
    ASSERT_TRUE(alarm_requests::postVideoRequest(videoAreas, posted));
    tag_Alarm_Video_Buffer_Element& element = request.elements[0];
    element.firstBlock = 7; // as the pre-alarm store marks it
    element.lastBlock = 90;

    SendFTP sender(Settings::lookup);
    sender.Initial();
    sender.kind = upload::kKindClip;
    sender.phase = upload::kPhaseTrigger;
    sender.setTick(0, 0, timeval{});
    sender.addVideoContent(&element, store.blocks(), store.entries());
    sender.StartSend(nullptr);
    sender.StartSend0();
    ASSERT_TRUE(testsupport::eventually([&] { return element.sendByFtp == 0; }, 60s));

    std::string log = joined(systemLog(root));
    if (GetParam().breakChain) {
        EXPECT_FALSE(server.hasFile(FtpPeer::kWritableFolder, "video_tri.pes"));
        EXPECT_NE(log.find("FTP: Video clip blocks 7 to 90 do not form a chain"), std::string::npos) << log;
    } else {
        EXPECT_EQ(server.file(FtpPeer::kWritableFolder, "video_tri.pes"), clip);
        EXPECT_NE(log.find("FTP: Send Video [video_tri.pes] success"), std::string::npos) << log;
        // ReleaseMaterial lowers the counts before it clears sendByFtp, so they can be read right
        // after the wait.
        for (int n : {7, 3, 90})
            EXPECT_EQ(store.entries()[n].refCount, 1) << "block " << n;
    }
}

// The case name becomes the end of the test name, so a failure shows "whole" or "loop".
INSTANTIATE_TEST_SUITE_P(Cases, ClipSenders, ::testing::Values(ClipCase{"whole", false}, ClipCase{"loop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Senders, WithoutServersTheJobEndsAtOnceWithoutALogLine)
{
    tag_Alarm_SnapShot_Buffer& slot = postTriggerWithPictures(alarm_snapshot::kByMail | alarm_snapshot::kByFtp);
    SendMail mail(Settings::lookup);
    SendFTP ftp(Settings::lookup);
    mail.Initial();
    ftp.Initial();
    startJob(mail, slot);
    startJob(ftp, slot);
    // With no server address set there is nothing to connect to, so 5 seconds are enough where the
    // other tests allow 60 or more.
    ASSERT_TRUE(testsupport::eventually([&] { return slot.pending[0].mail == 0 && slot.pending[0].ftp == 0; }, 5s));
    EXPECT_TRUE(systemLog(root).empty());
}

} // namespace
