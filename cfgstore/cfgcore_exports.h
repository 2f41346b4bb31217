#pragma once
// Everything cfgcore.so exports (the library is built with hidden visibility):
// the 19 bound entry points and the helpers other programs may call by name.
#include "cfgcore_entry_points.h"
#include "ini_element.h"
#include "system_config.h"

#define CFGCORE_EXPORT extern "C" __attribute__((visibility("default")))

#define CFGCORE_DECLARE_EXPORT(name, ret, args) CFGCORE_EXPORT ret name args;
CFGCORE_ENTRY_POINTS(CFGCORE_DECLARE_EXPORT)
#undef CFGCORE_DECLARE_EXPORT

// Copies the live value (or fallback when the key does not exist) into buffer,
// at most size - 1 characters, always terminated; returns the live value's
// address or fallback. With a null buffer it only returns.
CFGCORE_EXPORT char* getConfigValue1(const char* section, const char* key, char* buffer, int size,
                                     const char* fallback);

// Text helpers of the checks. Trim drops trailing, then leading spaces in place.
CFGCORE_EXPORT char* Trim(char* text);
CFGCORE_EXPORT int ToUpper(int c);
CFGCORE_EXPORT int IsInteger(const char* text); // digits only; the empty text counts
CFGCORE_EXPORT int IsNumeric(const char* text); // digits and points; the empty text counts

// Checks by value type: each trims value in place, then 1 or an error code.
CFGCORE_EXPORT int Check_String(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Numeric(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_IP(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Port(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_MulticastIP(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Range_Num(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Assign_Num(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Time_HM_24(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_NetMASK_IP(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_MAC_Addr(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_String_Hex(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Date(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Time(char* value, const tag_SystemConfig* row);
CFGCORE_EXPORT int Check_Integer(char* value, const tag_SystemConfig* row);

// Uniqueness checks against the live store (staged values count).
CFGCORE_EXPORT int CheckItem_UserName(const char* value, const tag_IniElement* keyRow);
CFGCORE_EXPORT int CheckItem_Port(const char* value, const tag_SystemConfig* row);

// The full check of a value for a live key: type, then uniqueness class.
// 0 when the default table has no row for the key. Trims value in place.
CFGCORE_EXPORT int CheckValueValid(const tag_IniElement* sectionRow, const tag_IniElement* keyRow, char* value);

// Semaphore helpers, never with the undo flag. P_timed: 0 taken, -2 timed out
// or interrupted, -1 other failure.
CFGCORE_EXPORT int P(int set, int n);
CFGCORE_EXPORT int V(int set, int n);
CFGCORE_EXPORT int WaitZero(int set, int n);
CFGCORE_EXPORT int P_timed(int set, int n, double seconds);
