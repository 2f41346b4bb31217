// Soak run, outside CI: the whole device (every program of tools/boot-order
// but snmpcfg, which needs the host's snmpd) under 10 UDP and 10 interleaved
// TCP RTSP viewers (ffmpeg, copying to nowhere) that join, play 10-40 s and
// leave again, plus a getparam request every 200 ms. Each minute it prints
// the resident memory (kB) and open descriptors of every device program
// (minute 0: idle, before the viewers start); at the end the first sample
// under load (minute 1), the last and the largest of each, and how the
// viewers and requests fared. The device's 10 unicast viewer sessions are fewer than
// the 20 viewers, so joins refused while all are taken are expected and
// counted. Exits 1 when a program died or the device did not start. Runs in an
// IPC and network namespace of its own (loopback only).
//   nice -n 10 build/bench/soak_bench [--minutes N]   (default 60)
#include "bench_support.h"
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRtspPort = 8554;
constexpr int kHttpPort = 8080;
constexpr int kViewersPerTransport = 10;
constexpr int kMinPlaySeconds = 10, kMaxPlaySeconds = 40;
constexpr auto kGetparamEvery = 200ms;
constexpr char kQuery[] = "/kivo-cgi/getparam.cgi?system_hostname&video_size&network_ipaddress";
const std::vector<std::string> kPrograms = {"vcodecd",  "ctlhub",    "mediasrv",   "alarmsend", "clipsend", "timedsend",
                                            "snapsend", "procguard", "httpnotify", "trapsend",  "diwatch",  "osdstamp"};

struct Sample {
    long rssKb = -1, privateKb = -1;
    int descriptors = -1;
};

Sample sampleOf(pid_t pid)
{
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("RssAnon:", 0) == 0)
            s.privateKb = std::strtol(line.c_str() + 8, nullptr, 10);
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        s.descriptors = 0;
        while (dirent* e = readdir(d))
            s.descriptors += e->d_name[0] != '.';
        closedir(d);
    }
    return s;
}

struct Tally {
    std::atomic<int> played{0}, refused{0};
};

// One viewer: joins, plays a random while, leaves, waits a little, again.
void viewer(bool tcp, int seed, const std::atomic<bool>& stop, Tally& tally)
{
    std::mt19937 random{unsigned(seed)};
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream";
    while (!stop) {
        const int seconds = std::uniform_int_distribution<int>(kMinPlaySeconds, kMaxPlaySeconds)(random);
        testsupport::ChildOptions options;
        options.logFile = "/dev/null";
        testsupport::ChildProcess ffmpeg({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-timeout", "10000000",
                                          "-rtsp_transport", tcp ? "tcp" : "udp", "-i", url, "-t",
                                          std::to_string(seconds), "-c", "copy", "-f", "null", "-"},
                                         options);
        const int status = ffmpeg.wait(std::chrono::seconds(seconds + 30));
        (status == 0 ? tally.played : tally.refused)++;
        for (int pause = std::uniform_int_distribution<int>(1, 5)(random); pause > 0 && !stop; --pause)
            std::this_thread::sleep_for(1s);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::IpcAndNetwork))
        return 1;
    const int minutes = argc > 2 && std::strcmp(argv[1], "--minutes") == 0 ? std::atoi(argv[2]) : 60;
    testsupport::runChild({"/bin/ip", "link", "set", "lo", "up", "multicast", "on"}, 10s);
    testsupport::DeviceUnderTest device({{"rtsp", "rtspport", std::to_string(kRtspPort)},
                                         {"http", "httpport", std::to_string(kHttpPort)},
                                         {"video", "maxframe", "1"}}); // 30 pictures a second
    if (!device.start(kPrograms) || !device.waitLive("additional", "isencodestart", "1", 15s)) {
        std::fprintf(stderr, "soak_bench: the device did not start: %s\n", device.failure().c_str());
        return 1;
    }

    std::atomic<bool> stop{false};
    Tally udp, tcp;
    std::atomic<int> answered{0}, unanswered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kViewersPerTransport; ++i) {
        threads.emplace_back(viewer, false, i, std::cref(stop), std::ref(udp));
        threads.emplace_back(viewer, true, 100 + i, std::cref(stop), std::ref(tcp));
    }
    threads.emplace_back([&] {
        while (!stop) {
            const auto next = Clock::now() + kGetparamEvery;
            bool ok = bench::bodyOf(bench::httpGet(kHttpPort, kQuery)).find("system_hostname=") != std::string::npos;
            (ok ? answered : unanswered)++;
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<std::vector<Sample>> samples(kPrograms.size());
    std::printf("%d minutes; each minute: resident memory kB / its private part / open descriptors\n%-6s", minutes,
                "min");
    for (const std::string& name : kPrograms)
        std::printf(" %21s", name.c_str());
    std::printf("\n");
    bool died = false;
    const auto start = Clock::now();
    for (int minute = 0; minute <= minutes; ++minute) {
        std::this_thread::sleep_until(start + std::chrono::minutes(minute));
        std::printf("%-6d", minute);
        for (size_t p = 0; p < kPrograms.size(); ++p) {
            Sample s = device.running(kPrograms[p]) ? sampleOf(device.pid(kPrograms[p])) : Sample{};
            died |= s.rssKb < 0;
            samples[p].push_back(s);
            std::printf(" %7ld /%6ld /%3d", s.rssKb, s.privateKb, s.descriptors);
        }
        std::printf("   viewers played %d refused %d, getparam %d/%d\n", udp.played + tcp.played,
                    udp.refused + tcp.refused, answered.load(), answered + unanswered);
        std::fflush(stdout);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();

    std::printf("\n%-12s %12s %8s %8s %14s %8s %8s %9s %5s %5s   (first: minute 1, under load)\n", "program",
                "RSS kB first", "last", "max", "private first", "last", "max", "fds first", "last", "max");
    for (size_t p = 0; p < kPrograms.size(); ++p) {
        const auto& s = samples[p];
        const Sample& first = s[std::min<size_t>(1, s.size() - 1)];
        Sample most;
        for (const Sample& x : s) {
            most.rssKb = std::max(most.rssKb, x.rssKb);
            most.privateKb = std::max(most.privateKb, x.privateKb);
            most.descriptors = std::max(most.descriptors, x.descriptors);
        }
        std::printf("%-12s %12ld %8ld %8ld %14ld %8ld %8ld %9d %5d %5d\n", kPrograms[p].c_str(), first.rssKb,
                    s.back().rssKb, most.rssKb, first.privateKb, s.back().privateKb, most.privateKb, first.descriptors,
                    s.back().descriptors, most.descriptors);
    }
    std::printf("viewer runs: UDP %d played, %d refused or cut; TCP %d played, %d refused or cut\n", udp.played.load(),
                udp.refused.load(), tcp.played.load(), tcp.refused.load());
    std::printf("getparam: %d answered, %d not\n", answered.load(), unanswered.load());
    for (size_t p = 0; p < kPrograms.size(); ++p) {
        if (std::any_of(samples[p].begin(), samples[p].end(), [](const Sample& x) { return x.rssKb < 0; })) {
            const std::string log = device.log(kPrograms[p]);
            std::printf("%s was not running at a sample; the end of its log:\n%s\n", kPrograms[p].c_str(),
                        log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
        }
    }
    return died ? 1 : 0;
}
