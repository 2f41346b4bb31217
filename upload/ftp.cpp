/*
 * Runs an FTP upload session over one control connection and a fresh data connection per file. The
 * caller opens, logs in and may change folder, then stores files and closes; the put calls refuse
 * to run until the greeting was accepted. Each store passes through OpenTransfer, a send loop and
 * FinishTransfer, and counts as done only when the server's final reply says so. Commands and
 * replies share one line buffer, so a reply overwrites the command before it.
 */
#include "ftp.h"

#include "chip_jpeg.h"
#include "client_socket.h"
#include "tick_clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds a multi-line reply, so a server that keeps sending continuation lines cannot hold
// GetReply forever.
constexpr int kMaxReplyLines = 256;

bool usableFileName(const char* name) { return name != nullptr && *name != '\0' && !upload::hasLineBreak(name); }

} // namespace

ftp::ftp() = default;

ftp::~ftp()
{
    CloseDataConnection();
    CloseListenSocket();
    CloseControlConnection();
}

int ftp::ConnectToServer(const char* host, const char* port) { return upload::connectToServer(host, port, timeouts); }

int ftp::DoOpen(const char* host, const char* port)
{
    // An open session is reused as it is; host and port are not compared with those of the first
    // call.
    if (connected)
        return controlSock;
    CloseControlConnection(); // left by a refused greeting
    controlSock = ConnectToServer(host, port);
    if (controlSock < 0)
        return -1;
    // On a refused greeting the socket stays open while connected stays 0, so the put calls fail
    // and the next DoOpen closes it first.
    if (GetReply() != 220)
        return -1;
    connected = 1;
    return controlSock;
}

int ftp::DoLogin(const char* userName, const char* password)
{
    if (!connected || userName == nullptr || password == nullptr)
        return -1;
    if (SendCommand(std::string("USER ") + userName) < 0)
        return -1;
    int code = GetReply();
    // 230 straight after USER means that no password is needed; 331 asks for one, and other codes
    // end the login.
    if (code == 230)
        return 230;
    if (code != 331)
        return -1;
    std::string command = std::string("PASS ") + password;
    int sent = SendCommand(command);
    // The password can sit in both the command string and the line buffer that SendCommand fills.
    // Both are cleared before the result is checked, so a failed send clears them too.
    std::fill(command.begin(), command.end(), '\0');
    std::memset(buffer, 0, sizeof buffer);
    if (sent < 0)
        return -1;
    return GetReply() == 230 ? 230 : -1;
}

int ftp::DoBinary()
{
    if (SendCommand("TYPE I") < 0 || GetReply() != 200)
        return -1;
    transferType = kBinary;
    return 200;
}

int ftp::DoCD(const char* folder)
{
    if (folder == nullptr || SendCommand(std::string("CWD ") + folder) < 0)
        return -1;
    return GetReply() == 250 ? 250 : -1;
}

int ftp::DoPutBlock(const void* chipJpegRecord, const char* fileName)
{
    return connected ? PutBlock(chipJpegRecord, fileName) : -1;
}

int ftp::DoPutBlock(const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock,
                    const char* fileName)
{
    return connected ? PutBlock(blockArea, entries, firstBlock, lastBlock, fileName) : -1;
}

int ftp::DoPutFileBlock(const char* fileName, const char (*lines)[kFileLineWidth], int count)
{
    return connected ? PutFileBlock(fileName, lines, count) : -1;
}

int ftp::DoClose()
{
    // The reply to quit is read but ignored; the sockets are closed and the result is 1 whatever
    // the server answers.
    if (connected && SendCommand("quit") > 0)
        GetReply();
    CloseDataConnection();
    CloseListenSocket();
    CloseControlConnection();
    connected = 0;
    return 1;
}

int ftp::PutBlock(const void* chipJpegRecord, const char* fileName)
{
    const uint8_t* jpeg = nullptr;
    size_t length = 0;
    // The name and record are checked before OpenTransfer, so a bad record causes no traffic to
    // the server.
    if (!usableFileName(fileName) || !upload::cutChipJpeg(chipJpegRecord, &jpeg, &length))
        return -1;
    if (OpenTransfer(fileName) < 0)
        return -1;
    if (SendDataMsg(jpeg, int(length)) < 0) {
        CloseDataConnection();
        return -1;
    }
    return FinishTransfer(false);
}

int ftp::PutBlock(const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock,
                  const char* fileName)
{
    // Walks the chain twice with different visitors: first one that accepts every block and so
    // tests the links alone, then one that sends the bytes. A visitor returning false makes the
    // walk fail, which is how a send error gets out.
    auto walk = [&](auto visit) {
        return prealarm::forEachChainBlock(blockArea, entries, firstBlock, lastBlock, visit);
    };
    // A broken chain is refused before the server sees a partial file.
    if (blockArea == nullptr || entries == nullptr || !usableFileName(fileName) ||
        !walk([](int, const uint8_t*, unsigned) { return true; }))
        return -1;
    if (OpenTransfer(fileName) < 0)
        return -1;
    if (!walk([&](int, const uint8_t* bytes, unsigned used) { return SendDataMsg(bytes, int(used)) >= 0; })) {
        CloseDataConnection();
        return -1;
    }
    return FinishTransfer(true);
}

