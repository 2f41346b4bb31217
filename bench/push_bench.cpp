// HTTP MJPEG push benchmark: the device's mediasrv (vcodecd, ctlhub and
// mediasrv of the build tree, MJPEG 720x480 at 29.97 pictures a second) serving
// mjpeg.cgi to 1 and 10 viewers: mediasrv's CPU per viewer, and per viewer the
// bytes received and pictures received a second, as medians of one-second
// windows. Beside it, the peer from the same run: ffmpeg relaying the
// device's own push stream as an mpjpeg HTTP server (one viewer: ffmpeg's
// server takes one client).
#include "bench_support.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

constexpr int kDevicePort = 8080;
constexpr int kPeerPort = 8090;
constexpr int kWindows = 7;

// CPU seconds a process has used so far (user and system).
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(end + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // Fields 14 and 15 of the line; here counted from field 3.
    if (fields.size() < 13)
        return 0;
    return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// True once a socket listens on the port (read from /proc: a test connection
// would be the one client ffmpeg's server takes).
bool listeningFor(int port)
{
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    std::ifstream in("/proc/net/tcp");
    for (std::string line; std::getline(in, line);)
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

// One viewer of a multipart JPEG stream: counts the bytes and the pictures
// (JPEG start markers after a part head) it receives.
class Viewer {
public:
    Viewer(int port, const std::string& path)
    {
        fd_ = connectFrom("127.0.0.1", "127.0.0.1", uint16_t(port));
        std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (fd_ >= 0)
            send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        thread_ = std::thread([this] { run(); });
    }
    ~Viewer()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    long bytes() const { return bytes_; }
    long pictures() const { return pictures_; }

private:
    void run()
    {
        static const std::string kStart = "\r\n\r\n\xFF\xD8";
        std::vector<char> buffer(1 << 16);
        std::string tail;
        while (!stop_ && fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            bytes_ += n;
            std::string seen = tail + std::string(buffer.data(), size_t(n));
            for (size_t at = seen.find(kStart); at != std::string::npos; at = seen.find(kStart, at + 1))
                ++pictures_;
            tail = seen.substr(seen.size() >= kStart.size() - 1 ? seen.size() - (kStart.size() - 1) : 0);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> bytes_{0}, pictures_{0};
    std::thread thread_;
};

struct Figures {
    double cpuPercentPerViewer, bytesPerSecond, picturesPerSecond;
};

// Medians over one-second windows, per viewer; server is the process that serves them.
Figures measure(pid_t server, int port, const std::string& path, int viewers)
{
    std::vector<std::unique_ptr<Viewer>> all;
    for (int i = 0; i < viewers; ++i)
        all.emplace_back(new Viewer(port, path));
    std::this_thread::sleep_for(seconds(2)); // every viewer past its first picture
    std::vector<double> cpu, rate, pictures;
    for (int w = 0; w < kWindows; ++w) {
        long bytes0 = 0, pictures0 = 0;
        for (auto& v : all)
            bytes0 += v->bytes(), pictures0 += v->pictures();
        double cpu0 = cpuSeconds(server);
        auto start = steady_clock::now();
        std::this_thread::sleep_for(seconds(1));
        double wall = duration<double>(steady_clock::now() - start).count();
        long bytes1 = 0, pictures1 = 0;
        for (auto& v : all)
            bytes1 += v->bytes(), pictures1 += v->pictures();
        cpu.push_back(100.0 * (cpuSeconds(server) - cpu0) / wall / viewers);
        rate.push_back(double(bytes1 - bytes0) / wall / viewers);
        pictures.push_back(double(pictures1 - pictures0) / wall / viewers);
    }
    return {bench::median(cpu), bench::median(rate), bench::median(pictures)};
}

void print(const char* who, int viewers, const Figures& f)
{
    std::printf(
        "%-32s %2d viewer%s  CPU %5.2f %% of a core per viewer  %8.0f bytes/s and %5.2f pictures/s per viewer\n", who,
        viewers, viewers == 1 ? " " : "s", f.cpuPercentPerViewer, f.bytesPerSecond, f.picturesPerSecond);
}

bool pushAnswers(int port, const std::string& path)
{
    int fd = connectFrom("127.0.0.1", "127.0.0.1", uint16_t(port));
    if (fd < 0)
        return false;
    std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char buf[64] = {};
    bool answered = poll(&p, 1, 2000) > 0 && recv(fd, buf, sizeof buf - 1, 0) > 0;
    close(fd);
    return answered;
}

} // namespace

int main(int, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::IpcAndNetwork))
        return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::runChild({"/usr/sbin/ip", "link", "set", "lo", "up"}, seconds(5));

    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kDevicePort)},
                                         {"video", "codectype", "1,[1,1,(1,2)]"},
                                         {"video", "maxframe", "5"}, // 29.97 pictures a second
                                         {"video", "size", "1"}});
    const std::string path = "/kivo-cgi/mjpeg.cgi";
    if (!device.start({"vcodecd", "ctlhub", "mediasrv"})) {
        std::fprintf(stderr, "push_bench: the device did not come up: %s\n", device.failure().c_str());
        return 1;
    }
    auto deadline = steady_clock::now() + seconds(20);
    while (!pushAnswers(kDevicePort, path) && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(100));
    if (steady_clock::now() >= deadline) {
        std::fprintf(stderr, "push_bench: the device did not serve %s\n", path.c_str());
        return 1;
    }
    std::printf("MJPEG push, 720 x 480 at 29.97 pictures a second (medians of %d one-second windows)\n", kWindows);
    for (int viewers : {1, 10})
        print("device mediasrv", viewers, measure(device.pid("mediasrv"), kDevicePort, path, viewers));

    testsupport::ChildOptions options;
    options.logFile = device.root.file("/var/log/ffmpeg-peer.log");
    testsupport::ChildProcess peer({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "mpjpeg", "-i",
                                    "http://127.0.0.1:" + std::to_string(kDevicePort) + path, "-c", "copy", "-f",
                                    "mpjpeg", "-listen", "1",
                                    "http://127.0.0.1:" + std::to_string(kPeerPort) + "/live.mjpg"},
                                   options);
    deadline = steady_clock::now() + seconds(10);
    while (!listeningFor(kPeerPort) && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    if (listeningFor(kPeerPort))
        print("peer: ffmpeg relaying it", 1, measure(peer.pid(), kPeerPort, "/live.mjpg", 1));
    else
        std::printf("peer: ffmpeg did not listen: %s\n", device.root.readFile("/var/log/ffmpeg-peer.log").c_str());
    return 0;
}
