#pragma once
// The device's FTP client for uploads: control connection, login, binary type,
// folder change, and files stored from memory (the JPEG of a chip JPEG record,
// a chain of pre-alarm blocks, or text lines), each over its own passive or
// active data connection. Every wait is bounded; nothing is logged here.
// Results: negative is failure; 1 or a positive reply code is success.

#include "client_socket.h"
#include "prealarm_layout.h"

#include <netinet/in.h>
#include <string>

class ftp {
public:
    static constexpr int kLineCapacity = 1024;
    static constexpr int kFileLineWidth = 160;
    static constexpr int kAscii = 2;
    static constexpr int kBinary = 1;

    ftp();
    ~ftp(); // closes sockets left open (no quit)
    ftp(const ftp&) = delete;
    ftp& operator=(const ftp&) = delete;

    int DoOpen(const char* host, const char* port);
    int ConnectToServer(const char* host, const char* port);
    // 230, with or without a password asked, or -1.
    int DoLogin(const char* userName, const char* password);
    int DoBinary();
    int DoCD(const char* folder);
    void DoPASVMode() { passive = 1; }
    void DoPORTMode() { passive = 0; }
    // Each stores one file and returns the server's final reply code (226 or
    // 250), or -1 when the file was not stored.
    int DoPutBlock(const void* chipJpegRecord, const char* fileName);
    int DoPutBlock(const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock,
                   const char* fileName);
    // Stores the lines, each without its terminator; 1 or -1.
    int DoPutFileBlock(const char* fileName, const char (*lines)[kFileLineWidth], int count);
    int DoClose();

    int GetPASVSock();
    int GetListenSocket();
    int AcceptConnection();
    int SendControlMsg(const void* bytes, int length);
    int SendDataMsg(const void* bytes, int length);
    int GetReply();
    // Reads one reply line into buffer; the text behind the code and its
    // separator is copied into text (size bytes) when given. The code or -1.
    int GetLine(char* text, size_t size);
    int CheckControlReply();
    int ReadControlMsg(char* bytes, int size);
    void CloseDataConnection();
    void CloseListenSocket();
    void CloseControlConnection();

    char buffer[kLineCapacity + 1] = {};
    int connected = 0;
    int listenSock = -1;
    int controlSock = -1;
    int dataSock = -1;
    int transferType = kAscii;
    int passive = 0;
    upload::ClientTimeouts timeouts = upload::kFtpTimeouts;

private:
    int PutBlock(const void* chipJpegRecord, const char* fileName);
    int PutBlock(const char* blockArea, const tag_AllocTable* entries, int firstBlock, int lastBlock,
                 const char* fileName);
    int PutFileBlock(const char* fileName, const char (*lines)[kFileLineWidth], int count);
    int SendCommand(const std::string& command);
    int OpenTransfer(const char* fileName);
    int FinishTransfer(bool settle);
    bool ControlAddresses(sockaddr_in* local, sockaddr_in* peer) const;
};
