#include "secret_keys.h"

#include <cstring>

namespace {

bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

} // namespace

bool isSecretKey(const char* section, const char* key)
{
    if (!section || !key)
        return false;
    if (strcmp(section, "security") == 0)
        return startsWith(key, "userpass");
    if (strcmp(section, "smtp") == 0 || strcmp(section, "ftp") == 0 || strcmp(section, "ddns") == 0 ||
        strcmp(section, "httpevent") == 0) {
        return startsWith(key, "password");
    }
    if (strcmp(section, "snmp") == 0) {
        return strcmp(key, "rocomm") == 0 || strcmp(key, "rwcomm") == 0 || startsWith(key, "trapcomm") ||
            strcmp(key, "admindpvcy") == 0;
    }
    return false;
}
