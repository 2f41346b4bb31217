// Firmware upgrade through the device: packages built by fwpack are uploaded
// to the running device; after each the flash files and the FIS directory are
// what they must be, the reply shows the progress, and the device restarts
// through the watchdog tool. After the good package the device boots the new
// version.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "firmware_upload.h"
#include "text_search.h"
#include "web_test_client.h"

#include "fis_directory.h"
#include "image_crc.h"
#include "mtd_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;
using Upload = testsupport::FirmwareUpload;
using testsupport::kFirmwarePartHead;
using testsupport::kFirmwarePartTail;

constexpr int kHttpPort = 8080;
constexpr uint32_t MiB = 1024 * 1024;

// The i / 509 term breaks the 256-byte period that i * 13 alone would have. Data displaced by
// 65536 bytes then differs by 128 or 129 in each byte instead of looking correct, and the seed
// keeps the two images apart.
std::string pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 13 + size_t(seed) + i / 509) & 0xFF);
    return s;
}

// The version line is 12 bytes long, so the images are 300012 and 90012 bytes. The reply texts
// checked below contain these sizes, so they change together.
const std::string kRootfsData = "1.1.5 1.1.5\n" + pattern(300000, 1);
const std::string kUserdiskData = "1.1.5 1.1.5\n" + pattern(90000, 2);

// The length announced is that of the whole multipart body, framing included, not of the package
// alone.
std::string postWhole(const std::string& package)
{
    std::string body = kFirmwarePartHead + package + kFirmwarePartTail;
    Upload upload(body.size());
    upload.send(body);
    return upload.reply(120s);
}

class FirmwareUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        root().writeFile("/tmp/rootfs.img", kRootfsData);
        root().writeFile("/tmp/userdisk.img", kUserdiskData);
        boot();
    }

    TempDeviceRoot& root() { return device_.root; }

    // The boot loader's step, then the device's programs.
    void boot()
    {
        testsupport::ChildResult r =
            testsupport::runChild({buildDir() + "/platform/flash/flashboot", root().path()}, 30s);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(device_.start({"vcodecd", "ctlhub", "mediasrv"})) << device_.failure();
        // A started program is not yet a listening one; without this wait the first request could
        // find the port closed.
        ASSERT_TRUE(eventually([] { return webtest::listening(kHttpPort); }, 10s)) << device_.log("mediasrv");
    }

    // What the launcher does when the watchdog tool asks for a restart.
    void restartAfterWatchdog(size_t restartsBefore)
    {
        // The log keeps the entries of earlier restarts, so the caller passes the count taken
        // before its upload and the wait is for a higher one.
        ASSERT_TRUE(eventually([&] { return restarts() > restartsBefore; }, 30s)) << device_.log("mediasrv");
        for (const char* program : {"mediasrv", "ctlhub", "vcodecd"})
            device_.stop(program);
        // System V IPC objects outlive the processes that made them. They are removed after the
        // programs have stopped and before the next boot, which would otherwise find the old
        // state.
        testsupport::removeDeviceIpc();
        boot();
    }

    size_t restarts() { return testsupport::occurrences(device_.log("standins"), "/var/kivonet/haltdog"); }

    // fwpack's package for these arguments (after the output file).
    std::string fwpack(const std::vector<std::string>& args)
    {
        // Each call overwrites the same output file. The package is returned as bytes, so one
        // built earlier stays valid after the next call.
        std::vector<std::string> argv = {buildDir() + "/mediasrv/firmware/fwpack", "--version", "1.1.5",
                                         root().file("/tmp/fw.pkg")};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ChildResult r = testsupport::runChild(argv, 30s);
        EXPECT_EQ(r.status, 0) << r.err;
        return root().readFile("/tmp/fw.pkg");
    }

    // For each image: name, mtd number, size of its flash region and data file. The region of
    // 2097152 bytes is the 2 MiB that withImagesWritten() expects in the FIS entry.
    std::vector<std::string> goodImages()
    {
        return {"--image", "rootfs",   "2", "2097152", root().file("/tmp/rootfs.img"),
                "--image", "userdisk", "3", "2097152", root().file("/tmp/userdisk.img")};
    }

    std::map<int, std::string> flash()
    {
        std::map<int, std::string> partitions;
        // The bound is inclusive because the FIS directory's own partition belongs to the
        // snapshot: an upgrade changes it along with the images.
        for (int mtd = 0; mtd <= fis::kDirectoryMtd; ++mtd)
            partitions[mtd] = root().readFile("/dev/mtd" + std::to_string(mtd));
        return partitions;
    }

    DeviceUnderTest device_{{{"video", "maxframe", "1"}}};
};

