#include "upload_body.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadPiece = 4096;
constexpr auto kWaitStep = std::chrono::milliseconds(1000);

// The next wait: one step, or what is left before the deadline.
int waitMs(Clock::time_point deadline)
{
    Clock::time_point now = Clock::now();
    if (deadline - now >= kWaitStep)
        return int(kWaitStep.count());
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
}

} // namespace

std::string takeBufferedBody(webs_t wp, size_t length)
{
    std::string early(std::min(websBufferedCount(wp), length), '\0');
    early.resize(websReadBuffered(wp, early.data(), early.size()));
    return early;
}

UploadOutcome receiveFromConnection(int sock, size_t remaining, const UploadSink& sink, Clock::time_point deadline)
{
    char piece[kReadPiece];
    int silent = 0;
    while (remaining > 0) {
        if (Clock::now() >= deadline)
            return UploadOutcome::TooSlow;
        pollfd p{sock, POLLIN, 0};
        int ready = poll(&p, 1, waitMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (p.revents & POLLNVAL))
            return UploadOutcome::SelectError;
        if (ready == 0) {
            if (++silent >= kUploadMaxSilentSteps)
                return UploadOutcome::Silent;
            continue;
        }
        ssize_t n = recv(sock, piece, std::min(sizeof(piece), remaining), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return UploadOutcome::Disconnected;
        silent = 0;
        if (!sink(piece, static_cast<size_t>(n)))
            return UploadOutcome::SinkFailed;
        remaining -= static_cast<size_t>(n);
    }
    return UploadOutcome::Complete;
}
