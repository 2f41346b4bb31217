#include "dns_resolver.h"

#include "store_loader.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>

namespace {

constexpr size_t kValueWidth = 100; // width of a store value field

// Live value pointers of the two servers, taken from the store on first use.
std::atomic<const char*> dnsServer1{nullptr};
std::atomic<const char*> dnsServer2{nullptr};

// Copies a live value (another process may rewrite it) into text.
void copyValue(const char* live, char (&text)[kValueWidth + 1])
{
    size_t length = live != nullptr ? strnlen(live, kValueWidth) : 0;
    if (length > 0)
        std::memcpy(text, live, length);
    text[length] = '\0';
}

} // namespace

int ngethostbyname(const char* name, void* address)
{
    if (name == nullptr || address == nullptr)
        return -1;
    in_addr dotted{};
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        std::memcpy(address, &dotted, 4);
        return 1;
    }
    if ((dnsServer1 == nullptr || dnsServer2 == nullptr) && store::getConfigValue != nullptr) {
        dnsServer1 = store::getConfigValue("network", "dns01", 0, nullptr);
        dnsServer2 = store::getConfigValue("network", "dns02", 0, nullptr);
    }
    char server1[kValueWidth + 1];
    char server2[kValueWidth + 1];
    copyValue(dnsServer1, server1);
    copyValue(dnsServer2, server2);
    const char* servers[] = {server1, server2};
    return resolveWithServers(name, servers, 2, address);
}
