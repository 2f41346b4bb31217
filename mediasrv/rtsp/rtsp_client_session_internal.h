#pragma once
// The session's reply buffer, shared by the request and SETUP sources (session sources only).
#include "rtsp_client_session.h"
#include "rtsp_replies.h"

#include <cstddef>

struct RTSPClientSession::Reply {
    char text[rtsp::kReplyBufferSize];
    size_t length = 0;
    char date[64];
    Reply()
    {
        rtsp::dateHeader(date, sizeof date);
        text[0] = '\0';
    }
};
