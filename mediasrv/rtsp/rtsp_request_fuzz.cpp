// An RTSP request as a connection delivers it: the header block, the request
// line and CSeq, Content-Length, Session and the Transport header of a SETUP.
#include "rtsp_request.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The session's request buffer holds at most this much.
    if (size > rtsp::kRequestBufferSize)
        size = rtsp::kRequestBufferSize;
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    size_t block = rtsp::headerBlockLength(text.data(), text.size());
    size_t length = block ? block : text.size();
    rtsp::RTSPRequest request;
    if (rtsp::parseRequestString(text.data(), length, request))
        rtsp::toLowerText(request.urlSuffix);
    rtsp::contentLength(text.data(), length);
    rtsp::sessionHeaderAllows(text.data(), length, 7);
    rtsp::parseTransportHeader(text.data(), length);
    return 0;
}
