#pragma once
#include <string>

// Standard base64 (RFC 4648) of the bytes, with padding and no line breaks.
std::string base64Encode(const std::string& bytes);
