#pragma once
// The reply head the device's forms write themselves: status line, "Server:"
// with the host name, the no-cache lines, the form's own lines, an empty line.
#include "webs.h"

#include <initializer_list>

void writePlainHead(webs_t wp, const char* statusLine, std::initializer_list<const char*> lines);

// Forms that replace the software, reset or carry every setting and password
// are the first user's: anyone else gets 404 and true.
bool refuseUnlessFirstUser(webs_t wp);
