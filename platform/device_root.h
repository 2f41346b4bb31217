#pragma once
#include <string>

// Every absolute device path (/userdisk, /inilog, /dev/..., /tmp/...) is resolved
// under the directory named by NUVRA_ROOT; unset or empty means "/", as on the board.
std::string deviceRoot();
std::string devicePath(const std::string& absolutePath);
