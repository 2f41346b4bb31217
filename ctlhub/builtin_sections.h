#pragma once
#include "ini_element.h"

namespace hub {

// Rows 0 to 78 of the configuration segment: the four built-in flag sections
// (additional, event, process, extraflag), every key "0", chained by their next
// links (the last one, extraflag at row 77, is linked on by the INI rows).
constexpr int kBuiltinRows = 79;
constexpr int kLastBuiltinSection = 77;
void copyBuiltinSections(tag_IniElement* rows);

} // namespace hub
