/*
 * Speaks the client side of SMTP over one socket and streams a multipart mail without building it
 * in memory. A session runs in a fixed order: DoOpen, InitalAfterOpen, DoLogin if wanted,
 * SendMailFrom, SendRCPTTo, SendHeader, SendMime, the part headers with their contents,
 * SendBodyEnd and DoClose. Commands go out through SendCommand and their answers come back through
 * GetReply; both use the same line buffer, so a reply must be read before the next command is
 * sent. Body data passes through small writers that escape text or encode Base64 and hand full
 * pieces to SendControlMsg.
 */
#include "smtp.h"

#include "base64.h"
#include "client_socket.h"
#include "device_root.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>

namespace {

// Upper limit on the lines of one reply, so that a server sending continuation lines without end
// cannot hold GetReply forever.
constexpr int kMaxReplyLines = 256;
constexpr int kFileReadSize = 1024;
constexpr int kLineLength = 76;

// Output gathered in 2048-character pieces, each written as one control message.
class Chunked {
public:
    explicit Chunked(smtp& client) : client_(client) {}

    void put(char c)
    {
        out_[len_++] = c;
        if (len_ == sizeof out_)
            flush();
    }
    void put(const char* s)
    {
        while (*s)
            put(*s++);
    }
    bool flush()
    {
        // After a failed send ok_ stays false: later text is dropped, but len_ still goes back to
        // 0 so that put cannot run past the buffer.
        if (len_ > 0 && ok_)
            ok_ = client_.SendControlMsg(out_, len_) > 0;
        len_ = 0;
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    smtp& client_;
    char out_[2048];
    int len_ = 0;
    bool ok_ = true;
};

// Base64 in lines of 76 characters, each ended by CR LF; the body ends with
// CR LF (an empty line when the last line was full).
class Base64Writer {
public:
    explicit Base64Writer(smtp& client) : out_(client), encoder_(kLineLength) {}

    bool add(const uint8_t* p, size_t n)
    {
        text_.clear();
        encoder_.add(p, n, text_);
        out_.put(text_.c_str());
        return out_.ok();
    }
    bool finish()
    {
        // Order matters: the encoder's last characters first, then the closing CR LF, then the
        // flush that sends what is left in the piece.
        text_.clear();
        encoder_.finish(text_);
        out_.put(text_.c_str());
        out_.put("\r\n");
        return out_.flush();
    }

private:
    Chunked out_;
    Base64Encoder encoder_;
    std::string text_;
};

// Text inside DATA: every line end goes out as CR LF (a lone CR or LF too) and
// a line that starts with "." gets a second one, so no line of the text can end
// the mail. The text starts at a line start: callers write it after a header.
class TextWriter {
public:
    explicit TextWriter(smtp& client) : out_(client) {}

    bool add(const char* p, size_t n)
    {
        // State is kept between calls, so a CR LF split over two file reads still counts as one
        // line end. "a\r" followed by "\n.b" goes out as "a\r\n..b".
        for (size_t i = 0; i < n && out_.ok(); ++i) {
            char c = p[i];
            if (pendingCR_) {
                pendingCR_ = false;
                endLine();
                if (c == '\n')
                    continue;
            }
            if (c == '\r') {
                pendingCR_ = true;
            } else if (c == '\n') {
                endLine();
            } else {
                if (atLineStart_ && c == '.')
                    out_.put('.');
                out_.put(c);
                atLineStart_ = false;
            }
        }
        return out_.ok();
    }
    bool finish()
    {
        if (pendingCR_)
            endLine();
        return out_.flush();
    }

private:
    void endLine()
    {
        out_.put("\r\n");
        atLineStart_ = true;
    }

