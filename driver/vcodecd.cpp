// vcodecd: the codec driver and the simulated chip in one process, serving
// the device's open/ioctl/read/write calls on a Unix socket at /dev/vcodec
// under the device root. Every program shares the one chip, as on the board.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "device_root.h"
#include "sim_chip.h"
#include "userspace_driver.h"
#include "vcodecd_server.h"

namespace {

// Each connection costs a thread. One beyond the limit is accepted and closed at once, so its
// client sees end of stream instead of waiting in the backlog.
constexpr size_t kMaxClients = 64;
// The decoder's output (the device's loudspeaker) is recorded here, up to a
// bound, for whoever wants to hear what the device played.
constexpr char kSpeakerFile[] = "/var/log/speaker.ulaw";
constexpr long kMaxSpeakerBytes = 8L << 20;

// Carries a signal into the poll loop. The byte is never read, so the read end stays readable once
// a stop is requested.
int stopPipe[2] = {-1, -1};

void onSignal(int)
{
    char c = 1;
    ssize_t ignored = ::write(stopPipe[1], &c, 1);
    (void)ignored;
}

// Binds the socket, replacing a stale one; refuses to run twice or to
// replace anything that is not a socket.
int listenAt(const std::string& path)
{
    sockaddr_un address{};
    // The terminating zero must fit too, hence >= : a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "vcodecd: socket path too long: %s\n", path.c_str());
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path counts as something other than
    // a socket and is left alone.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "vcodecd: %s exists and is not a socket\n", path.c_str());
            return -1;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means another daemon is listening.
        bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (live) {
            std::fprintf(stderr, "vcodecd: already serving %s\n", path.c_str());
            return -1;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file under the umask, so 0077 leaves it to the owner alone. The
    // umask belongs to the whole process; it is changed before any client thread exists and
    // restored right after.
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

// Lives in a std::list because its thread keeps a reference to it, which must survive other
// clients coming and going. The main thread closes fd only after joining, so the number cannot be
// reused while still being served.
struct Client {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
};

} // namespace

// Accepts connections and gives each a thread running serveConnection on the one shared driver,
// until a signal arrives. The pipe must exist before the handlers are installed, since they write
// to it.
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
            // A block that would pass the bound is dropped whole: with 8388600 bytes written, 8
            // more still fit but 16 do not.
            if (std::ftell(speaker) + long(size) <= kMaxSpeakerBytes) {
                std::fwrite(data, 1, size, speaker);
                std::fflush(speaker);
            }
        });
    UserSpaceDriver driver(chip);
    std::list<Client> clients;
    std::printf("vcodecd: serving %s\n", path.c_str());

    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The one-second timeout lets finished clients be joined even when nobody connects. An
        // interrupted poll leaves revents at zero, so the loop simply comes round again.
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
        c.thread = std::thread([&driver, &c] {
            vcodecd::serveConnection(driver, c.fd);
            ::shutdown(c.fd, SHUT_RDWR);
            // Set last, as the main loop may then join this thread and erase the client.
            c.done = true;
        });
    }

    std::printf("vcodecd: stopping\n");
    driver.shutdown();
    // Wakes threads blocked receiving on their sockets, which the joins below would otherwise wait
    // for indefinitely.
    for (auto& c : clients)
        ::shutdown(c.fd, SHUT_RDWR);
    for (auto& c : clients) {
        c.thread.join();
        ::close(c.fd);
    }
    ::close(listener);
    ::unlink(path.c_str());
    // The sink holds the raw speaker pointer, so it is detached before the file is closed.
    chip.setDecodedAudioSink({});
    if (speaker != nullptr)
        std::fclose(speaker);
    return 0;
}
