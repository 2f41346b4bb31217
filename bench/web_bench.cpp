// Web server benchmark: getparam requests per second answered by the device's
// web server (ctlhub and mediasrv of the build tree, access control off as
// shipped), and beside it the same reply as a static file served by nginx with
// one connection per request like the device, both loaded by wrk in
// alternating runs. Prints the median of each. Runs in an IPC
// and network namespace of its own (loopback only) and a device root of its own.
#include "bench_support.h"
#include "store_loader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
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
std::string capture(const std::vector<std::string>& argv)
{
    int out[2];
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        bench::execProgram(argv);
    }
    close(out[1]);
    std::string text;
    auto deadline = Clock::now() + 60s;
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

// One GET on a fresh connection; the whole reply, head included.
std::string httpGet(int port, const std::string& path)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (int i = 0; i < 200; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            reply.append(buf, size_t(n));
        }
    }
    close(fd);
    return reply;
}

std::string bodyOf(const std::string& reply)
{
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? "" : reply.substr(p + 4);
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string nginxConfig(const std::string& dir)
{
    return "daemon off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
           "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n  keepalive_timeout 0;\n"
           "  client_body_temp_path " + dir + "/tmp;\n  proxy_temp_path " + dir + "/tmp;\n"
           "  fastcgi_temp_path " + dir + "/tmp;\n  uwsgi_temp_path " + dir + "/tmp;\n"
           "  scgi_temp_path " + dir + "/tmp;\n  default_type text/html;\n"
           "  server {\n    listen 127.0.0.1:" + std::to_string(kStaticPort) + ";\n    root " + dir +
           "/www;\n  }\n}\n";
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

    fs::path build = bench::buildDir();
    std::string root = bench::makeDeviceRoot("web-bench");
    if (root.empty())
        return 1;
    // nginx's worker runs as an unprivileged user: it must reach the static files.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char* d : {"/userdisk", "/inilog", "/var/log", "/var/run", "/tmp", "/dev", "/static/www", "/static/tmp"})
        fs::create_directories(root + d);
    std::string ini;
    {
        std::ifstream in(build / "cfgstore/sys_config.ini");
        ini.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t port = ini.find("\nhttpport=");
    if (port != std::string::npos)
        ini.replace(port, ini.find('\n', port + 1) - port, "\nhttpport=" + std::to_string(kDevicePort));
    writeFile(root + "/userdisk/sys_config.ini", ini);
    fs::copy_file(build / "cfgstore/cfgcore.so", root + "/userdisk/cfgcore.so");
    capture({(build / "ctlhub/bootconfig/boardimage").string(), root});
    capture({(build / "driver/vcodecimage").string(), root + "/userdisk/vcodec.bin"});

    std::string userdisk = root + "/userdisk";
    // mediasrv captures from the codec chip, so the simulated chip comes first.
    pid_t chip = bench::startProgram({(build / "driver/vcodecd").string()}, userdisk, root + "/var/log/vcodecd.log");
    bench::waitUntil([&] { return fs::exists(root + "/dev/vcodec"); }, 5s);
    pid_t hub = bench::startProgram({(build / "ctlhub/ctlhub").string()}, userdisk, root + "/var/log/ctlhub.log");
    pid_t media = -1, nginx = -1;
    int status = 1;
    void* handle = bench::openStoreOnceDeviceUp(10s);
    char* loaded = handle != nullptr ? store::getConfigValue("additional", "systemloadsuccess", 0, nullptr) : nullptr;
    if (loaded != nullptr) {
        media = bench::startProgram({(build / "mediasrv/mediasrv").string()}, userdisk, root + "/var/log/mediasrv.log");
        bench::waitUntil([&] { return loaded[0] == '1'; }, 10s);
    }
    std::string body = bodyOf(httpGet(kDevicePort, kQuery));
    if (body.find("system_hostname=") == std::string::npos) {
        std::fprintf(stderr, "web_bench: the device did not answer getparam (logs in %s/var/log)\n", root.c_str());
    } else {
        writeFile(root + "/static/www" + kStaticPage, body);
        writeFile(root + "/static/nginx.conf", nginxConfig(root + "/static"));
        nginx = bench::startProgram({kNginx, "-c", root + "/static/nginx.conf", "-p", root + "/static/"},
                                    root + "/static");
        bool served = bench::waitUntil([] { return bodyOf(httpGet(kStaticPort, kStaticPage)).size() > 0; }, 10s);
        std::vector<double> device, files;
        for (int i = 0; served && i < kRuns; ++i) {
            device.push_back(wrkRun(kDevicePort, kQuery));
            files.push_back(wrkRun(kStaticPort, kStaticPage));
        }
        bool ok = served && std::all_of(device.begin(), device.end(), [](double r) { return r > 0; }) &&
                  std::all_of(files.begin(), files.end(), [](double r) { return r > 0; });
        if (ok) {
            std::printf("getparam.cgi (3 values), device web server: median %.0f requests/s\n", bench::median(device));
            std::printf("the same reply as a static file, nginx:      median %.0f requests/s\n", bench::median(files));
            std::printf("(%d alternating wrk runs of %s each, %s connections, one worker each; both servers end\n"
                        " the connection after each reply, as the device does)\n",
                        kRuns, kRunSeconds, kConnections);
            status = 0;
        } else {
            std::fprintf(stderr, "web_bench: a run failed\n");
        }
    }

    bench::stopProgram(nginx, 3s);
    bench::stopProgram(media, 3s);
    if (handle != nullptr)
        bench::closeStore(handle);
    bench::stopProgram(hub, 3s);
    bench::stopProgram(chip, 3s);
    if (status == 0)
        fs::remove_all(root);
    return status;
}
