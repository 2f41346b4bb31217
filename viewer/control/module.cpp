// The control module: its exported functions and class factories.
// The stream client's sockets header precedes windows.h.
#include "liveviewx_ctrl.h"

#include "com/class_factory.h"
#include "com/module_state.h"
#include "com/registration.h"
#include "liveviewx_ids.h"
#include "property_page.h"

#include <comcat.h>
#include <olectl.h>

namespace {

// DllGetClassObject hands out interfaces of these two objects instead of making a factory for each
// call.
com::ClassFactory<CLiveViewXCtrl> controlFactory;
com::ClassFactory<CLiveViewXPropPage> pageFactory;

// {7DD95801-9882-11CF-9FA9-00AA006C42C4} and {7DD95802-...}: safe for
// scripting and for initialisation.
const CATID kSafeForScripting = {0x7dd95801, 0x9882, 0x11cf, {0x9f, 0xa9, 0x00, 0xaa, 0x00, 0x6c, 0x42, 0xc4}};
const CATID kSafeForInitializing = {0x7dd95802, 0x9882, 0x11cf, {0x9f, 0xa9, 0x00, 0xaa, 0x00, 0x6c, 0x42, 0xc4}};
// {40FC6ED4-2438-11CF-A3DB-080036F12502}
const CATID kControl = {0x40fc6ed4, 0x2438, 0x11cf, {0xa3, 0xdb, 0x08, 0x00, 0x36, 0xf1, 0x25, 0x02}};

// Registration and unregistration both build their entry here, so they work on the same class,
// ProgID and categories.
com::ClassRegistration ControlClass()
{
    com::ClassRegistration entry;
    entry.clsid = &CLSID_LiveViewX;
    entry.progId = liveviewx::kControlProgId;
    entry.typeName = L"LiveViewX Control";
    entry.control = true;
    entry.toolboxBitmap = 249;
    entry.miscStatus = liveviewx::kMiscStatus;
    entry.typeLib = &LIBID_LIVEVIEWXLib;
    entry.typeLibVersion = L"1.1";
    entry.categories = {kControl, kSafeForScripting, kSafeForInitializing};
    return entry;
}

// The fields the control sets for its toolbox bitmap, status bits, type library and categories
// keep their defaults here.
com::ClassRegistration PageClass()
{
    com::ClassRegistration entry;
    entry.clsid = &CLSID_LiveViewXPropPage;
    entry.progId = liveviewx::kPropPageProgId;
    entry.typeName = L"LiveViewX Property Page";
    return entry;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // The page's dialog template and caption string are loaded through this handle, so it is
        // stored as soon as the module is attached.
        com::SetModuleInstance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllRegisterServer()
{
    if (FAILED(com::RegisterModuleTypeLib()))
        return SELFREG_E_TYPELIB;
    // The type library comes first, and the first failure ends the call: if the control's class
    // fails, the page is not tried. Steps already done are not undone.
    if (!com::RegisterComClass(ControlClass()) || !com::RegisterComClass(PageClass()))
        return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    if (FAILED(com::UnregisterModuleTypeLib(LIBID_LIVEVIEWXLib, liveviewx::kTypeLibMajor, liveviewx::kTypeLibMinor,
                                            liveviewx::kTypeLibLocale)))
        return SELFREG_E_TYPELIB;
    if (!com::UnregisterComClass(ControlClass()) || !com::UnregisterComClass(PageClass()))
        return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    // For a known class the factory's own answer is returned, so an interface it lacks is not
    // reported as a missing class.
    if (clsid == CLSID_LiveViewX)
        return controlFactory.QueryInterface(riid, out);
    if (clsid == CLSID_LiveViewXPropPage)
        return pageFactory.QueryInterface(riid, out);
    // COM callers expect a null pointer along with a failure code.
    if (out)
        *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE makes COM keep the module loaded.
STDAPI DllCanUnloadNow() { return com::CanUnload() ? S_OK : S_FALSE; }
