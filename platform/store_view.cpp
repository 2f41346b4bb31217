#include "store_view.h"

#include "store_loader.h"

#include <cstdlib>

namespace store_view {

char* liveValue(const char* section, const char* key, const char* fallback)
{
    if (!store::getConfigValue)
        return const_cast<char*>(fallback);
    char* value = store::getConfigValue(section, key, 0, const_cast<char*>(fallback));
    return value ? value : const_cast<char*>(fallback);
}

char* copyValue(const char* section, const char* key, char* out, size_t size, const char* fallback)
{
    if (size == 0)
        return out;
    const char* value = liveValue(section, key, fallback);
    if (!value)
        value = "";
    // The store may rewrite the value meanwhile: copy byte by byte up to the limit.
    size_t n = 0;
    while (n + 1 < size && value[n] != '\0') {
        out[n] = value[n];
        ++n;
    }
    out[n] = '\0';
    return out;
}

long numberValue(const char* section, const char* key, long fallback)
{
    return numberAt(liveValue(section, key, ""), fallback);
}

long numberAt(const char* live, long fallback)
{
    if (!live)
        return fallback;
    // The store may rewrite the value meanwhile: copy byte by byte up to the limit.
    char text[32];
    size_t n = 0;
    while (n + 1 < sizeof text && live[n] != '\0') {
        text[n] = live[n];
        ++n;
    }
    text[n] = '\0';
    if (text[0] == '\0')
        return fallback;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return (end && *end == '\0') ? v : fallback;
}

int isValidIP(unsigned addressNetworkOrder) { return store::IsValidIP ? store::IsValidIP(addressNetworkOrder) : 0; }

} // namespace store_view