// The flash after the good package: each image's data then erased bytes, its
// FIS entry with the image's region and checksum.
std::map<int, std::string> withImagesWritten(std::map<int, std::string> flash)
{
    for (auto [mtd, name, data] : {std::tuple{2, "rootfs", kRootfsData}, std::tuple{3, "userdisk", kUserdiskData}}) {
        // The whole partition is filled with erased bytes first and the data laid over its start,
        // so leftovers of a longer old image count as a difference.
        flash[mtd].assign(flash[mtd].size(), '\xFF');
        flash[mtd].replace(0, data.size(), data);
        auto* entries = reinterpret_cast<fis::Entry*>(flash[fis::kDirectoryMtd].data());
        fis::Entry& e = entries[fis::findEntry(entries, name)];
        e.size = 2 * MiB;
        // The checksum covers the full region, not just the data: for rootfs, 300012 data bytes
        // followed by 2097152 - 300012 = 1797140 erased ones. The other fields of the entry must
        // stay as they were.
        e.imageChecksum = imageCrcOfErased(imageCrc(0, data.data(), data.size()), 2 * MiB - data.size());
    }
    return flash;
}

TEST_F(FirmwareUpgrade, BadPackagesWriteNothingAndTheGoodOneBootsItsVersion)
{
    EXPECT_EQ(device_.live("system", "firmwareversion"), "1.0.1");

    // Refused before anything stops: the device keeps running, no restart.
    const std::pair<std::string, const char*> refused[] = {
        {"POST /kivo-cgi/uploadfirmwarefile.cgi HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
         "Content-Length: 9437185\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large"},
        {"POST /kivo-cgi/uploadfirmwarefile.cgi HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n\r\n",
         "HTTP/1.0 411"},
        {"POST /kivo-cgi/uploadfirmwarefile.cgi HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: 4\r\n\r\nabcd",
         "HTTP/1.0 415"},
    };
    // Each request passes the checks that come before the one it is meant for; 9437185 is one byte
    // over 9 MiB. A refusal also has to release the running flag, or the next request would get
    // 503 instead of its own status.
    for (const auto& [request, status] : refused) {
        std::string reply = webtest::rawExchange(kHttpPort, request);
        EXPECT_EQ(reply.substr(0, std::strlen(status)), status) << reply;
    }
    // The upload thread sets this value to 1 once it holds the configuration lock, so 0 shows that
    // no upgrade was begun.
    EXPECT_EQ(device_.live("additional", "firmwareupgrade"), "0");
    EXPECT_EQ(restarts(), 0u);

    struct Bad {
        const char* name;
        std::vector<std::string> fwpackArgs; // empty: the good package, sent cut short
        const char* error;
    };
    const std::vector<std::string> good = goodImages();
    // The order matters: options go before the images, while a bad image is appended behind the
    // two good ones. The package must then be rejected as a whole before its valid images are
    // written.
    auto with = [&good](std::vector<std::string> front, std::vector<std::string> images) {
        front.insert(front.end(), images.begin(), images.end());
        return front;
    };
    const Bad bad[] = {
        {"wrong magic", with({"--wrong-magic"}, good), "Firmware magiccode is not correct(1) !!\r\n"},
        {"wrong checksum", with({"--wrong-checksum"}, good), "Frimware checksum fails["},
        {"larger than its partition", with(good, {"--image", "kernel", "1", "4194304", root().file("/tmp/rootfs.img")}),
         "kernel does not fit"},
        {"unknown partition", with(good, {"--image", "bootrom", "0", "65536", root().file("/tmp/userdisk.img")}),
         "bootrom is not in the FIS directory"},
        {"upload cut short", {}, "Firmware File Upload Fail"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> before = flash();
        size_t restartsBefore = restarts();
        std::string reply;
        if (c.fwpackArgs.empty()) {
            std::string body = kFirmwarePartHead + fwpack(good) + kFirmwarePartTail;
            Upload upload(body.size());
            // Half the body is sent under the full length, then the sending side ends. The device
            // sees an early end of the upload and can still reply on the connection.
            upload.send(body.substr(0, body.size() / 2));
            upload.endBody();
            reply = upload.reply(120s);
        } else {
            reply = postWhole(fwpack(c.fwpackArgs));
        }
        EXPECT_NE(reply.find(c.error), std::string::npos) << reply;
        EXPECT_NE(reply.find("Firmware Update Error.....ReBoot.... \r\n"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("Erase MTD device"), std::string::npos) << reply;
        // A plain truth check, as EXPECT_EQ would print whole partitions on a mismatch.
        EXPECT_TRUE(flash() == before) << "flash changed";
        // These uploads got as far as stopping the streaming services, so the device restarts
        // after a failure too, and each case begins on a freshly booted one.
        restartAfterWatchdog(restartsBefore);
    }

    // The good package; a second upload while it runs is refused.
    std::map<int, std::string> before = flash();
    size_t restartsBefore = restarts();
    std::string body = kFirmwarePartHead + fwpack(good) + kFirmwarePartTail;
    Upload upload(body.size());
    ASSERT_TRUE(upload.connected());
    upload.send(body.substr(0, 1000));
    // The first upload must be the running one before the second is sent; otherwise the second
    // could get in first and the 503 would go to the wrong client.
    ASSERT_TRUE(device_.waitLive("additional", "firmwareupgrade", "1", 30s));
    std::string second = postWhole(fwpack(good));
    EXPECT_EQ(second.substr(0, 12), "HTTP/1.0 503") << second;
    upload.send(body.substr(1000));
    std::string reply = upload.reply(120s);
    for (const char* text :
         {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nFirmware File Upload Success....\r\n",
          "System Firmware Version Is  1.0.1 \r\n", "Extrac files from package...\r\n", "Version : 1.1.5\r\n",
          "Filename:rootfs mtd_no:2 version:1.1.5 fis size:2097152 data size: 300012", "Erase MTD device\r\n",
          "Upgrading rootfs (mtd2:300012)....\r\n", "Upgrading userdisk (mtd3:90012)....\r\n",
          "100%   done...\r\n\r\nUpdate FIS\r\n", "Firmware Update Success.....Reboot.... \r\n"})
        EXPECT_NE(reply.find(text), std::string::npos) << text << " in:\n" << reply;
    // Built from the snapshot taken before the upload, so partitions that the package does not
    // name must be unchanged as well.
    std::map<int, std::string> expected = withImagesWritten(before);
    std::map<int, std::string> after = flash();
    for (const auto& [mtd, bytes] : expected)
        EXPECT_TRUE(after[mtd] == bytes) << "mtd" << mtd << " differs";
    EXPECT_NE(root().readFile("/inilog/syslog.dat").find("SYS: Firmware Upgrade Success...."), std::string::npos);

    // The version can change only with a boot from the new flash contents, so the restart comes
    // before the last check.
    restartAfterWatchdog(restartsBefore);
    EXPECT_EQ(device_.live("system", "firmwareversion"), "1.1.5");
}

// The whole upload has a deadline (shortened here): a client that declares
// more than it sends and trickles a byte a second, never silent long enough to
// be dropped for silence, ends the upgrade as a refused package does.
class SlowFirmwareUpload : public FirmwareUpgrade {
protected:
    void SetUp() override
    {
        // Set before the base class boots the device, because mediasrv reads the variable from the
        // environment it inherits when started.
        setenv("NUVRA_FIRMWARE_UPLOAD_SECONDS", "5", 1);
        FirmwareUpgrade::SetUp();
    }
    void TearDown() override { unsetenv("NUVRA_FIRMWARE_UPLOAD_SECONDS"); }
};

TEST_F(SlowFirmwareUpload, TricklingUploadEndsAtTheDeadline)
{
    std::map<int, std::string> before = flash();
    size_t restartsBefore = restarts();
    std::string reply = testsupport::trickleFirmware(fwpack(goodImages()), 60);
    // This text belongs to the deadline alone; silence and a closed connection give "the upload
    // ended early". The limit counts from the start of receiving, so the wait for the upload
    // buffer does not use it up.
    EXPECT_NE(reply.find("Firmware File Upload Fail: the upload took too long....\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Firmware Update Error.....ReBoot.... \r\n"), std::string::npos) << reply;
    EXPECT_TRUE(flash() == before) << "flash changed";
    restartAfterWatchdog(restartsBefore);
}

} // namespace
