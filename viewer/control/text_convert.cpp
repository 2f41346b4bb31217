/*
 * Converts between UTF-16 and UTF-8 in two passes, the first measuring and the second writing. The
 * length -1 makes Windows count the terminating null, so "ab" measures 3 and is trimmed to 2; a
 * failed conversion (0) gives an empty string, as empty text (1) does.
 */
#include "text_convert.h"

#include <windows.h>

std::string FromWide(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return "";
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::wstring ToWide(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return L"";
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

BSTR ToBstr(const std::string& text) { return SysAllocString(ToWide(text).c_str()); }
