// What a mail or FTP server sends on the control connection, read by the SMTP
// and FTP clients' reply readers until the connection ends.
#include "ftp.h"
#include "fuzz_connection.h"
#include "smtp.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kMaxReplies = 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > testsupport::kMaxFuzzConnectionInput)
        return 0;
    {
        smtp mail;
        mail.sock = testsupport::fuzzConnectionSending(data, size);
        if (mail.sock < 0)
            return 0;
        mail.connected = 1;
        for (int n = 0; n < kMaxReplies && mail.GetReply() >= 0; ++n) {
        }
    }
    {
        ftp transfer;
        transfer.controlSock = testsupport::fuzzConnectionSending(data, size);
        if (transfer.controlSock < 0)
            return 0;
        transfer.connected = 1;
        for (int n = 0; n < kMaxReplies && transfer.GetReply() >= 0; ++n) {
        }
    }
    return 0;
}
