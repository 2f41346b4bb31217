#pragma once
// One mail to one server, as every mail of the device is built: EHLO, AUTH
// LOGIN when offered, MAIL FROM, the recipients of both mailto settings, the
// header, the preamble, a text part, then what the caller writes. Failures are
// written to the system log with the server's address only, never a secret.
#include "smtp.h"

#include <functional>

namespace upload {

struct MailServer {
    const char* address = nullptr;
    const char* mailTo = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* returnAddress = nullptr;
};

// Binds the five smtp values of server n (1 or 2) through lookup.
using ValueLookup = std::function<const char*(const char* section, const char* key)>;
MailServer bindMailServer(int n, const ValueLookup& lookup);

// Sends to servers[0], else servers[1]; true when one accepted the message.
// writeBody writes the text part's body and any further parts; it returns
// false when the message must not be ended. textPartName may be null.
bool deliverMail(smtp& client, const MailServer (&servers)[2], const char* subject, const char* textPartName,
                 const std::function<bool()>& writeBody);

} // namespace upload
