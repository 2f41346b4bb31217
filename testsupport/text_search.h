#pragma once
// Counting what a log or a capture holds.
#include <cstddef>
#include <string>

namespace testsupport {

// How often what occurs in text (overlapping occurrences count).
inline size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace testsupport
