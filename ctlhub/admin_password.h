#pragma once

// The operating-system password of the device's login account follows
// security/userpass01. The password travels only on chpasswd's standard input
// and is never printed, logged or placed in an argument vector.
namespace hub {

constexpr char kAdminAccount[] = "admin";

// Runs chpasswd with the line "account:password\n" on its standard input. 0 when
// chpasswd ran and succeeded; -1 when refused (an empty password, a line break in
// either text, a colon in the account) or when the tool failed or timed out.
int ApplyAdminPassword(const char* account, const char* password);

// The password step at start-up and for userpass01: an empty value changes
// nothing.
void applyAccountPassword(const char* password);

} // namespace hub
