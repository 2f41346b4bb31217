/*
 * Re-runs a benchmark in fresh namespaces, takes medians and fetches replies over loopback HTTP.
 * The re-run hinges on an environment mark: the first pass sets it and becomes unshare, the second
 * finds it and carries on. Whatever main did before that call happens twice.
 */
#include "bench_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {
constexpr char kNamespaceMark[] = "NUVRA_BENCH_IN_NAMESPACE";
}

bool enterOwnNamespaces(char** argv, Namespaces namespaces)
{
    // The test kit finds the device programs and tools/ through these.
    const std::string build = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    // Overwrite is 0, so a value already in the environment wins, in either pass.
    setenv("NUVRA_BUILD_DIR", build.c_str(), 0);
    setenv("NUVRA_SOURCE_DIR", NUVRA_SOURCE_DIR, 0);
    if (std::getenv(kNamespaceMark) != nullptr)
        return true;
    // The new process inherits the mark; without it the program would re-execute itself without
    // end.
    setenv(kNamespaceMark, "1", 1);
    std::vector<const char*> args = {"unshare"};
    // Without root, the other namespaces need a user namespace, which -r adds.
    if (geteuid() != 0)
        args.push_back("-r");
    args.push_back("-i");
    if (namespaces == Namespaces::IpcAndNetwork)
        args.push_back("-n");
    std::string self = fs::canonical("/proc/self/exe").string(); // unshare's own would differ
    args.push_back(self.c_str());
    for (char** a = argv + 1; *a != nullptr; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char* const*>(args.data()));
    std::fprintf(stderr, "%s: unshare: %s\n", program_invocation_short_name, std::strerror(errno));
    return false;
}

double median(std::vector<double> samples)
{
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    // An even count gives the upper middle value: {1, 2, 3, 4} takes index 2, so 3.
    return samples[samples.size() / 2];
}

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
        // A turn waits up to 50 ms or takes up to 4096 bytes: 200 silent turns make 10 s. The
        // server's close ends the reply sooner.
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

} // namespace bench