    Chunked out_;
    bool atLineStart_ = true;
    bool pendingCR_ = false;
};

bool hasAnyLineBreak(std::initializer_list<const char*> values)
{
    for (const char* v : values)
        if (upload::hasLineBreak(v))
            return true;
    return false;
}

// The bare address of a value such as " a@b " or "Name <a@b>".
std::string bareAddress(const std::string& value)
{
    // "Name <a@b>" has "<" at 5 and ">" at 9, so 3 characters from 6 are taken. Without a closing
    // ">" the whole value is kept and just trimmed.
    size_t open = value.find('<');
    size_t close = open == std::string::npos ? std::string::npos : value.find('>', open);
    std::string s = close != std::string::npos ? value.substr(open + 1, close - open - 1) : value;
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The non-empty pieces of a ";"-separated address list.
template <typename Visit>
bool forEachAddress(const char* list, Visit visit)
{
    std::string all = list ? list : "";
    size_t start = 0;
    // The end position itself is allowed, so an empty list gives one empty piece, which is
    // skipped. "a@b;;c@d" visits two addresses.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        std::string address = bareAddress(all.substr(start, end - start));
        if (!address.empty() && !visit(address))
            return false;
        start = end + 1;
    }
    return true;
}

std::string joinedAddresses(const char* list)
{
    std::string out;
    forEachAddress(list, [&](const std::string& a) {
        if (!out.empty())
            out += ", ";
        out += a;
        return true;
    });
    return out;
}

} // namespace

smtp::smtp() = default;

smtp::~smtp() { upload::closeSocket(sock); }

int smtp::ConnectToServer(const char* host, const char* port) { return upload::connectToServer(host, port, timeouts); }

int smtp::DoOpen(const char* host, const char* port)
{
    // An open session is reused whatever host is passed, so DoClose must come before a change of
    // server.
    if (connected)
        return sock;
    upload::closeSocket(sock); // left by a refused greeting
    sock = ConnectToServer(host, port);
    if (sock < 0)
        return -1;
    // On a refused greeting connected stays 0, so the login and mail steps refuse to run, and the
    // socket stays open until the next DoOpen, DoClose or the destructor.
    if (GetReply() != 220)
        return -1;
    connected = 1;
    return sock;
}

int smtp::InitalAfterOpen()
{
    if (SendCommand("EHLO VideoServer") < 0 || GetReply() != 250)
        return -1;
    // GetReply has gathered the answer's lines in line, as far as they fit, so AUTH is found on
    // whichever of them it stands.
    authOffered = std::strstr(line, "AUTH") != nullptr ? 1 : 0;
    return 1;
}

bool smtp::LoginStep(const char* expectedChallenge)
{
    if (GetReply() != 334)
        return false;
    // The challenge starts after the three digits and a space; the limit keeps the start inside a
    // line shorter than 4 characters.
    std::string challenge(line + std::min<size_t>(4, std::strlen(line)));
    while (!challenge.empty() && std::strchr("\r\n \t", challenge.back()))
        challenge.pop_back();
    // Strict: a challenge that is not clean Base64 is not the one asked for.
    std::string decoded;
    return base64Decode(challenge, Base64Mode::kStrict, decoded) && decoded == expectedChallenge;
}

int smtp::DoLogin(const char* userName, const char* password)
{
    if (!connected || userName == nullptr || password == nullptr)
        return -1;
    if (SendCommand("AUTH LOGIN") < 0 || !LoginStep("Username:"))
        return -1;
    if (SendCommand(base64Encode(userName)) < 0 || !LoginStep("Password:"))
        return -1;
    std::string secret = base64Encode(password);
    int sent = SendCommand(secret);
    // SendCommand has copied the encoded password into line, so both copies are wiped, and before
    // the send result is looked at so that a failed send wipes them too.
    std::fill(secret.begin(), secret.end(), '\0');
    std::memset(line, 0, sizeof line);
    if (sent < 0)
        return -1;
    return GetReply() == 235 ? 1 : -1;
}

int smtp::SendMailFrom(const char* address)
{
    if (!connected || address == nullptr || upload::hasLineBreak(address))
        return -1;
    if (SendCommand("MAIL FROM:<" + bareAddress(address) + ">") < 0)
        return -1;
    return GetReply() == 250 ? 1 : -1;
}

int smtp::SendRCPTTo(const char* addresses)
{
    if (!connected || addresses == nullptr || upload::hasLineBreak(addresses))
        return -1;
    int result = -1;
    forEachAddress(addresses, [&](const std::string& address) {
        int code = -1;
        if (SendCommand("RCPT TO:<" + address + ">") > 0)
            code = GetReply();
        // A failed send or a lost reply ends the list. A refusal such as 550 does not: the
        // remaining addresses are still tried, and the value returned is that of the last one.
        if (code < 0) {
            result = -1;
            return false;
        }
        result = code == 250 ? 1 : code;
        return true;
    });
    return result;
}

std::string mailDate(std::time_t when)
{
    // English names from fixed tables, so the locale plays no part. mailDate(0) gives "Thu, 01 Jan
    // 1970 00:00:00 +0000".
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

int smtp::SendHeader(const char* from, const char* to, const char* copyTo, const char* secondCopyTo,
                     const char* subject)
{
    // A line break in a value would start a header line of its own, so the check comes before DATA
    // is sent.
    if (!connected || hasAnyLineBreak({from, to, copyTo, secondCopyTo, subject}))
        return -1;
    // From 354 on the server takes what is sent as mail text until the lone dot that SendBodyEnd
    // writes.
    if (SendCommand("DATA") < 0 || GetReply() != 354)
        return -1;
    std::string header = "Date: " + mailDate(std::time(nullptr)) + "\r\n";
    header += std::string("From: ") + (from ? from : "") + "\r\n";
    header += std::string("Subject: ") + (subject ? subject : "") + "\r\n";
    header += "To: " + joinedAddresses(to) + "\r\n";
    for (const char* copies : {copyTo, secondCopyTo})
        if (copies != nullptr)
            header += "CC: " + joinedAddresses(copies) + "\r\n";
    // No blank line yet: SendMime and the multipart form of SendPartHeader add further header
    // lines, and the latter closes the header.
    return SendControlMsg(header.data(), int(header.size()));
}

int smtp::SendMime()
{
    if (!connected)
        return -1;
    static const char mime[] = "Mime-Version: 1.0\r\n";
    return SendControlMsg(mime, int(sizeof mime - 1));
}

int smtp::SendPartHeader(int multipart, const char* contentType, const char* charset, const char* encoding,
                         const char* fileName)
{
    if (!connected || contentType == nullptr || hasAnyLineBreak({contentType, charset, encoding, fileName}))
        return -1;
    std::string header;
    if (multipart) {
        header = std::string("Content-Type: ") + contentType + ";  boundary=\"" + kBoundary + "\"\r\n";
        if (encoding)
            header += std::string("Content-Transfer-Encoding: ") + encoding + "\r\n";
        header += "\r\n";
    } else {
        header = std::string("\r\n\r\n\r\n--") + kBoundary + "\r\n";
        header += std::string("Content-Type: ") + contentType + ";";
        if (fileName)
            header += std::string("name=\"") + fileName + "\";";
        header += "\r\n";
        if (charset)
            header += std::string(" charset=\"") + charset + "\"\r\n";
        if (encoding)
            header += std::string("Content-Transfer-Encoding: ") + encoding + "\r\n\r\n";
    }
    return SendControlMsg(header.data(), int(header.size()));
}

int smtp::SendPartContent(int type, const char* text, const char* path, const void* buffer, int length,
                          const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock)
{
    // Each type uses its own arguments and ignores the rest; a missing text or path, or an unknown
    // type, gives -1.
    switch (type) {
    case kText:
        return text ? SendTextContent(text) : -1;
    case kFile:
        return path ? SendFileContent(path) : -1;
    case kFileBase64:
        return path ? SendBufferBase64(path, nullptr, 0) : -1;
    case kBufferBase64:
        return SendBufferBase64(nullptr, buffer, length);
    case kBlockChainBase64:
        return SendVideoBufferBase64(blockArea, entries, firstBlock, lastBlock);
    default:
        return -1;
    }
}

int smtp::SendTextContent(const char* text)
{
    if (text == nullptr)
        return -1;
    TextWriter out(*this);
    out.add(text, std::strlen(text));
    return out.finish() ? 1 : -1;
}

int smtp::SendFileContent(const char* path)
{
    if (path == nullptr)
        return -1;
    FILE* f = std::fopen(devicePath(path).c_str(), "rb");
    if (f == nullptr)
        return -1;
    TextWriter out(*this);
    char piece[kFileReadSize];
    size_t n;
    bool ok = true;
    // Pieces of 1024 bytes go through one TextWriter, so line state survives the cuts; a failed
    // send ends the loop early and the file is still closed.
    while (ok && (n = std::fread(piece, 1, sizeof piece, f)) > 0)
        ok = out.add(piece, n);
    std::fclose(f);
    return ok && out.finish() ? 1 : -1;
}

int smtp::SendBufferBase64(const char* path, const void* buffer, int length)
{
    Base64Writer out(*this);
    if (path != nullptr) {
        FILE* f = std::fopen(devicePath(path).c_str(), "rb");
        if (f == nullptr)
            return -1;
        uint8_t piece[kFileReadSize];
        size_t n;
        bool ok = true;
        while (ok && (n = std::fread(piece, 1, sizeof piece, f)) > 0)
            ok = out.add(piece, n);
        std::fclose(f);
        if (!ok)
            return -1;
    } else {
        // Length 0 is allowed even with a null buffer and sends an empty body.
        if (length < 0 || (buffer == nullptr && length > 0))
            return -1;
        if (!out.add(static_cast<const uint8_t*>(buffer), size_t(length)))
            return -1;
    }
    return out.finish() ? 1 : -1;
}

int smtp::SendVideoBufferBase64(const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock)
{
    if (blockArea == nullptr || entries == nullptr)
        return -1;
    // One writer serves the whole chain, so the clip is a single Base64 stream. A block of 2048
    // bytes is 682 groups of three and 2 bytes, and those 2 join the bytes of the next block.
    Base64Writer out(*this);
    bool whole =
        prealarm::forEachChainBlock(blockArea, entries, firstBlock, lastBlock,
                                    [&](int, const uint8_t* bytes, unsigned used) { return out.add(bytes, used); });
    return whole && out.finish() ? 1 : -1;
}

int smtp::SendBodyEnd()
{
    // The leading CR LF puts the closing boundary at a line start, and the dot alone on its line
    // ends DATA. This is written directly, since TextWriter would double the dot.
    std::string end = std::string("\r\n--") + kBoundary + "--\r\n.\r\n";
    if (SendControlMsg(end.data(), int(end.size())) < 0)
        return -1;
    return GetReply() == 250 ? 250 : -1;
}

int smtp::DoClose()
{
    // The QUIT reply is read but ignored: the socket is closed either way.
    if (connected && SendCommand("QUIT") > 0)
        GetReply();
    upload::closeSocket(sock);
    connected = 0;
    authOffered = 0;
    return 1;
}

int smtp::SendControlMsg(const void* bytes, int length)
{
    return upload::sendBounded(sock, bytes, length, false, timeouts);
}

int smtp::SendCommand(const std::string& command)
{
    // A command is one line that fits the line buffer, or it is not sent.
    if (upload::hasLineBreak(command.c_str()) || command.size() + 2 > size_t(kLineCapacity))
        return -1;
    std::memcpy(line, command.data(), command.size());
    std::memcpy(line + command.size(), "\r\n", 3);
    return SendControlMsg(line, int(command.size() + 2));
}

int smtp::GetReply()
{
    line[0] = '\0';
    size_t used = 0;
    char piece[kLineCapacity + 1];
    // A reply of "250-first" and "250 last" ends at the second line, since the character after the
    // digits is not "-". line then holds both.
    for (int lines = 0; lines < kMaxReplyLines; ++lines) {
        int code = GetLine(piece);
        if (code < 0)
            return -1;
        // A reply longer than the buffer keeps its first lines.
        size_t n = std::strlen(piece);
        // The room is checked before each copy; a line that does not fit is still read from the
        // socket, so the session stays in step.
        if (used + n <= size_t(kLineCapacity)) {
            std::memcpy(line + used, piece, n + 1);
            used += n;
        }
        bool continued = n > 3 && piece[3] == '-';
        if (!continued && code > 0)
            return code;
    }
    return -1;
}

int smtp::GetLine(char* buffer)
{
    char* target = buffer ? buffer : line;
    target[0] = '\0';
    if (CheckControlReply() < 0 || upload::readLine(sock, target, kLineCapacity, timeouts) < 0)
        return -1;
    return upload::replyCode(target);
}

int smtp::CheckControlReply() { return upload::waitForReply(sock, timeouts); }

int smtp::ReadControlMsg(char* buffer, int size)
{
    // Bad arguments, a closed connection and a receive error all give 0; the bytes read get no
    // terminator.
    if (sock < 0 || buffer == nullptr || size <= 0)
        return 0;
    ssize_t n = recv(sock, buffer, size_t(size), 0);
    return n > 0 ? int(n) : 0;
}
