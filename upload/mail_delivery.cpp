/*
 * Runs the SMTP dialogue for one mail and tries a second server when the first fails.
 * bindMailServer turns numbered settings into pointers, and deliverMail hands each server that has
 * an address to sendTo, which goes through the dialogue in protocol order and calls writeBody for
 * the content. Both attempts share one smtp client, so it is closed after each of them.
 */
#include "mail_delivery.h"

#include "system_log.h"

#include <cstdio>
#include <string>

namespace upload {
namespace {

constexpr const char* kSmtpPort = "25";
constexpr const char* kPreamble = "This is a MIME multipart message. Your mail reader isn't MIME capable.\r\n"
                                  "You might not be able to read parts or all of this message.\r\n";

bool empty(const char* value) { return value == nullptr || value[0] == '\0'; }
const char* text(const char* value) { return value != nullptr ? value : ""; }

// Cuts the text at 159 characters; a format may use fewer strings than are passed.
void logLine(const char* format, const char* a = "", const char* b = "")
{
    char line[160];
    std::snprintf(line, sizeof line, format, a, b);
    log_main(line);
}

bool sendTo(smtp& client, const MailServer& to, const MailServer (&servers)[2], const char* subject,
            const char* textPartName, const std::function<bool()>& writeBody)
{
    if (client.DoOpen(to.address, kSmtpPort) <= 0) {
        logLine("SMTP: Connect to Server %s:%s Error", to.address, kSmtpPort);
        return false;
    }
    if (client.InitalAfterOpen() != 1) {
        logLine("SMTP: Initial Error");
        return false;
    }
    // The server decides whether it takes mail after a failed login.
    if (client.authOffered && client.DoLogin(text(to.user), text(to.password)) != 1)
        logLine("SMTP: Login Error [%s]", to.address);
    if (client.SendMailFrom(text(to.returnAddress)) != 1) {
        logLine("SMTP: Mail From Error [%s]", to.address);
        return false;
    }
    for (const MailServer& server : servers)
        if (!empty(server.mailTo) && client.SendRCPTTo(server.mailTo) < 0)
            break; // no reply: the message is still attempted
    std::string recipients = std::string(text(servers[0].mailTo)) + ";" + text(servers[1].mailTo);
    // The steps run from left to right and stop at the first failure, so when writeBody gives
    // false SendBodyEnd is not reached and the partial message is not ended.
    bool ended = client.SendHeader(text(to.returnAddress), recipients.c_str(), nullptr, nullptr, subject) == 1 &&
        client.SendMime() == 1 && client.SendPartHeader(1, "multipart/mixed", nullptr, "7bit", nullptr) == 1 &&
        client.SendPartContent(smtp::kText, kPreamble, nullptr, nullptr, 0, nullptr, nullptr, 0, 0) == 1 &&
        client.SendPartHeader(0, "text/plain", "us-ascii", "7bit", textPartName) == 1 && writeBody() &&
        client.SendBodyEnd() > 0;
    if (!ended)
        logLine("SMTP: Send Data Error [%s]", to.address);
    return ended;
}

} // namespace

MailServer bindMailServer(int n, const ValueLookup& lookup)
{
    auto bind = [&](const char* format) {
        char key[16];
        // With n = 1 the first key is serverip01. The longest, returnemail01, needs 14 of the 16
        // bytes.
        std::snprintf(key, sizeof key, format, n);
        return lookup("smtp", key);
    };
    MailServer server;
    server.address = bind("serverip%02d");
    server.mailTo = bind("mailto%02d");
    server.user = bind("username%02d");
    server.password = bind("password%02d");
    server.returnAddress = bind("returnemail%02d");
    return server;
}

bool deliverMail(smtp& client, const MailServer (&servers)[2], const char* subject, const char* textPartName,
                 const std::function<bool()>& writeBody)
{
    for (const MailServer& to : servers) {
        if (empty(to.address))
            continue;
        // writeBody can run once for each server, so it has to be able to write the same content
        // again from the start.
        bool sent = sendTo(client, to, servers, subject, textPartName, writeBody);
        client.DoClose();
        if (sent)
            return true;
    }
    // Also reached when neither server has an address.
    return false;
}

} // namespace upload
