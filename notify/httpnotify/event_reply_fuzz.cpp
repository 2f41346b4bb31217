// What an event server answers, read as the worker reads it (the status line,
// then its code), and an event server address as set through the web pages.
#include "client_socket.h"
#include "event_request.h"
#include "fuzz_connection.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = testsupport::fuzzConnectionSending(data, size);
    if (fd < 0)
        return 0;
    char status[kStatusLineCapacity + 1];
    if (upload::readLine(fd, status, kStatusLineCapacity, upload::ClientTimeouts{}) >= 0) {
        isSuccessStatus(status);
        statusCode(status);
    }
    upload::closeSocket(fd);

    EventServerAddress server;
    const std::string address(reinterpret_cast<const char*>(data), size);
    if (parseEventServer(address, server))
        buildEventRequest(server, "a", "b", "user", "pass");
    return 0;
}
