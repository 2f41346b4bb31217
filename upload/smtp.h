#pragma once
// The device's SMTP client: one connection, EHLO, AUTH LOGIN, and one MIME
// multipart/mixed message whose parts are text or base64 attachments from a
// buffer, a file or a chain of pre-alarm blocks. The caller drives it step by
// step; every wait is bounded and nothing is retried or logged here.
// Results: negative is failure; 1 or a positive reply code is success.

#include "client_socket.h"
#include "prealarm_layout.h"

#include <ctime>
#include <string>

// The Date header's value for a moment, in UTC: "Thu, 17 Dec 2026 23:40:43 +0000".
std::string mailDate(std::time_t when);

class smtp {
public:
    static constexpr int kLineCapacity = 1024;
    // Every message of this client uses this boundary.
    static constexpr const char* kBoundary = "----_=Y*_^Y---~~~>_<~~~Nuvra_NextPart__000.QLMT503168_1";

    // Kinds of SendPartContent.
    enum ContentType {
        kText = 1,
        kFile = 2,
        kFileBase64 = 3,
        kBufferBase64 = 4,
        kBlockChainBase64 = 5,
    };

    smtp();
    ~smtp(); // closes a socket left open (no QUIT)
    smtp(const smtp&) = delete;
    smtp& operator=(const smtp&) = delete;

    int DoOpen(const char* host, const char* port);
    int ConnectToServer(const char* host, const char* port);
    int InitalAfterOpen();
    int DoLogin(const char* userName, const char* password);
    int SendMailFrom(const char* address);
    // Addresses separated by ";"; one RCPT per non-empty piece. 1 when the last
    // got 250, that reply's code when it got another, -1 when a command could
    // not be sent or no reply came (or no address was given).
    int SendRCPTTo(const char* addresses);
    int SendHeader(const char* from, const char* to, const char* copyTo, const char* secondCopyTo, const char* subject);
    int SendMime();
    int SendPartHeader(int multipart, const char* contentType, const char* charset, const char* encoding,
                       const char* fileName);
    int SendPartContent(int type, const char* text, const char* path, const void* buffer, int length,
                        const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock);
    int SendTextContent(const char* text);
    int SendFileContent(const char* path);
    int SendBufferBase64(const char* path, const void* buffer, int length);
    int SendVideoBufferBase64(const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock);
    int SendBodyEnd();
    int DoClose();

    int SendControlMsg(const void* bytes, int length);
    int GetReply();
    // Reads one line into buffer (room for kLineCapacity + 1) or, for NULL, into line.
    int GetLine(char* buffer);
    int CheckControlReply();
    int ReadControlMsg(char* buffer, int size);

    int connected = 0;
    int sock = -1;
    // The command being formatted, or the text of the last reply.
    char line[kLineCapacity + 1] = {};
    int authOffered = 0;
    upload::ClientTimeouts timeouts = upload::kMailTimeouts;

private:
    int SendCommand(const std::string& command);
    bool LoginStep(const char* expectedChallenge);
};