int ftp::PutFileBlock(const char* fileName, const char (*lines)[kFileLineWidth], int count)
{
    if (lines == nullptr || count <= 0 || !usableFileName(fileName))
        return -1;
    if (OpenTransfer(fileName) < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        // The length is capped at the field width because a line that fills all 160 characters has
        // no terminator. No line end is added, so the lines must bring their own.
        if (SendDataMsg(lines[i], int(strnlen(lines[i], kFileLineWidth))) < 0) {
            CloseDataConnection();
            return -1;
        }
    }
    // Reports 1 instead of the reply code that the block variants pass on.
    return FinishTransfer(true) > 0 ? 1 : -1;
}

// Type, data connection and STOR, up to the moment the data may flow.
int ftp::OpenTransfer(const char* fileName)
{
    if (DoBinary() < 0)
        return -1;
    // Passive mode connects the data socket here, before STOR. Active mode only listens and
    // announces its port; the server connects after it has received STOR.
    if ((passive ? GetPASVSock() : GetListenSocket()) < 0)
        return -1;
    int code = SendCommand(std::string("STOR ") + fileName) < 0 ? -1 : GetReply();
    // 125 means that the data connection is already open, 150 that the server is about to use it.
    // Other replies refuse the file, and both closes run because the mode decides which socket
    // exists.
    if (code != 125 && code != 150) {
        CloseListenSocket();
        CloseDataConnection();
        return -1;
    }
    if (!passive && AcceptConnection() < 0) {
        CloseDataConnection();
        return -1;
    }
    return 1;
}

// Closing the data connection ends the file; the server's final reply says
// whether it was stored.
int ftp::FinishTransfer(bool settle)
{
    // Chain and text-line files wait one second between the last byte and the close; the single
    // JPEG does not.
    if (settle)
        sleep(1);
    CloseDataConnection();
    int code = GetReply();
    return code == 226 || code == 250 ? code : -1;
}

bool ftp::ControlAddresses(sockaddr_in* local, sockaddr_in* peer) const
{
    // Either pointer may be null to skip that side. The length is set again before the second call
    // because getsockname overwrites it. Addresses other than IPv4 are refused, as PORT and PASV
    // carry four address bytes.
    socklen_t len = sizeof(sockaddr_in);
    if (local &&
        (getsockname(controlSock, reinterpret_cast<sockaddr*>(local), &len) != 0 || local->sin_family != AF_INET))
        return false;
    len = sizeof(sockaddr_in);
    if (peer && (getpeername(controlSock, reinterpret_cast<sockaddr*>(peer), &len) != 0 || peer->sin_family != AF_INET))
        return false;
    return true;
}

