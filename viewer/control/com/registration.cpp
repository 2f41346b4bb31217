/*
 * Writes and removes the registry entries that let COM find this module's classes and type
 * library. RegisterComClass builds the keys under HKEY_CLASSES_ROOT through SetKey, adding the
 * control entries and component categories when the entry is a control, and UnregisterComClass
 * deletes the same two trees. Writing there normally needs elevated rights, and the category step
 * needs COM initialised on the thread.
 */
#include "registration.h"

#include "module_state.h"

#include <comcat.h>
#include <oleauto.h>

#include <string>

namespace com {

HRESULT RegisterModuleTypeLib()
{
    ITypeLib* library = nullptr;
    // The type library is loaded from the module's own file, and loading it with this flag also
    // registers it. The returned interface is of no further use.
    HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_REGISTER, &library);
    if (library)
        library->Release();
    return hr;
}

HRESULT UnregisterModuleTypeLib(REFGUID library, WORD major, WORD minor, LCID locale)
{
    HRESULT hr = UnRegisterTypeLib(library, major, minor, locale, kModuleSysKind);
    return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr; // not registered
}

static std::wstring GuidText(const GUID& guid)
{
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// HKCR\path, its default value (when given) and named values.
static bool SetKey(const std::wstring& path, const wchar_t* value, const wchar_t* name = nullptr)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG status = ERROR_SUCCESS;
    // A null value just creates the key, as for the Control marker. The size is in bytes and
    // includes the terminator: "Apartment" takes (9 + 1) * 2 = 20.
    if (value) {
        status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

static bool RegisterCategories(const CLSID& clsid, const std::vector<GUID>& categories)
{
    if (categories.empty())
        return true;
    ICatRegister* registrar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void**>(&registrar))))
        return false;
    // Copied because the call takes a pointer to non-const elements.
    std::vector<CATID> ids(categories);
    HRESULT hr = registrar->RegisterClassImplCategories(clsid, static_cast<ULONG>(ids.size()), ids.data());
    registrar->Release();
    return SUCCEEDED(hr);
}

bool RegisterComClass(const ClassRegistration& entry)
{
    std::wstring clsid = GuidText(*entry.clsid);
    std::wstring key = L"CLSID\\" + clsid;
    std::wstring path = ModulePath();
    // The chain stops at the first failure, and keys written before it stay until
    // UnregisterComClass removes them.
    bool ok = SetKey(key, entry.typeName) && SetKey(key + L"\\InprocServer32", path.c_str()) &&
        SetKey(key + L"\\InprocServer32", L"Apartment", L"ThreadingModel") && SetKey(key + L"\\ProgID", entry.progId) &&
        SetKey(entry.progId, entry.typeName) && SetKey(std::wstring(entry.progId) + L"\\CLSID", clsid.c_str());
    if (ok && entry.control) {
        // The format is the module path, a comma and the resource number, such as
        // "C:\dir\file.ocx, 101".
        std::wstring bitmap = path + L", " + std::to_wstring(entry.toolboxBitmap);
        std::wstring status = std::to_wstring(entry.miscStatus);
        // The subkey 1 stands for DVASPECT_CONTENT and carries the real flags; the 0 above it is
        // the default for other aspects.
        ok = SetKey(key + L"\\Control", nullptr) && SetKey(key + L"\\ToolboxBitmap32", bitmap.c_str()) &&
            SetKey(key + L"\\MiscStatus", L"0") && SetKey(key + L"\\MiscStatus\\1", status.c_str()) &&
            SetKey(key + L"\\TypeLib", GuidText(*entry.typeLib).c_str()) &&
            SetKey(key + L"\\Version", entry.typeLibVersion) && RegisterCategories(*entry.clsid, entry.categories);
    }
    return ok;
}

static bool DeleteTree(const std::wstring& path)
{
    LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A missing key counts as removed, so unregistering twice still succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool UnregisterComClass(const ClassRegistration& entry)
{
    return DeleteTree(L"CLSID\\" + GuidText(*entry.clsid)) && DeleteTree(entry.progId);
}

} // namespace com
