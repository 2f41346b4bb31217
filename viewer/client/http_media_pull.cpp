/*
 * Pulls video or audio parts over HTTP on a worker thread and queues them in the stream manager.
 * Run connects, tries once more with credentials after a 401, then alternates between ReadBlock
 * for a part's header and ReadBody for its bytes. Both pass every read's result to Count, which
 * decides whether the pull goes on. CreateRenderer and SetCredentials belong before Resume,
 * because Run uses frame_ and authorization_ without a lock; the cookie lines are guarded by
 * cookieLock_.
 */
#include "http_media_pull.h"

#include "base64_text.h"
#include "stream_manager.h"
#include "text_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kUserAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)\r\n";
constexpr int kStopWaitSliceMs = 1000;

} // namespace

// A derived class must call Close in its own destructor, since the members its Run uses are
// already gone here. This call then finds no thread and returns.
CWorkerThread::~CWorkerThread() { Close(); }

bool CWorkerThread::Start()
{
    stop_.Reset();
    done_.Reset();
    prepared_ = true;
    return true;
}

bool CWorkerThread::Resume()
{
    // Needs Start first, and never replaces a thread that Close has not joined. running_ stays
    // true after Run returns, until Close.
    if (!prepared_ || thread_.joinable())
        return running_;
    running_ = true;
    thread_ = std::thread([this] {
        Run();
        done_.Set();
    });
    return running_;
}

int CWorkerThread::Stop()
{
    stop_.Set();
    // Setting stop_ does not interrupt a blocked read, so the wait can last for the socket's
    // time-out. Without a thread nothing would set done_, so there is no wait.
    if (thread_.joinable())
        while (!done_.Wait(kStopWaitSliceMs)) {
        }
    return 1;
}

int CWorkerThread::Close()
{
    if (!thread_.joinable())
        return 1;
    Stop();
    thread_.join();
    running_ = false;
    return 0;
}

int CTcpSocket::Connect(const char* address, int timeoutMs)
{
    in_addr dotted{};
    if (inet_pton(AF_INET, address, &dotted) != 1)
        return 0;
    socket_ = OpenSocket(SOCK_STREAM);
    if (socket_ == kNoSocket)
        return 0;
    SetIntOption(socket_, SOL_SOCKET, SO_RCVBUF, kReceiveBufferSize);
    if (!ConnectSocket(socket_, dotted.s_addr, htons(port_), timeoutMs)) {
        CloseSocket(socket_);
        // Keeps the destructor from closing the same handle again.
        socket_ = kNoSocket;
        return 0;
    }
    timeoutMs_ = timeoutMs;
    return 1;
}

int CTcpSocket::Send(const void* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // The time-out applies to each wait, so a long send that keeps progressing may take longer
        // in total.
        if (WaitSocket(socket_, true, timeoutMs_) != 1)
            return -1;
        long n = ::Send(socket_, static_cast<const char*>(data) + sent, length - sent);
        if (n <= 0) {
            std::fprintf(stderr, "sendto failed: %d\n", LastSocketError());
            return -1;
        }
        sent += size_t(n);
    }
    return 0;
}

long CTcpSocket::Receive(void* buffer, size_t size)
{
    int ready = WaitSocket(socket_, false, timeoutMs_);
    if (ready == 0)
        return 0;
    long n = ready > 0 ? Recv(socket_, buffer, size) : -1;
    // A close by the peer reads as 0 bytes; it becomes a failure here so that 0 means only a
    // time-out.
    return n > 0 ? n : kReceiveFailed;
}

CHttpMediaPull::CHttpMediaPull(const std::string& deviceAddress, IStreamHost& host, Kind kind, CStreamManager& manager)
    : address_(deviceAddress),
      host_(host),
      kind_(kind),
      manager_(manager)
{
}

CHttpMediaPull::~CHttpMediaPull()
{
    Close();
    DestroyRenderer();
}

void CHttpMediaPull::CreateRenderer()
{
    // Run needs this buffer even when the host supplies no renderer: while it is empty, no part
    // fits.
    frame_.assign(kind_ == kVideo ? kVideoBufferSize : kAudioBufferSize, 0);
    if (!renderer_)
        renderer_ = kind_ == kVideo ? host_.CreateVideoWindow(manager_, true) : host_.CreateAudioPlayer(manager_);
}

void CHttpMediaPull::DestroyRenderer() { renderer_.reset(); }

void CHttpMediaPull::SetCredentials(const std::string& userName, const std::string& password)
{
    char* encoded = Base64Encode((userName + ":" + password).c_str());
    authorization_ = std::string("Authorization: Basic ") + encoded + "\r\n";
    delete[] encoded;
}

void CHttpMediaPull::SetCookieLine(const std::string& videoCookieLine)
{
    std::lock_guard<std::mutex> hold(cookieLock_);
    sendCookieLine_ = videoCookieLine;
}

std::string CHttpMediaPull::CookieLine()
{
    std::lock_guard<std::mutex> hold(cookieLock_);
    return cookieLine_;
}

bool CHttpMediaPull::Count(long result)
{
    // Ten time-outs in a row end the pull, about 50 s of silence at 5 s each; so do three failures
    // in a row. A time-out clears the failure count, and received data clears both.
    if (result == 0) {
        errors_ = 0;
        if (++emptyReads_ >= kMaxEmptyReads)
            active_ = false;
    } else if (result < 0) {
        if (++errors_ >= kMaxErrors)
            active_ = false;
    } else {
        emptyReads_ = errors_ = 0;
    }
    return active_ && !stop_.IsSet();
}

