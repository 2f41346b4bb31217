// The capture path end to end: vcodecd, ctlhub and mediasrv from the build tree
// in a device root prepared like a PC run's. A ring reader writes what it gets
// to files that ffprobe must decode; committed changes of the picture size and
// of the codec type reach the chip through ctlhub and show in what the reader
// gets within a second.
#include "bounded_waits.h"
#include "test_processes.h"

#include "device_root.h"
#include "store_loader.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

using testsupport::eventually;

// The template's value of section/key replaced in an INI text.
void setIni(std::string& ini, const std::string& section, const std::string& key, const std::string& value)
{
    size_t at = ini.find("[" + section + "]\n");
    ASSERT_NE(at, std::string::npos) << section;
    size_t line = ini.find("\n" + key + "=", at);
    ASSERT_NE(line, std::string::npos) << key;
    size_t end = ini.find('\n', line + 1);
    ini.replace(line + 1, end - line - 1, key + "=" + value);
}

struct Probe {
    std::string codec;
    int width = 0, height = 0, frames = 0;
};

// ffprobe's view of a file of the given format; codec empty when it cannot read it.
Probe probe(const std::string& file, const std::string& format)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!format.empty())
        argv.insert(argv.end(), {"-f", format});
    argv.insert(argv.end(), {"-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
                             file});
    ProgramResult r = runProgramCapture(argv, 30000);
    Probe p;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto value = line.substr(line.find('=') + 1);
        if (line.rfind("codec_name=", 0) == 0)
            p.codec = value;
        else if (line.rfind("width=", 0) == 0)
            p.width = std::atoi(value.c_str());
        else if (line.rfind("height=", 0) == 0)
            p.height = std::atoi(value.c_str());
        else if (line.rfind("nb_read_frames=", 0) == 0)
            p.frames = std::atoi(value.c_str());
    }
    return p;
}

// A ring reader running in the background; its per-frame lines are noted
// with the time they arrived.
class LiveReader {
public:
    struct Frame {
        Clock::time_point at;
        std::string stream, size;
    };

    explicit LiveReader(const std::string& output)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::string program = buildDir() + "/mediasrv/capture/ringreader";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            execl(program.c_str(), program.c_str(), "--seconds", "60", "--verbose", output.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        thread_ = std::thread([this] { collect(); });
    }
    ~LiveReader() { stop(); }

    // SIGINT; the reader's exit status.
    int stop()
    {
        if (pid_ <= 0)
            return status_;
        kill(pid_, SIGINT);
        status_ = waitProgram(pid_, 10000);
        pid_ = -1;
        thread_.join();
        close(fd_);
        return status_;
    }

    // The first frame after `since` of that stream (and size, when given).
    bool firstFrame(Clock::time_point since, const std::string& stream, const std::string& size, Frame* out)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Frame& f : frames_)
            if (f.at >= since && f.stream == stream && (size.empty() || f.size == size)) {
                *out = f;
                return true;
            }
        return false;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    void collect()
    {
        std::string pending;
        char chunk[4096];
        for (;;) {
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return;
            pending.append(chunk, size_t(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                std::string line = pending.substr(0, end);
                Frame f{Clock::now(), field(line, "stream="), field(line, "size=")};
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(f);
            }
        }
    }
    static std::string field(const std::string& line, const std::string& name)
    {
        size_t at = line.find(" " + name);
        if (at == std::string::npos)
            return "";
        at += name.size() + 1;
        return line.substr(at, line.find(' ', at) - at);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

class CaptureDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        runProgramCapture({"ipcrm", "-a"});
        ProgramResult prepared =
            runProgramCapture({"/bin/bash", sourceDir() + "/tools/prepare-device-root", buildDir(), root_.path()});
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        ASSERT_TRUE(root_.exists("/userdisk/vcodec.bin"));
        std::string ini = root_.readFile("/userdisk/sys_config.ini");
        setIni(ini, "video", "maxframe", "5");  // 29.97 frames a second
        setIni(ini, "video", "size", "1");
        setIni(ini, "video", "codectype", kMpeg4);
        root_.writeFile("/userdisk/sys_config.ini", ini);
        ASSERT_EQ(chdir(root_.file("/userdisk").c_str()), 0);
    }

    void TearDown() override
    {
        if (store_ != nullptr) {
            store::endConfigShareMemory();
            closeDLL(store_);
        }
        for (pid_t* pid : {&mediasrv_, &ctlhub_, &vcodecd_}) {
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                waitProgram(*pid, 10000);
            }
        }
        runProgramCapture({"ipcrm", "-a"});
        ASSERT_EQ(chdir("/"), 0);
    }

    std::string log(const std::string& name) { return root_.readFile("/var/log/" + name + ".log"); }

    pid_t start(const std::string& program)
    {
        std::string name = program.substr(program.rfind('/') + 1);
        return startProgram({buildDir() + "/" + program}, root_.file("/var/log/" + name + ".log"));
    }

    // ctlhub, with the store bound here as a writer.
    void startHub()
    {
        ctlhub_ = start("ctlhub/ctlhub");
        ASSERT_TRUE(eventually([&] { return log("ctlhub").find("device up") != std::string::npos; }, seconds(30)))
            << log("ctlhub");
        store_ = openDLL("/userdisk/cfgcore.so");
        ASSERT_NE(store_, nullptr);
        processSuccess_ = store::getConfigValue("additional", "processsuccess", 0, nullptr);
        ASSERT_NE(processSuccess_, nullptr);
    }

    // One transaction; false when it was refused.
    bool commit(const char* section, const char* key, const char* value)
    {
        if (!eventually([] { return store::lockConfigSetting() == 0; }, seconds(10)))
            return false;
        if (store::setConfigValue(section, key, value, 0) != 1) {
            store::resetConfigLock();
            return false;
        }
        std::memcpy(processSuccess_, "0", 2);
        return store::startProcess() == 1;
    }
    bool applied(milliseconds timeout)
    {
        return eventually([&] { return __atomic_load_n(&processSuccess_[0], __ATOMIC_ACQUIRE) == '1'; }, timeout);
    }
    std::string liveValue(const char* section, const char* key)
    {
        const char* v = store::getConfigValue(section, key, 0, nullptr);
        return v ? v : "<missing>";
    }

    static constexpr const char* kMpeg4 = "1,[1,1,(1,1)]";
    static constexpr const char* kMjpeg = "1,[1,1,(1,2)]";

    TempDeviceRoot root_;
    pid_t vcodecd_ = -1, ctlhub_ = -1, mediasrv_ = -1;
    void* store_ = nullptr;
    char* processSuccess_ = nullptr;
};

