/*
 * Keeps the library's entry points in one macro list, so that code needing a declaration, a
 * pointer or a name for each of them can be generated from the same rows. A user defines a macro
 * with three parameters, passes it as X and gets one expansion per row. The name table below is
 * built this way, so its order follows the list.
 */
#pragma once
// The 19 entry points of the configuration store library cfgcore, in the order
// the loader binds them. This one list declares the library's exports (cfgstore)
// and the program-side function pointers that openDLL fills (store_loader.h).

struct tag_IniElement;
// The list uses these two structs through pointers, so declaring them is enough and their layouts
// are not needed here.
struct tag_SystemConfig;

// A row is name, return type and parameter list. The parameter list keeps its own parentheses so
// that its commas do not split it into more macro arguments, and can be pasted straight after a
// declarator: ret (*name) args makes a function pointer. Row order sets the table index, from
// initConfigShareMemory at 0 to setSectionDefault at 18, so a row inserted in the middle shifts
// those after it.
#define CFGCORE_ENTRY_POINTS(X)                                                                                        \
    X(initConfigShareMemory, int, (void))                                                                              \
    X(endConfigShareMemory, int, (void))                                                                               \
    X(lockConfigSetting, int, (void))                                                                                  \
    X(getConfigValue, char*, (const char* section, const char* key, int ignored, char* fallback))                      \
    X(setConfigValue, int, (const char* section, const char* key, const char* value, int mode))                        \
    X(startProcess, int, (void))                                                                                       \
    X(getConfigShareMemory, tag_IniElement*, (void))                                                                   \
    X(IsValidIP, int, (unsigned address))                                                                              \
    X(ChangeValue, int, (tag_IniElement * row))                                                                        \
    X(getIniElement, tag_IniElement*, (const char* section, const char* key))                                          \
    X(getFirmwareVersion, unsigned, (void))                                                                            \
    X(getSystemConfig, const tag_SystemConfig*, (const char* section, const char* key))                                \
    X(getIniElementMaxValue, int, (const char* section, const char* key))                                              \
    X(my_printf, void, (const char* format, ...))                                                                      \
    X(resetConfigLock, int, (void))                                                                                    \
    X(getErrorString, const char*, (int code))                                                                         \
    X(getConfigValueExist, tag_IniElement*, (const char* section, const char* key))                                    \
    X(checkValueValid, int, (const char* section, const char* key, const char* value))                                 \
    X(setSectionDefault, int, (const char* section))

#define CFGCORE_NAME_STRING(name, ret, args) #name,
constexpr const char* kCfgcoreEntryPointNames[] = {CFGCORE_ENTRY_POINTS(CFGCORE_NAME_STRING)};
#undef CFGCORE_NAME_STRING
// Stops the build when a row is added or removed without changing the count; a swapped or renamed
// row passes unnoticed.
static_assert(sizeof(kCfgcoreEntryPointNames) / sizeof(kCfgcoreEntryPointNames[0]) == 19);
