/*
 * Both functions size the buffer as strlen plus one, so an empty string still gets one byte.
 */
#include "str_dup.h"

#include <cstring>

char* strDup(const char* s)
{
    if (s == nullptr)
        return nullptr;
    size_t size = std::strlen(s) + 1;
    char* copy = new char[size];
    std::memcpy(copy, s, size);
    return copy;
}

char* strDupSize(const char* s)
{
    if (s == nullptr)
        return nullptr;
    return new char[std::strlen(s) + 1];
}