// The data connection goes to the control connection's peer at the port the
// server names; the address in the reply is not followed.
int ftp::GetPASVSock()
{
    if (SendCommand("PASV") < 0)
        return -1;
    char text[kLineCapacity + 1];
    // GetLine is used instead of GetReply because the text behind the code is needed, and GetReply
    // discards it.
    if (GetLine(text, sizeof text) != 227)
        return -1;
    const char* open = std::strchr(text, '(');
    unsigned h1, h2, h3, h4, p1, p2;
    if (open == nullptr || std::sscanf(open + 1, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return -1;
    sockaddr_in peer{};
    // The port comes as two bytes, high one first: 195,80 gives 195 * 256 + 80 = 50000. The
    // remainders keep oversized numbers within 16 bits.
    unsigned port = (p1 % 256) * 256 + p2 % 256;
    if (port == 0 || !ControlAddresses(nullptr, &peer))
        return -1;
    dataSock = upload::connectWithin(peer.sin_addr, htons(uint16_t(port)), timeouts.connectMs);
    return dataSock;
}

// Listens on the address the control connection uses, so PORT names the
// interface the server already talks to.
int ftp::GetListenSocket()
{
    sockaddr_in local{};
    if (!ControlAddresses(&local, nullptr))
        return -1;
    // Non-blocking, so that accept4 returns at once if a waiting connection disappears between the
    // readiness check and the call.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in bound = local;
    // Port 0 lets the system choose a free port; getsockname then reads back the one chosen for
    // the PORT command.
    bound.sin_port = 0;
    socklen_t len = sizeof bound;
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&local.sin_addr);
    unsigned port = ntohs(bound.sin_port);
    char command[64];
    // The address is in network order, so its bytes print from left to right as in dotted form.
    // Port 50000 is sent as 195,80.
    std::snprintf(command, sizeof command, "PORT %u,%u,%u,%u,%u,%u", a[0], a[1], a[2], a[3], port >> 8, port & 0xff);
    // The server must accept PORT before the socket is stored in listenSock; until then this
    // function owns fd and closes it on failure.
    if (SendCommand(command) < 0 || GetReply() != 200) {
        close(fd);
        return -1;
    }
    listenSock = fd;
    return listenSock;
}

// Takes the server's data connection; one from any other address is dropped.
int ftp::AcceptConnection()
{
    sockaddr_in server{};
    if (!ControlAddresses(nullptr, &server)) {
        CloseListenSocket();
        return -1;
    }
    unsigned start = GetTicksSinceBoot();
    // Waits in short slices, so an interrupted wait or a dropped stranger goes round again without
    // restarting the overall limit.
    while (!upload::msPassed(start, timeouts.acceptLimitMs)) {
        int ready = upload::waitReadable(listenSock, int(timeouts.pollSliceMs));
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = accept4(listenSock, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one attempt, not the listening socket, so the wait goes on.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != server.sin_addr.s_addr) {
            close(fd);
            continue;
        }
        dataSock = fd;
        // A transfer takes one data connection, so listening ends as soon as the server's has
        // arrived.
        CloseListenSocket();
        return dataSock;
    }
    // The loop also ends on socket errors; the message is printed only when the limit has really
    // passed.
    if (upload::msPassed(start, timeouts.acceptLimitMs)) {
        std::printf("Accept Connecting Timeout\n");
        std::fflush(stdout);
    }
    CloseListenSocket();
    return -1;
}

int ftp::SendCommand(const std::string& command)
{
    // A command is one line that fits the line buffer, or it is not sent.
    if (upload::hasLineBreak(command.c_str()) || command.size() + 2 > size_t(kLineCapacity))
        return -1;
    std::memcpy(buffer, command.data(), command.size());
    // Three bytes: CR, LF and the terminator. The longest command allowed has 1022 characters,
    // which fills the 1025-byte buffer exactly. The terminator is not sent.
    std::memcpy(buffer + command.size(), "\r\n", 3);
    return SendControlMsg(buffer, int(command.size() + 2));
}

int ftp::SendControlMsg(const void* bytes, int length)
{
    return upload::sendBounded(controlSock, bytes, length, true, timeouts);
}

int ftp::SendDataMsg(const void* bytes, int length)
{
    return upload::sendBounded(dataSock, bytes, length, false, timeouts) > 0 ? length : -1;
}

int ftp::GetReply()
{
    buffer[0] = '\0';
    for (int lines = 0; lines < kMaxReplyLines; ++lines) {
        int code = GetLine(nullptr, 0);
        // A hyphen behind the code marks a line with more to follow. For "220-Welcome", "hello",
        // "220 Ready", the first is continued, the second has code 0, and the third ends the reply
        // with 220.
        bool continued = std::strlen(buffer) > 3 && buffer[3] == '-';
        buffer[0] = '\0';
        if (code < 0)
            return -1;
        if (!continued && code > 0)
            return code;
    }
    return -1;
}

int ftp::GetLine(char* text, size_t size)
{
    buffer[0] = '\0';
    if (text && size > 0)
        text[0] = '\0';
    // The wait for the server's answer comes first, then the line is read; failure of either gives
    // -1 and leaves text empty.
    if (CheckControlReply() < 0 || upload::readLine(controlSock, buffer, kLineCapacity, timeouts) < 0)
        return -1;
    if (text && size > 0) {
        size_t length = std::strlen(buffer);
        // Skips the three digits and the separator; for a line shorter than four characters it
        // stops at the terminator, giving empty text. The copy ends before CR or LF and is cut to
        // size - 1 to leave room for the terminator.
        const char* rest = buffer + std::min<size_t>(4, length);
        size_t n = std::strcspn(rest, "\r\n");
        n = std::min(n, size - 1);
        std::memcpy(text, rest, n);
        text[n] = '\0';
    }
    return upload::replyCode(buffer);
}

int ftp::CheckControlReply() { return upload::waitForReply(controlSock, timeouts); }

int ftp::ReadControlMsg(char* bytes, int size)
{
    if (controlSock < 0 || bytes == nullptr || size <= 0)
        return 0;
    // A closed connection and a receive error both come back as 0, the same as for bad arguments.
    ssize_t n = recv(controlSock, bytes, size_t(size), 0);
    return n > 0 ? int(n) : 0;
}

// The closers are also called when there is nothing to close, as in the first DoOpen, where
// controlSock is still -1.
void ftp::CloseDataConnection() { upload::closeSocket(dataSock); }
void ftp::CloseListenSocket() { upload::closeSocket(listenSock); }
void ftp::CloseControlConnection() { upload::closeSocket(controlSock); }
