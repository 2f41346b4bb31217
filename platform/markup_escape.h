#pragma once
#include <string>

// Text with &, <, >, " and ' replaced by character references: safe as text
// or as a quoted attribute value in HTML and in XML.
std::string markupEscaped(const std::string& text);
