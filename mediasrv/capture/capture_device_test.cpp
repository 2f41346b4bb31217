// The capture path end to end: vcodecd, ctlhub and mediasrv from the build tree
// in a device root prepared like a PC run's. A ring reader writes what it gets
// to files that ffprobe must decode; committed changes of the picture size and
// of the codec type reach the chip through ctlhub and show in what the reader
// gets within a second of pictures.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

using testsupport::DeviceUnderTest;
using testsupport::eventually;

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
    argv.insert(argv.end(),
                {"-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", file});
    testsupport::ChildResult r = testsupport::runChild(argv, seconds(30));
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

    LiveReader(const std::string& output, const std::string& workDir)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        testsupport::ChildOptions options;
        options.workDir = workDir;
        options.outputFd = fds[1];
        reader_.start({buildDir() + "/mediasrv/capture/ringreader", "--seconds", "60", "--verbose", output}, options);
        close(fds[1]);
        fd_ = fds[0];
        thread_ = std::thread([this] { collect(); });
    }
    ~LiveReader() { stop(); }

    // SIGINT; the reader's exit status.
    int stop()
    {
        if (!thread_.joinable())
            return reader_.status();
        reader_.signal(SIGINT);
        int status = reader_.wait(seconds(10));
        thread_.join();
        close(fd_);
        return status;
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
    // Frames of any stream the reader got after `since` before the first of
    // that stream and size.
    size_t framesBefore(Clock::time_point since, const std::string& stream, const std::string& size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Frame& f : frames_) {
            if (f.at < since)
                continue;
            if (f.stream == stream && f.size == size)
                break;
            ++n;
        }
        return n;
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

    testsupport::ChildProcess reader_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

constexpr const char* kMpeg4 = "1,[1,1,(1,1)]";
constexpr const char* kMjpeg = "1,[1,1,(1,2)]";

class CaptureDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(device_.failure(), "");
        ASSERT_TRUE(device_.root.exists("/userdisk/vcodec.bin"));
    }

    std::string log(const std::string& name) { return device_.log(name); }
    bool commit(const char* section, const char* key, const char* value, milliseconds timeout)
    {
        return device_.commit({{section, key, value}}, timeout);
    }

    DeviceUnderTest device_{{{"video", "maxframe", "5"}, // 29.97 frames a second
                             {"video", "size", "1"},
                             {"video", "codectype", kMpeg4}}};
};

TEST_F(CaptureDevice, ReaderGetsDecodableVideoAndCommittedChangesReachItWithinASecond)
{
    ASSERT_TRUE(device_.start({"vcodecd", "ctlhub", "mediasrv"})) << device_.failure();
    const std::string userdisk = device_.root.file("/userdisk");

    // A reader of the running device: MPEG-4 at 720x480 that ffprobe decodes.
    const std::string first = device_.root.file("/tmp/first.m4v");
    testsupport::ChildOptions inUserdisk;
    inUserdisk.workDir = userdisk;
    testsupport::ChildResult read =
        testsupport::runChild({buildDir() + "/mediasrv/capture/ringreader", "--frames", "45", "--seconds", "20", first},
                              seconds(30), inUserdisk);
    ASSERT_EQ(read.status, 0) << read.err;
    Probe p = probe(first, "m4v");
    EXPECT_EQ(p.codec, "mpeg4");
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.height, 480);
    EXPECT_GE(p.frames, 40);
    EXPECT_EQ(device_.live("additional", "isencodestart"), "1") << "frames flow";

    const std::string output = device_.root.file("/tmp/live.m4v");
    LiveReader reader(output, userdisk);
    ASSERT_TRUE(eventually([&] { return reader.count() >= 10; }, seconds(10)));
    LiveReader::Frame frame;

    // Size 3: the encoder restarts at 360x240. Once a commit has returned, at
    // most a second of pictures of the old kind still comes: counted in
    // pictures, which a starved machine makes fewer of, not in seconds.
    constexpr size_t kSecondOfPictures = 30;
    ASSERT_TRUE(commit("video", "size", "3", seconds(5))) << device_.failure();
    auto done = Clock::now();
    ASSERT_TRUE(eventually([&] { return reader.firstFrame(done, "E0", "360x240", &frame); }, seconds(5)));
    EXPECT_LE(reader.framesBefore(done, "E0", "360x240"), kSecondOfPictures);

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
        ASSERT_TRUE(commit("video", "codectype", s.codecType, seconds(10))) << device_.failure();
        done = Clock::now();
        EXPECT_EQ(device_.live("video", "codectype"), s.codecType);
        ASSERT_TRUE(eventually([&] { return reader.firstFrame(done, s.stream, "360x240", &frame); }, seconds(5)));
        EXPECT_LE(reader.framesBefore(done, s.stream, "360x240"), kSecondOfPictures);
        // Enough of the new stream for ffprobe.
        auto firstAt = frame.at;
        ASSERT_TRUE(
            eventually([&] { return reader.firstFrame(firstAt + seconds(1), s.stream, "", &frame); }, seconds(5)));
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
    EXPECT_EQ(device_.live("additional", "processsuccess"), "1");
    EXPECT_TRUE(device_.running("mediasrv")) << "mediasrv ended";
}

// A start-up step that fails ends mediasrv with a non-zero status.
TEST_F(CaptureDevice, MediaServerWithoutTheCodecDeviceExitsNonZero)
{
    ASSERT_TRUE(device_.start({"ctlhub"})) << device_.failure();
    ASSERT_TRUE(device_.launch("mediasrv"));
    EXPECT_EQ(device_.waitExit("mediasrv", seconds(10)), 1);
    EXPECT_NE(log("mediasrv").find("ChannelSession Initial Error..---------2"), std::string::npos) << log("mediasrv");
    EXPECT_NE(device_.live("additional", "systemloadsuccess"), "1");
}

} // namespace
