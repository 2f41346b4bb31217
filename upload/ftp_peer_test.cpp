// The FTP client against real servers, vsftpd and pyftpdlib, in passive and
// active mode: stored files arrive byte for byte, a refused store fails, and
// an address named in a PASV reply is not followed.
#include "ftp.h"
#include "upload_fixtures.h"

#include "mail_ftp_peers.h"

#include <gtest/gtest.h>

namespace {

const char* kHost = "127.0.0.1";
// In passive runs the servers name this address (TEST-NET, no route in the
// test's namespace) in their PASV replies.
const char* kForeignPassiveAddress = "192.0.2.1";

struct Mode {
    FtpServerKind kind;
    bool passive;
};

class FtpAgainstRealServers : public testing::TestWithParam<Mode> {};

} // namespace

TEST_P(FtpAgainstRealServers, UploadsArriveIntactAndRefusalsFail)
{
    const Mode mode = GetParam();
    FtpPeer peer(mode.kind, mode.passive ? kForeignPassiveAddress : "");
    ASSERT_TRUE(peer.running()) << peer.log();

    BlockStoreFixture store;
    std::string clip = store.writeChain({100, 7, 4510, 8}, {2048, 2048, 999, 1}, 11);
    std::string jpeg;
    auto record = chipJpegRecord(2400, 12, &jpeg);

    ftp client;
    ASSERT_GT(client.DoOpen(kHost, peer.portText().c_str()), 0) << peer.log();
    ASSERT_EQ(client.DoLogin(peer.user(), peer.password()), 230) << peer.log();
    mode.passive ? client.DoPASVMode() : client.DoPORTMode();
    ASSERT_EQ(client.DoBinary(), 200);

    // The top folder is read-only.
    EXPECT_EQ(client.DoPutBlock(record.data(), "refused.jpg"), -1);
    EXPECT_FALSE(peer.hasFile("/", "refused.jpg"));

    ASSERT_EQ(client.DoCD(FtpPeer::kWritableFolder), 250);
    EXPECT_EQ(client.DoPutBlock(record.data(), "snapshot_tri.jpg"), 226) << peer.log();
    EXPECT_EQ(client.DoPutBlock(store.blocks(), store.entries(), 100, 8, "video_tri.pes"), 226) << peer.log();
    client.DoClose();

    EXPECT_EQ(peer.file(FtpPeer::kWritableFolder, "snapshot_tri.jpg"), jpeg);
    EXPECT_EQ(peer.file(FtpPeer::kWritableFolder, "video_tri.pes"), clip);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpAgainstRealServers,
                         testing::Values(Mode{FtpServerKind::Vsftpd, true}, Mode{FtpServerKind::Vsftpd, false},
                                         Mode{FtpServerKind::Pyftpdlib, true}, Mode{FtpServerKind::Pyftpdlib, false}),
                         [](const testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.kind == FtpServerKind::Vsftpd ? "vsftpd" : "pyftpdlib") +
                                 (info.param.passive ? "_passive" : "_active");
                         });