TEST_F(CaptureDevice, ReaderGetsDecodableVideoAndCommittedChangesReachItWithinASecond)
{
    vcodecd_ = startVcodecd(root_.file("/var/log/vcodecd.log"));
    ASSERT_GT(vcodecd_, 0);
    startHub();
    ASSERT_FALSE(HasFatalFailure());
    mediasrv_ = start("mediasrv/mediasrv");
    // As the boot script does: ctlhub knows the streaming server by its pid file.
    root_.writeFile("/var/run/mediasrv.pid", std::to_string(mediasrv_) + "\n");
    ASSERT_TRUE(eventually([&] { return liveValue("additional", "systemloadsuccess") == "1"; }, seconds(15)))
        << log("mediasrv");

    // A reader of the running device: MPEG-4 at 720x480 that ffprobe decodes.
    const std::string first = root_.file("/tmp/first.m4v");
    ProgramResult read = runProgramCapture(
        {buildDir() + "/mediasrv/capture/ringreader", "--frames", "45", "--seconds", "20", first}, 30000);
    ASSERT_EQ(read.status, 0) << read.err;
    Probe p = probe(first, "m4v");
    EXPECT_EQ(p.codec, "mpeg4");
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.height, 480);
    EXPECT_GE(p.frames, 40);
    EXPECT_EQ(liveValue("additional", "isencodestart"), "1") << "frames flow";

    const std::string output = root_.file("/tmp/live.m4v");
    LiveReader reader(output);
    ASSERT_TRUE(eventually([&] { return reader.count() >= 10; }, seconds(10)));
    LiveReader::Frame frame;

    // Size 3: the encoder restarts at 360x240.
    auto committed = Clock::now();
    ASSERT_TRUE(commit("video", "size", "3"));
    ASSERT_TRUE(applied(seconds(5))) << log("ctlhub");
    ASSERT_TRUE(eventually([&] { return reader.firstFrame(committed, "E0", "360x240", &frame); }, seconds(5)));
    EXPECT_LT(frame.at - committed, seconds(1));

    // MPEG-4 to MJPEG and back: processsuccess turns '1' once the streaming
    // side has had its say, and the other codec follows within a second.
    struct Switch {
        const char* codecType;
        const char* stream;
        const char* file;
        const char* format;
        const char* codec;
    } switches[] = {
        {kMjpeg, "D0", ".1", "mjpeg", "mjpeg"},
        {kMpeg4, "E0", ".2", "m4v", "mpeg4"},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.codecType);
        committed = Clock::now();
        ASSERT_TRUE(commit("video", "codectype", s.codecType));
        ASSERT_TRUE(applied(seconds(10))) << log("ctlhub");
        auto done = Clock::now();
        EXPECT_EQ(liveValue("video", "codectype"), s.codecType);
        ASSERT_TRUE(eventually([&] { return reader.firstFrame(committed, s.stream, "360x240", &frame); }, seconds(5)));
        EXPECT_LT(frame.at - done, seconds(1));
        // Enough of the new stream for ffprobe.
        auto firstAt = frame.at;
        ASSERT_TRUE(eventually([&] { return reader.firstFrame(firstAt + seconds(1), s.stream, "", &frame); }, seconds(5)));
    }
    EXPECT_EQ(reader.stop(), 0);

    // One file per stream, each decodable.
    for (const Switch& s : switches) {
        Probe q = probe(output + s.file, s.format);
        EXPECT_EQ(q.codec, s.codec) << s.file;
        EXPECT_EQ(q.width, 360) << s.file;
        EXPECT_EQ(q.height, 240) << s.file;
        EXPECT_GE(q.frames, 20) << s.file;
    }
    EXPECT_EQ(std::string(processSuccess_), "1");
    EXPECT_EQ(waitpid(mediasrv_, nullptr, WNOHANG), 0) << "mediasrv ended";
}

// A start-up step that fails ends mediasrv with a non-zero status.
TEST_F(CaptureDevice, MediaServerWithoutTheCodecDeviceExitsNonZero)
{
    startHub();
    ASSERT_FALSE(HasFatalFailure());
    mediasrv_ = start("mediasrv/mediasrv");
    EXPECT_EQ(waitProgram(mediasrv_, 10000), 1);
    mediasrv_ = -1;
    EXPECT_NE(log("mediasrv").find("ChannelSession Initial Error..---------2"), std::string::npos) << log("mediasrv");
    EXPECT_NE(liveValue("additional", "systemloadsuccess"), "1");
}

} // namespace