bool CHttpMediaPull::Connect(bool withCredentials, unsigned& status)
{
    // Each attempt opens a new connection; replacing the object closes the previous one.
    socket_.reset(new CTcpSocket(manager_.httpPort));
    if (!socket_->Connect(address_.c_str(), kConnectTimeoutMs))
        return false;
    std::string request = kind_ == kVideo ? "GET /kivo-cgi/mjpeg.cgi?channel=1 HTTP/1.1\r\n"
                                          : "GET /kivo-cgi/pcmu.cgi?channel=1 HTTP/1.1\r\n";
    {
        std::lock_guard<std::mutex> hold(cookieLock_);
        if (kind_ == kAudio)
            request += sendCookieLine_;
    }
    request += kUserAgent;
    request += "Host: " + address_ + "\r\nConnection: Keep-Alive\r\n";
    if (withCredentials)
        request += authorization_;
    request += "\r\n";
    if (socket_->Send(request.data(), request.size()) != 0)
        return false;
    header_.clear();
    if (ReadBlock(true) != Block::Ok)
        return false;
    std::vector<std::string> lines = splitLines(header_);
    return !lines.empty() && std::sscanf(lines[0].c_str(), "HTTP/%*u.%*u %u", &status) == 1;
}

CHttpMediaPull::Block CHttpMediaPull::ReadBlock(bool firstOfConnection)
{
    // A block ends with CR LF CR LF after its first byte that is not CR or LF.
    const size_t start = header_.size();
    // The CR LF that follows a part's body is still unread when the next block starts. Waiting for
    // other content keeps such leading line ends from passing as the blank line.
    bool content = false;
    while (header_.size() < kHeaderBufferSize) {
        char c = 0;
        long n = socket_->Receive(&c, 1);
        if (!Count(n))
            return n == 0 ? Block::Silent : Block::Failed;
        if (n <= 0)
            continue;
        header_ += c;
        content = content || (c != '\r' && c != '\n');
        if (content && header_.size() - start >= 4 && header_.compare(header_.size() - 4, 4, "\r\n\r\n") == 0)
            return Block::Ok;
    }
    // A reply header that fills the limit is refused, while a part header is used as far as it was
    // read.
    return firstOfConnection ? Block::Failed : Block::Ok;
}

bool CHttpMediaPull::ReadBody(size_t size)
{
    // A part larger than the frame buffer is read through it and dropped.
    const bool fits = size <= frame_.size();
    size_t have = 0;
    while (have < size) {
        size_t offset = fits ? have : 0;
        size_t room = fits ? size - have : std::min(size - have, frame_.size());
        long n = socket_->Receive(frame_.data() + offset, room);
        if (!Count(n))
            return false;
        if (n > 0)
            have += size_t(n);
    }
    // An oversized part returns false only after all its bytes are consumed, so the next ReadBlock
    // starts behind it. A part of 512001 bytes passes through the 512000-byte buffer in pieces.
    return fits;
}

void CHttpMediaPull::Run()
{
    // Credentials go out only after the device has refused the request without them.
    unsigned status = 0;
    bool connected = Connect(false, status);
    if (connected && status == 401 && !authorization_.empty())
        connected = Connect(true, status);
    if (!connected || status != 200) {
        active_ = false;
        socket_.reset();
        if (connected && kind_ == kVideo)
            manager_.Report(kReportStatus, kStatusClosed);
        return;
    }
    // The reply header is already in header_, so the first round searches it for the cookie
    // instead of reading a new block.
    bool replyHeader = true;
    while (active_ && !stop_.IsSet()) {
        if (!replyHeader) {
            header_.clear();
            if (ReadBlock(false) != Block::Ok)
                continue;
        }
        replyHeader = false;
        long size = -1;
        for (const std::string& line : splitLines(header_)) {
            char cookie[kMaxCookie + 1] = "";
            if (std::sscanf(line.c_str(), "x-sessioncookie: %50s", cookie) == 1) {
                {
                    std::lock_guard<std::mutex> hold(cookieLock_);
                    cookieLine_ = std::string("x-sessioncookie: ") + cookie + "\r\n";
                }
                // Set after the cookie is stored, so a thread woken by it finds the line in
                // CookieLine.
                manager_.AnswerEvent().Set();
            } else if (line.rfind("Content-Length: ", 0) == 0) {
                size = std::strtol(line.c_str() + 16, nullptr, 10);
                // Lines after Content-Length are not looked at, so a cookie counts only when it
                // comes before.
                break;
            }
        }
        // A header without a length, such as the usual reply header, has no body to read and leads
        // on to the next block.
        if (size <= 0)
            continue;
        if (!ReadBody(size_t(size)))
            continue;
        if (kind_ == kVideo)
            manager_.PutVideoFrame(frame_.data(), 0, unsigned(size), 0);
        else
            manager_.PutAudioFrame(frame_.data(), 0, unsigned(size), 0);
    }
    socket_.reset();
    if (kind_ == kVideo)
        manager_.Report(kReportStatus, kStatusClosed);
}
