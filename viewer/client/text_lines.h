#pragma once
// Splits a header block into lines at CR LF, CR or LF; the breaks are dropped.
#include <string>
#include <vector>

std::vector<std::string> splitLines(const std::string& text);
