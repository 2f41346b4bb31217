#pragma once
// The reply head the device's forms write themselves: status line, "Server:"
// with the host name, the no-cache lines, the form's own lines, an empty line.
#include "webs.h"

#include <initializer_list>

void writePlainHead(webs_t wp, const char* statusLine, std::initializer_list<const char*> lines);
