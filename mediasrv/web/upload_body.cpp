#include "upload_body.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr size_t kReadPiece = 4096;
constexpr int kWaitStepMs = 1000;

} // namespace

UploadOutcome receiveFromConnection(int sock, size_t remaining, const UploadSink& sink) {
    char piece[kReadPiece];
    int silent = 0;
    while (remaining > 0) {
        pollfd p{sock, POLLIN, 0};
        int ready = poll(&p, 1, kWaitStepMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (p.revents & POLLNVAL)) return UploadOutcome::SelectError;
        if (ready == 0) {
            if (++silent >= kUploadMaxSilentSteps) return UploadOutcome::Silent;
            continue;
        }
        ssize_t n = recv(sock, piece, std::min(sizeof(piece), remaining), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return UploadOutcome::Disconnected;
        silent = 0;
        if (!sink(piece, static_cast<size_t>(n))) return UploadOutcome::SinkFailed;
        remaining -= static_cast<size_t>(n);
    }
    return UploadOutcome::Complete;
}

UploadOutcome receiveUploadBody(webs_t wp, size_t length, const UploadSink& sink) {
    char piece[kReadPiece];
    size_t received = 0;
    while (received < length) {
        size_t n = websReadBuffered(wp, piece, std::min(sizeof(piece), length - received));
        if (n == 0) break;
        if (!sink(piece, n)) return UploadOutcome::SinkFailed;
        received += n;
    }
    // websGetSocket also sends a "100 Continue" the client may wait for.
    return received < length ? receiveFromConnection(websGetSocket(wp), length - received, sink)
                             : UploadOutcome::Complete;
}
