#pragma once
// Request bodies the forms read themselves (uploads): what the kit buffered for
// the request first, then the connection in reads of up to 4096 bytes, each
// after waiting for it to be readable in 1 s steps, until the declared length
// has arrived. A client that sends nothing for kUploadMaxSilentSteps steps, or
// that has not sent the whole body by the caller's deadline, is given up: it
// would hold an upload thread for ever.
#include "webs.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

constexpr int kUploadMaxSilentSteps = 30;

enum class UploadOutcome {
    Complete,
    SelectError,  // waiting on the connection failed
    Disconnected, // the client closed or the connection broke before the end
    Silent,       // nothing came for kUploadMaxSilentSteps steps
    TooSlow,      // the deadline passed before the end
    SinkFailed,   // the sink refused a piece
};

// Gets each piece of the body in order; false stops the upload.
using UploadSink = std::function<bool(const char* piece, size_t size)>;

// The body bytes the kit read with the request's head, at most length, taken
// from the kit (on the web server's thread).
std::string takeBufferedBody(webs_t wp, size_t length);
// The remaining bytes from the connection alone (any thread, once the
// buffered bytes are taken and websGetSocket has been asked on the server's
// thread: it sends the "100 Continue" a client may wait for).
UploadOutcome
receiveFromConnection(int sock, size_t remaining, const UploadSink& sink,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
