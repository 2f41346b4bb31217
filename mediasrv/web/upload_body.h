#pragma once
// Request bodies the forms read themselves (uploads): what the kit buffered for
// the request first, then the connection in reads of up to 4096 bytes, each
// after waiting for it to be readable in 1 s steps, until the declared length
// has arrived. The web server serves nothing else meanwhile, so a client that
// sends nothing for kUploadMaxSilentSteps steps is given up.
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

// Hands each piece of the body, in order, to sink (false stops the upload).
UploadOutcome receiveUploadBody(webs_t wp, size_t length, const std::function<bool(const char*, size_t)>& sink);
