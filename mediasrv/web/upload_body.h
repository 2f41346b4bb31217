#pragma once
// Request bodies the forms read themselves (uploads): what the kit buffered for
// the request first, then the connection in reads of up to 4096 bytes, each
// after waiting for it to be readable in 1 s steps, until the declared length
// has arrived. A client that sends nothing for kUploadMaxSilentSteps steps is
// given up: it would hold the web server or an upload thread for ever.
#include "webs.h"

#include <cstddef>
#include <functional>

constexpr int kUploadMaxSilentSteps = 30;

enum class UploadOutcome {
    Complete,
    SelectError,   // waiting on the connection failed
    Disconnected,  // the client closed or the connection broke before the end
    Silent,        // nothing came for kUploadMaxSilentSteps steps
    SinkFailed,    // the sink refused a piece
};

// Gets each piece of the body in order; false stops the upload.
using UploadSink = std::function<bool(const char* piece, size_t size)>;

// The whole body of the request, on the web server's thread.
UploadOutcome receiveUploadBody(webs_t wp, size_t length, const UploadSink& sink);
// The remaining bytes from the connection alone (any thread, once the
// buffered bytes are taken).
UploadOutcome receiveFromConnection(int sock, size_t remaining, const UploadSink& sink);
