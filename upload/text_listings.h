#pragma once
// The listings alarmsend mails as a text part: the live configuration in INI
// form (secrets masked), the system log (older file first) and the diagnosis
// report, one text line (ending in a line feed) per entry.
#include <functional>
#include <string>
#include <vector>

namespace upload {

using Listing = std::vector<std::string>;
constexpr size_t kListingMaxLines = 2000;
constexpr size_t kListingLineWidth = 160; // terminator included

// Passwords, SNMP communities and keys: never mailed.
bool isSecretSetting(const char* section, const char* key);

// Every readable row of the default table, its live value by lookup.
Listing configurationListing(const std::function<const char*(const char* section, const char* key)>& lookup);
// The records of the two system log files (device paths), older file first.
Listing systemLogListing();
// The diagnosis report in pieces of at most 79 characters; empty when the
// report cannot be read.
Listing diagnosisListing();

} // namespace upload
