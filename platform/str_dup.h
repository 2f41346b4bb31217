#pragma once

// A new[] copy of s with its terminator; NULL for NULL. Free with delete[].
char* strDup(const char* s);
// A new[] buffer of strlen(s) + 1 bytes, uninitialised; NULL for NULL.
char* strDupSize(const char* s);
