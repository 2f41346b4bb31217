// vcodecd: the codec driver and the simulated chip in one process, serving
// the device's open/ioctl/read/write calls on a Unix socket at /dev/vcodec
// under the device root. Every program shares the one chip, as on the board.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device_root.h"
#include "sim_chip.h"
#include "userspace_driver.h"
#include "vcodec_abi.h"
#include "vcodecd_protocol.h"

namespace {

constexpr size_t kMaxClients = 64;
// A read never needs more room than the largest stored frame.
constexpr size_t kReadCap = 0x20000;
// The decoder's output (the device's loudspeaker) is recorded here, up to a
// bound, for whoever wants to hear what the device played.
constexpr char kSpeakerFile[] = "/var/log/speaker.ulaw";
constexpr long kMaxSpeakerBytes = 8L << 20;

int stopPipe[2] = {-1, -1};

void onSignal(int)
{
    char c = 1;
    ssize_t ignored = ::write(stopPipe[1], &c, 1);
    (void)ignored;
}

bool sendReply(int fd, long result, const void* payload, size_t size)
{
    vcodecd::Reply reply{int32_t(result), uint32_t(size)};
    return vcodecd::sendAll(fd, &reply, sizeof reply) && (size == 0 || vcodecd::sendAll(fd, payload, size));
}

// True once the client has hung up: a blocked call then gives up.
bool clientGone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

class Server {
public:
    explicit Server(UserSpaceDriver& driver) : driver_(driver) {}

    // One client's calls, one at a time, until it hangs up or sends something
    // that is not a call.
    void serve(int fd)
    {
        UserSpaceDriver::CancelScope cancel([fd] { return clientGone(fd); });
        std::vector<uint8_t> buffer;
        for (;;) {
            vcodecd::Request r{};
            if (!vcodecd::receiveAll(fd, &r, sizeof r) || r.length > vcodecd::kMaxPayload)
                return;
            bool ok = false;
            switch (r.op) {
            case vcodecd::kIoctl:
                ok = ioctl(fd, r, buffer);
                break;
            case vcodecd::kRead:
                ok = r.length == 0 && read(fd, r, buffer);
                break;
            case vcodecd::kWrite:
                buffer.resize(r.length);
                ok = vcodecd::receiveAll(fd, buffer.data(), r.length) &&
                     sendReply(fd, driver_.write(buffer.data(), r.length), nullptr, 0);
                break;
            default:
                break;
            }
            if (!ok)
                return;
        }
    }

private:
    bool ioctl(int fd, const vcodecd::Request& r, std::vector<uint8_t>& buffer)
    {
        unsigned in = 0, out = 0;
        vc_request_arg_sizes(r.code, &in, &out);
        if (r.length != in)
            return false;
        if (in == 0 && out == 0)
            return sendReply(fd, driver_.ioctl(r.code, static_cast<unsigned long>(r.value)), nullptr, 0);
        buffer.assign(std::max(in, out), 0);
        if (in && !vcodecd::receiveAll(fd, buffer.data(), in))
            return false;
        long result = driver_.ioctl(r.code, reinterpret_cast<unsigned long>(buffer.data()));
        return sendReply(fd, result, buffer.data(), result == 0 ? out : 0);
    }

    bool read(int fd, const vcodecd::Request& r, std::vector<uint8_t>& buffer)
    {
        size_t count = size_t(std::min<uint64_t>(r.value, kReadCap));
        buffer.resize(count);
        size_t copied = 0;
        long result = driver_.read(buffer.data(), count, &copied);
        return sendReply(fd, result, buffer.data(), copied);
    }

    UserSpaceDriver& driver_;
};

// Binds the socket, replacing a stale one; refuses to run twice or to
// replace anything that is not a socket.
int listenAt(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "vcodecd: socket path too long: %s\n", path.c_str());
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "vcodecd: %s exists and is not a socket\n", path.c_str());
            return -1;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (live) {
            std::fprintf(stderr, "vcodecd: already serving %s\n", path.c_str());
            return -1;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t previous = ::umask(0077);
    bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "vcodecd: cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

struct Client {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
};

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string path = devicePath("/dev/vcodec");
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return 1;
    int listener = listenAt(path);
    if (listener < 0)
        return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    SimChip chip;
    FILE* speaker = std::fopen(devicePath(kSpeakerFile).c_str(), "wbe");
    if (speaker != nullptr)
        chip.setDecodedAudioSink([speaker](const uint8_t* data, size_t size) {
            if (std::ftell(speaker) + long(size) <= kMaxSpeakerBytes) {
                std::fwrite(data, 1, size, speaker);
                std::fflush(speaker);
            }
        });
    UserSpaceDriver driver(chip);
    Server server(driver);
    std::list<Client> clients;
    std::printf("vcodecd: serving %s\n", path.c_str());

    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->done) {
                it->thread.join();
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (clients.size() >= kMaxClients) {
            ::close(fd);
            continue;
        }
        clients.emplace_back();
        Client& c = clients.back();
        c.fd = fd;
        c.thread = std::thread([&server, &c] {
            server.serve(c.fd);
            ::shutdown(c.fd, SHUT_RDWR);
            c.done = true;
        });
    }

    std::printf("vcodecd: stopping\n");
    driver.shutdown();
    for (auto& c : clients)
        ::shutdown(c.fd, SHUT_RDWR);
    for (auto& c : clients) {
        c.thread.join();
        ::close(c.fd);
    }
    ::close(listener);
    ::unlink(path.c_str());
    chip.setDecodedAudioSink({});
    if (speaker != nullptr)
        std::fclose(speaker);
    return 0;
}
