#pragma once
// Text between COM's wide strings and the control's UTF-8 strings.
#include <windows.h>
#include <oleauto.h>

#include <string>

std::string FromWide(const wchar_t* text);
std::wstring ToWide(const std::string& text);
inline std::string FromBstr(BSTR text) { return text ? FromWide(text) : std::string(); }
// A new BSTR owned by the caller.
BSTR ToBstr(const std::string& text);
