// Web server benchmark: getparam requests per second answered by the device's
// web server (ctlhub and mediasrv of the build tree, access control off as
// shipped), and beside it the same reply as a static file served by nginx with
// one connection per request like the device, both loaded by wrk in
// alternating runs. Prints the median of each. Runs in an IPC
// and network namespace of its own (loopback only) and a device root of its own.
#include "bench_support.h"
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kDevicePort = 18480;
constexpr int kStaticPort = 18481;
constexpr char kQuery[] = "/kivo-cgi/getparam.cgi?system_hostname&video_size&network_ipaddress";
constexpr char kStaticPage[] = "/getparam.txt";
constexpr int kRuns = 5;
constexpr char kRunSeconds[] = "3s";
constexpr char kConnections[] = "8";
constexpr char kWrk[] = "/usr/bin/wrk";
constexpr char kNginx[] = "/usr/sbin/nginx";

// Runs a program to its end (at most 60 s) and returns its standard output.
std::string capture(const std::vector<std::string>& argv) { return testsupport::runChild(argv, 60s).out; }

std::string nginxConfig(const std::string& dir)
{
    return "daemon off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
        "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n  keepalive_timeout 0;\n"
        "  client_body_temp_path " +
        dir + "/tmp;\n  proxy_temp_path " + dir +
        "/tmp;\n"
        "  fastcgi_temp_path " +
        dir + "/tmp;\n  uwsgi_temp_path " + dir +
        "/tmp;\n"
        "  scgi_temp_path " +
        dir +
        "/tmp;\n  default_type text/html;\n"
        "  server {\n    listen 127.0.0.1:" +
        std::to_string(kStaticPort) + ";\n    root " + dir + "/www;\n  }\n}\n";
}

// Requests per second of one wrk run, or a negative value when wrk reported
// none or saw other answers than 200.
double wrkRun(int port, const std::string& path)
{
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string out = capture({kWrk, "-t1", std::string("-c") + kConnections, std::string("-d") + kRunSeconds, url});
    size_t rate = out.find("Requests/sec:");
    if (out.find("Non-2xx") != std::string::npos || rate == std::string::npos) {
        std::fprintf(stderr, "web_bench: wrk on %s:\n%s\n", url.c_str(), out.c_str());
        return -1;
    }
    return std::strtod(out.c_str() + rate + std::strlen("Requests/sec:"), nullptr);
}

} // namespace

int main(int, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::IpcAndNetwork))
        return 1;
    capture({"/bin/ip", "link", "set", "lo", "up"});
    if (!fs::exists(kWrk) || !fs::exists(kNginx)) {
        std::fprintf(stderr, "web_bench: needs %s and %s (Debian packages wrk, nginx)\n", kWrk, kNginx);
        return 1;
    }

    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kDevicePort)}});
    const std::string root = device.root.path();
    // nginx's worker runs as an unprivileged user: it must reach the static files.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(root + "/static/tmp");
    // mediasrv captures from the codec chip, so the simulated chip comes first.
    bool up = device.start({"vcodecd", "ctlhub", "mediasrv"});
    std::string body = up ? bench::bodyOf(bench::httpGet(kDevicePort, kQuery)) : "";
    testsupport::ChildProcess nginx;
    int status = 1;
    if (body.find("system_hostname=") == std::string::npos) {
        std::fprintf(stderr, "web_bench: the device did not answer getparam: %s\n%s", device.failure().c_str(),
                     device.log("mediasrv").c_str());
    } else {
        device.root.writeFile("/static/www" + std::string(kStaticPage), body);
        device.root.writeFile("/static/nginx.conf", nginxConfig(root + "/static"));
        testsupport::ChildOptions inStatic;
        inStatic.workDir = root + "/static";
        inStatic.logFile = "/dev/null";
        nginx.start({kNginx, "-c", root + "/static/nginx.conf", "-p", root + "/static/"}, inStatic);
        bool served = testsupport::eventually(
            [] { return bench::bodyOf(bench::httpGet(kStaticPort, kStaticPage)).size() > 0; }, 10s);
        std::vector<double> deviceRates, fileRates;
        for (int i = 0; served && i < kRuns; ++i) {
            deviceRates.push_back(wrkRun(kDevicePort, kQuery));
            fileRates.push_back(wrkRun(kStaticPort, kStaticPage));
        }
        bool ok = served && std::all_of(deviceRates.begin(), deviceRates.end(), [](double r) { return r > 0; }) &&
            std::all_of(fileRates.begin(), fileRates.end(), [](double r) { return r > 0; });
        if (ok) {
            std::printf("getparam.cgi (3 values), device web server: median %.0f requests/s\n",
                        bench::median(deviceRates));
            std::printf("the same reply as a static file, nginx:      median %.0f requests/s\n",
                        bench::median(fileRates));
            std::printf("(%d alternating wrk runs of %s each, %s connections, one worker each; both servers end\n"
                        " the connection after each reply, as the device does)\n",
                        kRuns, kRunSeconds, kConnections);
            status = 0;
        } else {
            std::fprintf(stderr, "web_bench: a run failed\n");
        }
    }
    return status;
}
