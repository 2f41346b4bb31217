/*
 * Starts mail and FTP servers as child processes and reads back what they stored. Each peer has a
 * private folder and a port, and ends up with running_ true only if the process started and the
 * port was then seen listening. Tests talk to the server over TCP, while the accessors read its
 * files straight from disk and so show only what it has written so far. Check running() before
 * using a peer.
 */
#include "mail_ftp_peers.h"

#include "raw_server.h"
#include "temp_device_root.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kStartLimitMs = 15000;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kPyftpdPassword = "s3cret";
constexpr const char* kPyftpdUser = "camera";

// A file that cannot be opened yields "", the same as an empty one; PeerFolder::exists tells the
// two apart.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string peerScript(const char* name) { return sourceDir() + "/testsupport/peers/" + name; }

// The server's output and errors in logPath.
testsupport::ChildOptions serverOptions(const std::string& logPath)
{
    testsupport::ChildOptions options;
    options.logFile = logPath;
    options.ownProcessGroup = true;
    return options;
}

} // namespace

PeerFolder::PeerFolder()
{
    std::string tmpl = (fs::temp_directory_path() / "nuvra-peer-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so path_ is taken from it only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

PeerFolder::~PeerFolder()
{
    std::error_code ec;
    // Reports a failed removal in ec instead of throwing, which in a destructor would end the
    // program. Both peers declare process_ after folder_, so process_ is destroyed before the
    // folder is removed.
    fs::remove_all(path_, ec);
}

std::string PeerFolder::read(const std::string& relative) const { return readAll(path_ + "/" + relative); }

bool PeerFolder::exists(const std::string& relative) const { return fs::exists(path_ + "/" + relative); }

// Lets the system choose a port through listenLocal, then closes that socket so that the server
// started next can bind the number itself. The result is 0 when listening failed.
uint16_t freeLocalPort()
{
    uint16_t port = 0;
    int fd = listenLocal("127.0.0.1", &port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool waitForListener(uint16_t port, int timeoutMs)
{
    char wanted[16];
    // The kernel prints ports as four upper-case hex digits: 8080 becomes :1F90.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            bool onLoopback = local.rfind("0100007F", 0) == 0 || local.rfind("00000000", 0) == 0;
            // For 0100007F:1F90, substr(8) is :1F90. State 0A is LISTEN, which leaves out
            // connections that merely use the same local port. The size check keeps substr from
            // throwing on a short line.
            if (onLoopback && local.size() >= 13 && local.substr(8) == wanted && state == "0A")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SmtpPeer::SmtpPeer(uint16_t port)
{
    port_ = port != 0 ? port : freeLocalPort();
    // The wait for the port happens only if the process was started, so a failed start gives false
    // at once.
    running_ =
        process_.start({kPython, peerScript("smtp_peer.py"), "--port", std::to_string(port_), "--dir", folder_.path(),
                        "--user", kUser, "--password", kPassword, "--refuse-domain", kRefusedDomain},
                       serverOptions(folder_.path() + "/server.log")) &&
        waitForListener(port_, kStartLimitMs);
}

std::string SmtpPeer::sessionBytes(int n) const { return folder_.read("session" + std::to_string(n) + ".raw"); }

// Counts message1, message2 and so on up to the first name that does not exist: with 1, 2 and 4
// present the result is 2.
int SmtpPeer::messageCount() const
{
    int n = 0;
    while (folder_.exists("message" + std::to_string(n + 1)))
        ++n;
    return n;
}

std::string SmtpPeer::mailFrom(int n) const { return folder_.read("message" + std::to_string(n) + "/mail_from"); }

std::vector<std::string> SmtpPeer::recipients(int n) const
{
    std::istringstream in(folder_.read("message" + std::to_string(n) + "/rcpt_tos"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string SmtpPeer::login(int n) const { return folder_.read("message" + std::to_string(n) + "/login"); }

std::string SmtpPeer::textPart(int n) const { return folder_.read("message" + std::to_string(n) + "/text"); }

std::string SmtpPeer::attachment(int n, const std::string& name) const
{
    return folder_.read("message" + std::to_string(n) + "/attachments/" + name);
}

bool SmtpPeer::hasAttachment(int n, const std::string& name) const
{
    return folder_.exists("message" + std::to_string(n) + "/attachments/" + name);
}

// vsftpd as root inside the test's namespace: anonymous login without a
// password, chrooted into home (owned by root, read-only), uploads only into
// home/upload, which belongs to the unprivileged user the sessions run as.
FtpPeer::FtpPeer(FtpServerKind kind, const std::string& passiveAddress) : kind_(kind)
{
    port_ = freeLocalPort();
    fs::create_directories(home() + "/" + kWritableFolder);
    // mkdtemp creates the folder with mode 0700; without this the unprivileged session user could
    // not pass through it to home.
    chmod(folder_.path().c_str(), 0755);
    chmod(home().c_str(), 0755);
    std::string log = folder_.path() + "/server.log";
    if (kind_ == FtpServerKind::Vsftpd) {
        fs::create_directories(folder_.path() + "/empty");
        chmod((folder_.path() + "/empty").c_str(), 0755);
        // The sessions run as the user the vsftpd package creates; its home must exist.
        const passwd* sessionUser = getpwnam("ftp");
        // Without that user, or the right to chown, the constructor ends before any process is
        // started and running_ stays false.
        if (sessionUser == nullptr ||
            chown((home() + "/" + kWritableFolder).c_str(), sessionUser->pw_uid, sessionUser->pw_gid) != 0)
            return;
        // background=NO keeps the server in the child that process_ started. With listen_ipv6=NO
        // the listener shows up in the IPv4 table, the only one waitForListener reads.
        std::string conf = "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
                           "listen_address=127.0.0.1\nlisten_port=" +
            std::to_string(port_) +
            "\n"
            "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\n"
            "anon_root=" +
            home() +
            "\nftp_username=ftp\nnopriv_user=nobody\n"
            "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=NO\n"
            "anon_umask=022\nsecure_chroot_dir=" +
            folder_.path() +
            "/empty\n"
            "pasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
            "isolate=NO\nisolate_network=NO\nseccomp_sandbox=NO\n"
            "syslog_enable=NO\nxferlog_enable=YES\nxferlog_std_format=NO\n"
            "log_ftp_protocol=YES\nvsftpd_log_file=" +
            folder_.path() +
            "/vsftpd.log\n"
            "use_localtime=NO\n";
        if (!passiveAddress.empty())
            conf += "pasv_address=" + passiveAddress + "\n";
        std::string confPath = folder_.path() + "/vsftpd.conf";
        writeAll(confPath, conf);
        chmod(confPath.c_str(), 0600);
        running_ = process_.start({kVsftpd, confPath}, serverOptions(log));
    } else {
        std::vector<std::string> argv = {kPython,      peerScript("ftp_peer.py"),
                                         "--port",     std::to_string(port_),
                                         "--dir",      home(),
                                         "--user",     kPyftpdUser,
                                         "--password", kPyftpdPassword};
        if (!passiveAddress.empty()) {
            argv.push_back("--passive-address");
            argv.push_back(passiveAddress);
        }
        running_ = process_.start(argv, serverOptions(log));
    }
    running_ = running_ && waitForListener(port_, kStartLimitMs);
}

const char* FtpPeer::user() const { return kind_ == FtpServerKind::Vsftpd ? "anonymous" : kPyftpdUser; }

const char* FtpPeer::password() const { return kind_ == FtpServerKind::Vsftpd ? "" : kPyftpdPassword; }

// vsftpd.log is named only in the vsftpd configuration; when the file does not exist, its read
// adds nothing.
std::string FtpPeer::log() const { return folder_.read("server.log") + folder_.read("vsftpd.log"); }

bool FtpPeer::hasFile(const std::string& folder, const std::string& name) const
{
    // The top folder "/" adds no path part: "/" with a.jpg gives home/a.jpg, "upload" gives
    // home/upload/a.jpg.
    return fs::exists(home() + "/" + (folder == "/" ? "" : folder + "/") + name);
}

std::string FtpPeer::file(const std::string& folder, const std::string& name) const
{
    return readAll(home() + "/" + (folder == "/" ? "" : folder + "/") + name);
}
