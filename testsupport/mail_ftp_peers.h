#pragma once
// Real mail and FTP servers for tests, run inside the test's namespace on
// 127.0.0.1: aiosmtpd (Debian's /usr/bin/python3), vsftpd in the foreground
// and pyftpdlib. Each runs in a private folder of its own, is started with an
// argument vector in a process group of its own and stopped by its pid (its
// session processes with it); every wait is bounded.

#include "child_process.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A private folder, removed with everything in it when the object goes.
class PeerFolder {
public:
    PeerFolder();
    ~PeerFolder();
    PeerFolder(const PeerFolder&) = delete;
    PeerFolder& operator=(const PeerFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

private:
    std::string path_;
};

// A port of 127.0.0.1 nobody listens on right now.
uint16_t freeLocalPort();
// True once a socket listens on 127.0.0.1:port (read from /proc/net/tcp, so no
// connection disturbs the server), within timeoutMs.
bool waitForListener(uint16_t port, int timeoutMs);

class SmtpPeer {
public:
    static constexpr const char* kUser = "camera";
    static constexpr const char* kPassword = "s3cret";
    // Recipients in this domain get 550.
    static constexpr const char* kRefusedDomain = "refused.example";

    SmtpPeer();
    bool running() const { return running_; }
    std::string portText() const { return std::to_string(port_); }
    std::string log() const { return folder_.read("server.log"); }

    // Every byte the client sent in session n (from 1), as it came off the wire.
    std::string sessionBytes(int n) const;
    int messageCount() const;
    // Message n (from 1) as the server took it apart.
    std::string mailFrom(int n) const;
    std::vector<std::string> recipients(int n) const;
    std::string login(int n) const;
    std::string textPart(int n) const;
    std::string attachment(int n, const std::string& name) const;
    bool hasAttachment(int n, const std::string& name) const;

private:
    PeerFolder folder_;
    testsupport::ChildProcess process_;
    uint16_t port_ = 0;
    bool running_ = false;
};

enum class FtpServerKind { Vsftpd, Pyftpdlib };

class FtpPeer {
public:
    // The only folder the user may store into; the top folder "/" is read-only.
    static constexpr const char* kWritableFolder = "upload";

    // passiveAddress: the address named in PASV replies instead of the server's own.
    explicit FtpPeer(FtpServerKind kind, const std::string& passiveAddress = "");
    bool running() const { return running_; }
    std::string portText() const { return std::to_string(port_); }
    const char* name() const { return kind_ == FtpServerKind::Vsftpd ? "vsftpd" : "pyftpdlib"; }
    // vsftpd: anonymous, logged in without a password; pyftpdlib: user and password.
    const char* user() const;
    const char* password() const;
    std::string log() const;

    bool hasFile(const std::string& folder, const std::string& name) const;
    std::string file(const std::string& folder, const std::string& name) const;

private:
    std::string home() const { return folder_.path() + "/home"; }

    FtpServerKind kind_;
    PeerFolder folder_;
    testsupport::ChildProcess process_;
    uint16_t port_ = 0;
    bool running_ = false;
};
