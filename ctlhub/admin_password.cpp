/*
 * Sets an account's system password by feeding one line to chpasswd, then overwrites that line in
 * memory. The start-up and userpass01 step goes through the same checks, which come before the
 * line is built because a colon in the account would move the field boundary and a line break
 * would begin a second entry.
 */
#include "admin_password.h"

#include "tool_paths.h"

#include "spawn.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace hub {
namespace {

bool hasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Overwrites the copy of the password before the memory is released.
void wipe(std::string& secret)
{
    // Volatile keeps the compiler from dropping these writes as useless just before the string is
    // cleared.
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

} // namespace

int ApplyAdminPassword(const char* account, const char* password)
{
    if (account == nullptr || password == nullptr || *account == '\0' || *password == '\0' ||
        std::strchr(account, ':') != nullptr || hasLineBreak(account) || hasLineBreak(password))
        return -1;
    std::string line = std::string(account) + ":" + password + "\n";
    int status = runProgram({tool::kChpasswd}, tool::kToolMs, line);
    // Runs before the status is examined, so the line is overwritten after a failure too.
    wipe(line);
    return status == 0 ? 0 : -1;
}

void applyAccountPassword(const char* password)
{
    if (password == nullptr || *password == '\0')
        return;
    if (ApplyAdminPassword(kAdminAccount, password) != 0)
        std::printf("ctlhub: the password of %s was not changed\n", kAdminAccount);
}

} // namespace hub
