#pragma once
// Self-registration of the module's classes and type library under
// HKEY_CLASSES_ROOT.
#include <oaidl.h>
#include <windows.h>

#include <vector>

namespace com {

// The platform this module is built for, as type libraries are registered.
#ifdef _WIN64
constexpr SYSKIND kModuleSysKind = SYS_WIN64;
constexpr char kModulePlatformKey[] = "win64";
#else
constexpr SYSKIND kModuleSysKind = SYS_WIN32;
constexpr char kModulePlatformKey[] = "win32";
#endif

struct ClassRegistration {
    const CLSID* clsid = nullptr;
    const wchar_t* progId = nullptr;
    const wchar_t* typeName = nullptr;
    // Controls only: a control key, the toolbox bitmap resource, the
    // miscellaneous status, the type library and the implemented categories.
    bool control = false;
    int toolboxBitmap = 0;
    DWORD miscStatus = 0;
    const GUID* typeLib = nullptr;
    const wchar_t* typeLibVersion = nullptr;
    std::vector<GUID> categories;
};

// The type library of the module's own resources (resource 1).
HRESULT RegisterModuleTypeLib();
HRESULT UnregisterModuleTypeLib(REFGUID library, WORD major, WORD minor, LCID locale);

// Apartment threaded in-process server, ProgID, type name; false on a failure.
bool RegisterComClass(const ClassRegistration& entry);
// Removes the class's keys and its ProgID; a class not registered is fine.
bool UnregisterComClass(const ClassRegistration& entry);

} // namespace com
