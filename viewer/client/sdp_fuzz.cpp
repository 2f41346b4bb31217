// What a server sends the stream client before any media: a stream's SDP
// description, taken apart into a media session and its subsessions, and a
// 401 reply's header lines, whose challenge the client answers.
#include "authenticator.h"
#include "media_session.h"
#include "rtsp_client.h"
#include "task_loop.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr size_t kMaxInput = CRtspClient::kResponseBufferSize; // a reply, head and body

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static CTaskLoop loop;
    static CUsageEnvironment env(loop);
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMediaSession::CreateNew(env, text.c_str());

    Authenticator authenticator;
    CRtspClient::HandleAuthFailure(401, CRtspClient::SplitLines(text), &authenticator);
    return 0;
}
