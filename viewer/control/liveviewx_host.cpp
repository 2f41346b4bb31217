// A small container for the control, run under wine by the control's tests.
// It embeds the control in a window (optionally as a page at an address),
// drives it through IDispatch by name as a page's script does, prints its
// events, and reads back what registration left and the type library.
//
//   liveviewx_host registry | typelib | persist | storage | safety | page
//   liveviewx_host run < commands     one command a line (see RunCommands)
#include "os_seam.h"

#include "com/registration.h"
#include "host_event_sink.h"
#include "liveviewx_ids.h"

#include <commctrl.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>
#include <urlmon.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Converts UTF-8 to UTF-16 in two calls, the first for the length and the second for the text.
// Empty text and text that cannot be converted both come back as an empty string.
std::wstring Wide(const std::string& text)
{
    // The -1 makes the length include the terminating null, so the string is made one shorter.
    // "ab" gives 3: the string holds 2 characters and the second call's null lands on the string's
    // own terminator. Empty text gives 1 and skips the second call.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
    return out;
}

// The text has braces, as the registry's keys under CLSID, TypeLib and Interface spell it, so
// callers can append it to a key path. It takes 38 characters and a null, which fits the 40 given.
std::string GuidText(const GUID& guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Narrow(text);
}

// --- registry -------------------------------------------------------------

std::string RegistryValue(const std::string& key, const char* name = nullptr)
{
    // A null name reads the key's default value. The answer is text in all cases, so ShowRegistry
    // can print a line without checking for errors.
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    // The type filter accepts plain strings alone. A missing key, a value of another type and one
    // too long for the buffer therefore all read as "<missing>".
    if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return "<missing>";
    return data;
}

// Tells whether the key can be opened for reading, so a key that exists but is denied to this user
// counts as absent too.
bool KeyExists(HKEY root, const std::string& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Prints what registration left as name=value lines. Missing entries are printed rather than
// reported as a failure, so the return value is 0 whatever is found and the output carries the
// result.
int ShowRegistry()
{
    const std::string control = "CLSID\\" + GuidText(CLSID_LiveViewX);
    const std::string page = "CLSID\\" + GuidText(CLSID_LiveViewXPropPage);
    // The version subkey has to agree with the 1, 1 that ShowTypeLib passes to LoadRegTypeLib,
    // which finds the library through this same key.
    const std::string lib = "TypeLib\\" + GuidText(LIBID_LIVEVIEWXLib) + "\\1.1";
    Say("class=" + RegistryValue(control));
    Say("inproc=" + RegistryValue(control + "\\InprocServer32"));
    Say("threading=" + RegistryValue(control + "\\InprocServer32", "ThreadingModel"));
    Say("progid=" + RegistryValue(control + "\\ProgID"));
    Say("control-key=" + std::string(KeyExists(HKEY_CLASSES_ROOT, control + "\\Control") ? "yes" : "no"));
    Say("insertable-key=" + std::string(KeyExists(HKEY_CLASSES_ROOT, control + "\\Insertable") ? "yes" : "no"));
    Say("miscstatus=" + RegistryValue(control + "\\MiscStatus\\1"));
    Say("toolbox=" + RegistryValue(control + "\\ToolboxBitmap32"));
    Say("class-typelib=" + RegistryValue(control + "\\TypeLib"));
    Say("class-version=" + RegistryValue(control + "\\Version"));
    for (const char* catid : {"{40FC6ED4-2438-11CF-A3DB-080036F12502}", "{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
                              "{7DD95802-9882-11CF-9FA9-00AA006C42C4}"}) {
        // A category is claimed by the presence of its subkey, so the key is tested and no value
        // is read.
        bool present = KeyExists(HKEY_CLASSES_ROOT, control + "\\Implemented Categories\\" + catid);
        Say(std::string("category ") + catid + "=" + (present ? "yes" : "no"));
    }
    Say("progid-class=" + RegistryValue("LIVEVIEWX.LiveViewXCtrl.1\\CLSID"));
    Say("page-class=" + RegistryValue(page));
    Say("page-progid=" + RegistryValue(page + "\\ProgID"));
    Say("page-progid-class=" + RegistryValue("LIVEVIEWX.LiveViewXPropPage.1\\CLSID"));
    Say("typelib=" + RegistryValue(lib));
    // The library's file is registered under its language in hexadecimal, here 409 for the 0x409
    // that ShowTypeLib asks for, and then under the platform the module was built for.
    Say("typelib-file=" + RegistryValue(lib + "\\409\\" + com::kModulePlatformKey));
    Say("interface=" + RegistryValue("Interface\\" + GuidText(DIID__DLiveViewX)));
    Say("events-interface=" + RegistryValue("Interface\\" + GuidText(DIID__DLiveViewXEvents)));
    return 0;
}

// --- type library -----------------------------------------------------------

int ShowTypeLib()
{
    // Walks the registered library and prints a line for the library, for each type and for each
    // member. Names and texts arrive as BSTRs owned by the caller, and attribute and descriptor
    // structures go back to the object that gave them, before that object is released.
    ITypeLib* lib = nullptr;
    // Loading goes through the registry and not through a file path, so this fails when the
    // registration is missing as well as when the file cannot be read.
    HRESULT hr = LoadRegTypeLib(LIBID_LIVEVIEWXLib, 1, 1, 0x409, &lib);
    if (FAILED(hr)) {
        Say("no type library");
        return 1;
    }
    TLIBATTR* attr = nullptr;
    lib->GetLibAttr(&attr);
    BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    lib->GetDocumentation(-1, &name, &doc, nullptr, &helpFile);
    char line[512];
    snprintf(line, sizeof line, "library %s %d.%d lcid=%lx help=%s helpfile=%s", Narrow(name).c_str(),
             attr->wMajorVerNum, attr->wMinorVerNum, static_cast<unsigned long>(attr->lcid), Narrow(doc).c_str(),
             Narrow(helpFile).c_str());
    Say(line);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(helpFile);
    lib->ReleaseTLibAttr(attr);

    for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
        ITypeInfo* info = nullptr;
        lib->GetTypeInfo(t, &info);
        TYPEATTR* type = nullptr;
        info->GetTypeAttr(&type);
        BSTR typeName = nullptr, typeDoc = nullptr;
        info->GetDocumentation(MEMBERID_NIL, &typeName, &typeDoc, nullptr, nullptr);
        const std::string tn = Narrow(typeName);
        Say("type " + tn + " kind=" + std::to_string(type->typekind) + " guid=" + GuidText(type->guid) +
            " help=" + Narrow(typeDoc));
        // Properties a dispatch interface declares as plain variables are listed here. Those
        // declared as get and put functions come out of the function loop below.
        for (UINT i = 0; i < type->cVars; ++i) {
            VARDESC* var = nullptr;
            info->GetVarDesc(i, &var);
            BSTR n = nullptr;
            UINT count = 0;
            info->GetNames(var->memid, &n, 1, &count);
            // The last number is the VARTYPE of the property, printed undecoded: 8 stands for a
            // BSTR, for example.
            Say("member " + tn + " " + std::to_string(var->memid) + " " + Narrow(n) + " property " +
                std::to_string(var->elemdescVar.tdesc.vt));
            SysFreeString(n);
            info->ReleaseVarDesc(var);
        }
        for (UINT i = 0; i < type->cFuncs; ++i) {
            FUNCDESC* func = nullptr;
            info->GetFuncDesc(i, &func);
            // GetNames puts the member's own name first and its parameters after it, so parameter
            // p is names[p + 1]. The array has room for the member and 15 parameters.
            BSTR names[16] = {};
            UINT count = 0;
            info->GetNames(func->memid, names, 16, &count);
            std::string params;
            for (SHORT p = 0; p < func->cParams; ++p) {
                const TYPEDESC& d = func->lprgelemdescParam[p].tdesc;
                // A pointer is printed as the type it points to with a star: a BSTR* comes out as
                // "8*" and a plain BSTR as "8". One level of pointer is followed.
                std::string vt = std::to_string(d.vt == VT_PTR && d.lptdesc ? d.lptdesc->vt : d.vt);
                if (d.vt == VT_PTR)
                    vt += "*";
                // The new value of a property put has no name in the library, so GetNames returns
                // fewer names than there are parameters. With one parameter and a count of 1, the
                // test 1 < 1 fails and "value" is printed.
                std::string pn = static_cast<UINT>(p + 1) < count ? Narrow(names[p + 1]) : "value";
                params += " " + pn + ":" + vt;
            }
            const char* kind = func->invkind == INVOKE_PROPERTYGET ? "propget"
                : func->invkind == INVOKE_PROPERTYPUT              ? "propput"
                                                                   : "method";
            Say("member " + tn + " " + std::to_string(func->memid) + " " + Narrow(names[0]) + " " + kind + " " +
                std::to_string(func->elemdescFunc.tdesc.vt) + params);
            // Only the first count entries were filled in, and each is a string of its own to
            // free.
            for (UINT k = 0; k < count; ++k)
                SysFreeString(names[k]);
            info->ReleaseFuncDesc(func);
        }
        SysFreeString(typeName);
        SysFreeString(typeDoc);
        info->ReleaseTypeAttr(type);
        info->Release();
    }
    lib->Release();
    return 0;
}

// --- persistence and safety ------------------------------------------------

class PropertyBag : public IPropertyBag {
public:
    // Hands out the pointer without counting a reference, which fits the fixed answers of AddRef
    // and Release below.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // References are not counted: the bags are local variables of Persist and Storage, and Release
    // must not delete them. A bag therefore has to outlive whoever holds a pointer to it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        // The lookup is case-sensitive, so a property is found under exactly the spelling it was
        // written with. A name not in the bag is refused and the caller's variant stays as it was.
        auto found = values.find(Narrow(name));
        if (found == values.end())
            return E_INVALIDARG;
        VARIANT text;
        VariantInit(&text);
        V_VT(&text) = VT_BSTR;
        V_BSTR(&text) = SysAllocString(Wide(found->second).c_str());
        // The caller states the type it wants in the variant it passes, and an empty variant means
        // text will do. With VT_I4 on entry, a stored "8467" comes back as the number 8467.
        VARTYPE wanted = V_VT(value) == VT_EMPTY ? VARTYPE(VT_BSTR) : V_VT(value);
        HRESULT hr = VariantChangeType(value, &text, 0, wanted);
        VariantClear(&text);
        return hr;
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override
    {
        // Values are kept as text whatever their type was, and Read converts them back. A later
        // write under the same name replaces the earlier one.
        values[Narrow(name)] = VariantText(*value);
        return S_OK;
    }
    // Sorted by name, so PrintBag's lines can be compared without regard to the order in which the
    // control saved its properties.
    std::map<std::string, std::string> values;
};

// Asks for an interface and returns null when it is refused. The caller owns the reference. The
// iid must be that of T, since the cast from void* cannot check it.
template <typename T>
T* Query(IUnknown* object, REFIID iid)
{
    void* out = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

// Goes from the ProgID to the class and then to the in-process server, so the registration is
// exercised too. The caller owns the one reference returned; null covers both an unknown ProgID
// and a failed creation, which leaves the pointer as initialised.
IUnknown* CreateControl()
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(liveviewx::kControlProgId, &clsid)))
        return nullptr;
    IUnknown* control = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&control));
    return control;
}

void PrintBag(const char* label, const PropertyBag& bag)
{
    std::string line = label;
    for (const auto& value : bag.values)
        line += " " + value.first + "=" + value.second;
    Say(line);
}

// Saves one control into a bag, loads a second control from it and saves that one again. The
// "saved" and "again" lines are alike when the properties survive the round trip.
int Persist()
{
    IUnknown* first = CreateControl();
    if (!first) {
        Say("no control");
        return 1;
    }
    IOleObject* ole = Query<IOleObject>(first, IID_IOleObject);
    // The extent is in hundredths of a millimetre. At 96 pixels to the inch, 320 pixels are 320 *
    // 2540 / 96 = 8466.7, rounded to 8467, and 240 pixels are exactly 6350.
    SIZEL extent = {8467, 6350}; // 320 x 240 pixels
    ole->SetExtent(DVASPECT_CONTENT, &extent);
    ole->Release();
    IPersistPropertyBag* persist = Query<IPersistPropertyBag>(first, IID_IPersistPropertyBag);
    PropertyBag saved;
    // The second TRUE asks for all properties, including those still at their defaults, so the bag
    // shows the complete set. The first lets the control clear its dirty flag.
    Say("save " + std::to_string(persist->Save(&saved, TRUE, TRUE)));
    PrintBag("saved", saved);
    persist->Release();
    first->Release();

    IUnknown* second = CreateControl();
    persist = Query<IPersistPropertyBag>(second, IID_IPersistPropertyBag);
    persist->InitNew();
    Say("load " + std::to_string(persist->Load(&saved, nullptr)));
    PropertyBag again;
    persist->Save(&again, TRUE, TRUE);
    PrintBag("again", again);
    persist->Release();
    second->Release();
    return 0;
}

// Prints the code as a signed decimal, so failures are negative: E_NOINTERFACE, 0x80004002, comes
// out as -2147467262, while S_OK is 0 and S_FALSE is 1.
std::string HResultText(HRESULT hr) { return std::to_string(static_cast<long>(hr)); }

// The stock state through IPersistStorage: into a storage of its own in
// memory, back into a fresh control, and the state rules on the way.
int Storage()
{
    ILockBytes* bytes = nullptr;
    IStorage* storage = nullptr;
    // The TRUE ties the memory block to the byte array, so the last release of bytes frees it. The
    // storage is opened exclusively and is passed to the control directly, not reopened.
    if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes)) ||
        FAILED(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage))) {
        Say("no storage");
        return 1;
    }
    IUnknown* first = CreateControl();
    if (!first) {
        Say("no control");
        return 1;
    }
    IPersistStorage* persist = Query<IPersistStorage>(first, IID_IPersistStorage);
    Say("initnew " + HResultText(persist->InitNew(storage)));
    // A second start on the same object breaks the rules of IPersistStorage, and the line records
    // how the control answers. The same is done further down with a second Load.
    Say("initnew again " + HResultText(persist->InitNew(storage)));
    IOleObject* ole = Query<IOleObject>(first, IID_IOleObject);
    // Sets a size of its own, 320 x 240 pixels at 96 to the inch, so the state carried through the
    // storage can be recognised in the "loaded" line.
    SIZEL extent = {8467, 6350};
    ole->SetExtent(DVASPECT_CONTENT, &extent);
    ole->Release();
    // S_OK, printed as 0, means there are changes to save, and S_FALSE, printed as 1, means there
    // are none. The question is repeated after the save is completed.
    Say("dirty " + HResultText(persist->IsDirty()));
    // TRUE says the target is the storage the control already works with. From here until
    // SaveCompleted the interface's rules forbid the control to write to it, and the second Save
    // probes that state.
    Say("save " + HResultText(persist->Save(storage, TRUE)));
    Say("save before completed " + HResultText(persist->Save(storage, TRUE)));
    // A null storage means the control keeps the one it has. The repeated call comes when no save
    // is pending any more.
    Say("completed " + HResultText(persist->SaveCompleted(nullptr)));
    Say("completed again " + HResultText(persist->SaveCompleted(nullptr)));
    Say("dirty " + HResultText(persist->IsDirty()));
    // After this the control must have let go of its storage. The next three calls try a save in
    // that state, then a completion without a storage to go back to, and last a completion that
    // hands one over.
    Say("handsoff " + HResultText(persist->HandsOffStorage()));
    Say("save hands off " + HResultText(persist->Save(storage, TRUE)));
    Say("completed without storage " + HResultText(persist->SaveCompleted(nullptr)));
    Say("completed with storage " + HResultText(persist->SaveCompleted(storage)));
    // Both references go before the storage is listed and loaded again, so the first control no
    // longer holds anything inside it.
    persist->Release();
    first->Release();
    storage->Commit(STGC_DEFAULT);

    IEnumSTATSTG* elements = nullptr;
    storage->EnumElements(0, nullptr, 0, &elements);
    STATSTG element;
    // Lists the top-level elements of the storage: type 1 is a storage within it and type 2 a
    // stream. The enumerator allocates each name for the caller, hence the free in the loop.
    while (elements && elements->Next(1, &element, nullptr) == S_OK) {
        Say("element " + Narrow(element.pwcsName) + " type " + std::to_string(element.type));
        CoTaskMemFree(element.pwcsName);
    }
    if (elements)
        elements->Release();

    // A fresh control, so what it shows after loading comes from the storage or from its defaults
    // and not from the first control's memory.
    IUnknown* second = CreateControl();
    persist = Query<IPersistStorage>(second, IID_IPersistStorage);
    Say("load " + HResultText(persist->Load(storage)));
    Say("load again " + HResultText(persist->Load(storage)));
    persist->Release();
    // The loaded state is read out through the property bag, a different route from the one it
    // came in by, which makes it printable as names and values.
    IPersistPropertyBag* bag = Query<IPersistPropertyBag>(second, IID_IPersistPropertyBag);
    PropertyBag loaded;
    bag->Save(&loaded, TRUE, TRUE);
    PrintBag("loaded", loaded);
    bag->Release();
    second->Release();
    storage->Release();
    bytes->Release();

    // A storage without the control's stream.
    CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
    // The new storage is empty, so the control finds nothing of its own in it.
    StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage);
    IUnknown* third = CreateControl();
    persist = Query<IPersistStorage>(third, IID_IPersistStorage);
    Say("load empty " + HResultText(persist->Load(storage)));
    // Shows whether a control whose Load was refused can still be started as a new one.
    Say("initnew after refusal " + HResultText(persist->InitNew(storage)));
    persist->Release();
    third->Release();
    storage->Release();
    bytes->Release();
    return 0;
}

// Puts questions and settings to one control in a fixed order and prints the codes. The settings
// act on the same object, so a later case meets what the earlier ones left.
int Safety()
{
    IUnknown* control = CreateControl();
    if (!control) {
        Say("no control");
        return 1;
    }
    IObjectSafety* safety = Query<IObjectSafety>(control, IID_IObjectSafety);
    if (!safety) {
        Say("no IObjectSafety");
        return 1;
    }
    DWORD supported = 0, enabled = 0;
    HRESULT hr = safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    Say("get dispatch " + std::to_string(hr) + " " + std::to_string(supported) + " " + std::to_string(enabled));
    // The two numbers are not reset after the first query, so where this call does not write them
    // the line repeats those of the IDispatch answer.
    hr = safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled);
    Say("get classfactory " + HResultText(hr) + " " + std::to_string(supported) + " " + std::to_string(enabled));
    // The interface id is held by reference. That works because the cases name the global IID
    // constants, which outlive the array.
    struct Case {
        const char* name;
        REFIID iid;
        // The mask names the option bits to change and enabled gives their new values. 3/3
        // switches bits 1 and 2 on, 1/0 switches bit 1 off and leaves bit 2 alone, and 4/4 asks
        // for a bit outside those two.
        DWORD mask, enabled;
    } cases[] = {{"set 3/3", IID_IDispatch, 3, 3},
                 {"set 1/1", IID_IPersistPropertyBag, 1, 1},
                 {"set 1/0", IID_IDispatch, 1, 0},
                 {"set 4/4", IID_IDispatch, 4, 4},
                 {"set classfactory", IID_IClassFactory, 3, 3}};
    for (const Case& c : cases)
        Say(std::string(c.name) + " " + HResultText(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.enabled)));
    safety->Release();
    control->Release();
    return 0;
}

// The control's property page list and the page itself.
int PropertyPage()
{
    // Works as a property frame would: it asks the control for its pages, creates the page from
    // the class id found there and activates it in a window.
    IUnknown* control = CreateControl();
    if (!control) {
        Say("no control");
        return 1;
    }
    ISpecifyPropertyPages* specify = Query<ISpecifyPropertyPages>(control, IID_ISpecifyPropertyPages);
    // Zeroed first, so a control that fills in nothing gives a count of 0, and the loop and the
    // page test below are both skipped.
    CAUUID pages = {};
    specify->GetPages(&pages);
    for (ULONG i = 0; i < pages.cElems; ++i)
        Say("page " + GuidText(pages.pElems[i]));
    IPropertyPage* page = nullptr;
    // The page is created when the list holds exactly one. For a list of another length just the
    // ids above are printed.
    if (pages.cElems == 1 &&
        SUCCEEDED(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)))) {
        PROPPAGEINFO info = {};
        info.cb = sizeof info;
        page->GetPageInfo(&info);
        Say("title " + Narrow(info.pszTitle) + " size " + (info.size.cx > 0 && info.size.cy > 0 ? "set" : "empty"));
        CoTaskMemFree(info.pszTitle);
        // The frame has no WS_VISIBLE, so the page can be activated in it without a window
        // appearing on the screen.
        HWND parent = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        RECT r = {0, 0, 300, 200};
        Say("activate " + std::to_string(page->Activate(parent, &r, TRUE)));
        // As with the storage, 0 means dirty and 1 means unchanged.
        Say("dirty " + std::to_string(page->IsPageDirty()));
        // The page gives up its window before the parent is destroyed, in the order a frame must
        // follow.
        page->Deactivate();
        page->Release();
        DestroyWindow(parent);
    }
    // GetPages allocates the array for the caller, who frees it once the ids are no longer needed.
    CoTaskMemFree(pages.pElems);
    specify->Release();
    control->Release();
    return 0;
}

// --- embedding --------------------------------------------------------------

// The container's site: a window of its own, an optional page address.
class Site : public IOleClientSite, public IOleInPlaceSite {
public:
    Site(HWND window, const std::string& page) : window_(window), page_(page) {}
    // Both bases carry an IUnknown of their own, so the cast decides which table the caller gets.
    // IUnknown is answered through IOleClientSite alone, which keeps the object's identity the
    // same on every query.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *out = static_cast<IOleInPlaceSite*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // No counting here either: RunCommands owns the site through a unique_ptr, so the site must
    // stay until the control has dropped it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SaveObject() override { return S_OK; }
    // This is how the control can learn the address of its page. The site answers with the same
    // absolute address whichever moniker is asked for, and with E_NOTIMPL when it was embedded
    // without one.
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override
    {
        *out = nullptr;
        if (page_.empty())
            return E_NOTIMPL;
        return CreateURLMonikerEx(nullptr, Wide(page_).c_str(), out, URL_MK_UNIFORM);
    }
    STDMETHODIMP GetContainer(IOleContainer** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
    STDMETHODIMP GetWindow(HWND* window) override
    {
        *window = window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    // There is no frame or document window to negotiate with, so both are null. The control is
    // given the whole client area, and the clip equals the position, so nothing of it is cut off.
    // The frame information is left untouched.
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO) override
    {
        *frame = nullptr;
        *doc = nullptr;
        GetClientRect(window_, position);
        *clip = *position;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    // The container takes every size the control asks for.
    STDMETHODIMP OnPosRectChange(LPCRECT position) override
    {
        // This calls back into the control while its own request for a new size is still running,
        // so the control's window has moved by the time the request returns. Before SetObject, and
        // after it was cleared, the request is accepted without effect.
        return object_ ? object_->SetObjectRects(position, position) : S_OK;
    }
    // Takes no reference. The pointer stays good as long as the control does, so it has to be set
    // to null before the control is released.
    void SetObject(IOleInPlaceObject* object) { object_ = object; }

private:
    HWND window_;
    std::string page_;
    IOleInPlaceObject* object_ = nullptr; // the control's, while it is embedded
};

// The control's connection points by enumeration: what the enumerator
// answers, and a sink advised through the point of the control's events.
void AdviseThroughEnumeration(IUnknown* control, EventSink& sink)
{
    // Walks the enumerator through Next, Skip, Reset and Clone and prints the answers, then
    // advises the sink on the point found. The sink must outlive the control's use of it.
    IConnectionPointContainer* container = Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IEnumConnectionPoints* points = nullptr;
    Say("enumerate " + HResultText(container->EnumConnectionPoints(&points)));
    container->Release();
    if (!points)
        return;
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Fewer than two points give S_FALSE and a smaller count, and the loops below go by that
    // count.
    const HRESULT nextTwo = points->Next(2, found, &fetched);
    Say("next 2 " + HResultText(nextTwo) + " fetched " + std::to_string(fetched));
    // Borrowed from found and not counted, so Advise has to come before the loop that releases the
    // array.
    IConnectionPoint* events = nullptr;
    for (ULONG i = 0; i < fetched; ++i) {
        IID iid = {};
        found[i]->GetConnectionInterface(&iid);
        Say("point " + GuidText(iid) + (iid == DIID__DLiveViewXEvents ? " events" : ""));
        if (iid == DIID__DLiveViewXEvents)
            events = found[i];
    }
    // Two points were asked for above, so for a control with two the enumerator now stands at its
    // end, and this shows what it says to a step beyond.
    Say("skip past the end " + HResultText(points->Skip(1)));
    points->Reset();
    Say("skip 1 " + HResultText(points->Skip(1)));
    IConnectionPoint* next = nullptr;
    Say("next after skip " + HResultText(points->Next(1, &next, nullptr)));
    points->Reset();
    IEnumConnectionPoints* clone = nullptr;
    // A clone takes over the current position. The Reset just before puts that at the start, so
    // the clone's first point is compared with found[0].
    points->Clone(&clone);
    if (clone) {
        const HRESULT cloneNext = clone->Next(1, &next, nullptr);
        Say("clone next " + HResultText(cloneNext) + (next == found[0] ? " same point" : ""));
        if (next)
            next->Release();
        clone->Release();
    }
    points->Release();
    DWORD cookie = 0;
    if (events)
        Say("advise enumerated " + HResultText(events->Advise(&sink, &cookie)));
    for (ULONG i = 0; i < fetched; ++i)
        found[i]->Release();
}

// A web server of the test's own on an address and port: it records each
// request line and answers with a fixed reply (or nothing, when silent).
class Peer {
public:
    // Returns false when the socket cannot be opened, bound or listened on, and then no thread
    // runs. The reply and the silent flag are set before the thread starts and not changed
    // afterwards, so Serve reads them without the lock.
    bool Start(const std::string& address, uint16_t port, const std::string& reply, bool silent)
    {
        listener_ = OpenSocket(SOCK_STREAM);
        if (listener_ == kNoSocket || !BindSocket(listener_, inet_addr(address.c_str()), htons(port)) ||
            listen(static_cast<SOCKET>(listener_), 8) != 0)
            return false;
        reply_ = reply;
        silent_ = silent;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    ~Peer()
    {
        // Raises the flag, waits for the thread and closes the listener last, because Serve uses
        // it until it ends. An idle thread notices the flag within about 100 ms; one in the middle
        // of a request finishes reading first.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        CloseSocket(listener_);
    }
    std::vector<std::string> Requests()
    {
        // Returns a copy made under the lock, since the server thread may add a request while the
        // caller prints.
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    // Runs on the peer's own thread and takes one connection at a time, so the answer does not
    // depend on the main thread pumping messages.
    void Serve()
    {
        // Connections of a silent peer stay open here until the peer stops. Closing them at once
        // would tell the client that the answer ended, instead of leaving it to wait.
        std::vector<sock_t> held;
        while (!stop_) {
            // The wait is limited to 100 ms so that stop_ is looked at regularly; without a limit
            // the destructor could hang in join.
            if (WaitSocket(listener_, false, 100) != 1)
                continue;
            sock_t s = static_cast<sock_t>(accept(static_cast<SOCKET>(listener_), nullptr, nullptr));
            std::string head;
            char buffer[2048];
            // Reads until the blank line that ends the headers, 2 seconds without data, or a
            // closed connection. The whole text is searched each time because the four end
            // characters may be split between two reads.
            while (head.find("\r\n\r\n") == std::string::npos && WaitSocket(s, false, 2000) == 1) {
                long n = Recv(s, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Keeps the first line without its line end. Without a line end the whole text is
                // kept, so a client that connects and sends nothing is recorded as an empty line.
                requests_.push_back(head.substr(0, head.find("\r\n")));
            }
            if (silent_) {
                held.push_back(s); // never answered
                continue;
            }
            ::Send(s, reply_.data(), reply_.size());
            // The reply has no Content-Length, so closing the connection is what marks the end of
            // its body for an HTTP/1.0 client.
            CloseSocket(s);
        }
        for (sock_t s : held)
            CloseSocket(s);
    }

    sock_t listener_ = kNoSocket;
    std::string reply_;
    bool silent_ = false;
    // Written by the thread that destroys the peer and read by Serve, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards requests_, which both threads use.
    std::mutex lock_;
    std::vector<std::string> requests_;
};

std::string WindowText(HWND window)
{
    // A longer text is cut to 255 characters.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return Narrow(text);
}

// Closes the first dialog box of this thread once it shows, with the
// command given, printing its title and its controls: "dialog <title>",
// "control <class> <text>". A timer of the thread, so that it runs in the
// dialog's own message loop; it gives up after ten seconds.
class DialogCloser {
public:
    // Has to be called before the call that opens the dialog, because that call does not return
    // until the dialog is closed. The state is static, so one dialog can be waited for at a time.
    static void Start(WORD command)
    {
        command_ = command;
        ticks_ = 0;
        // A timer without a window ignores the id passed in and returns a new one, which Tick
        // needs to stop it.
        timer_ = SetTimer(nullptr, 0, 100, Tick);
    }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        HWND dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
        // Counts just the ticks that found nothing. The hundredth, at 100 ms each, falls through
        // and reports that there was no dialog.
        if (!dialog && ++ticks_ < 100)
            return;
        // Stopped before anything is printed, so the same dialog is not handled a second time by a
        // later tick.
        KillTimer(nullptr, timer_);
        if (!dialog) {
            Say("no dialog");
            return;
        }
        Say("dialog " + WindowText(dialog));
        EnumChildWindows(dialog, PrintControl, 0);
        // Posted rather than sent: Tick returns to the dialog's message loop first, and the dialog
        // ends from there as if its button had been pressed.
        PostMessageW(dialog, WM_COMMAND, command_, 0);
    }
    // "#32770" is the window class of the system's dialog boxes. Hidden ones are passed over, and
    // returning FALSE ends the search at the first match.
    static BOOL CALLBACK FindDialog(HWND window, LPARAM found)
    {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (wcscmp(name, L"#32770") != 0 || !IsWindowVisible(window))
            return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    static BOOL CALLBACK PrintControl(HWND window, LPARAM)
    {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        Say("control " + Narrow(name) + " " + WindowText(window));
        return TRUE;
    }

    // Static because the timer's callback carries no pointer of the caller's. Start sets all three
    // before the first tick.
    static WORD command_;
    static int ticks_;
    static UINT_PTR timer_;
};

WORD DialogCloser::command_ = IDOK;
int DialogCloser::ticks_ = 0;
UINT_PTR DialogCloser::timer_ = 0;

// Every value under HKEY_CURRENT_USER "Software\Nuvra" and its subkeys.
void ShowSettings(const std::string& path = "Software\\Nuvra", int depth = 0)
{
    // Prints the values of one key and then goes down into its subkeys. A key that cannot be
    // opened prints nothing, so an absent tree gives no lines.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char name[512], data[1024];
    for (DWORD i = 0;; ++i) {
        // Both sizes go in as room and come out as length, so they must be set again for each
        // value. One byte of data is held back for the null added below.
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS)
            break;
        // Strings in the registry need not end in a null. At most 1023 bytes were read, so the
        // index stays within the 1024 of the buffer.
        data[dataSize] = '\0';
        Say("setting " + path + "\\" + name + "=" + (type == REG_SZ ? data : "<binary>"));
    }
    // The first key has depth 0, so the recursion reaches keys four levels below it; at that depth
    // values are still printed but subkeys are not followed.
    for (DWORD i = 0; depth < 4; ++i) {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ShowSettings(path + "\\" + name, depth + 1);
    }
    RegCloseKey(key);
}

// Runs the thread's message loop for a given time, so that window messages, timers and calls
// posted to this thread can be delivered. A time of 0 dispatches nothing.
void Pump(DWORD ms)
{
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    while (GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps until input arrives or 20 ms have passed, so the loop neither spins nor overruns
        // its time by much when nothing comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Calls a member as a script does: the name is turned into its id and the arguments go in as
// strings, whatever type the member wants. An unknown name returns the error of the lookup and
// nothing is invoked. The result may be null for puts and for calls whose answer is not needed.
HRESULT CallByName(IDispatch* control, const std::string& name, WORD flags, std::vector<std::string> args,
                   VARIANT* result)
{
    std::wstring wide = Wide(name);
    LPOLESTR names[1] = {&wide[0]};
    DISPID id = 0;
    HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // Automation expects the arguments in reverse. For {"a", "b", "c"} the index 3 - 1 - i
        // puts "a" in place 2 and "c" in place 0.
        VariantInit(&values[args.size() - 1 - i]);
        V_VT(&values[args.size() - 1 - i]) = VT_BSTR;
        V_BSTR(&values[args.size() - 1 - i]) = SysAllocString(Wide(args[i]).c_str());
    }
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    // A put must name its new value with DISPID_PROPERTYPUT, and named arguments come first in the
    // array. The reversal has already put the caller's last argument, the value, in place 0, so
    // parameters of the property simply go before it.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    for (VARIANT& v : values)
        VariantClear(&v);
    return hr;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    // Splits at white space, which also drops the line end, so one argument cannot contain a
    // space. An empty argument needs the '' mark because reading by words cannot produce one.
    while (in >> word)
        words.push_back(word == "''" ? "" : word);
    return words;
}

// The control's window, null when it has none.
HWND ControlWindow(IUnknown* control)
{
    // Stays null for a null control, for one without the interface and for one that has not made a
    // window yet.
    HWND window = nullptr;
    if (IOleInPlaceObject* inPlace = control ? Query<IOleInPlaceObject>(control, IID_IOleInPlaceObject) : nullptr) {
        inPlace->GetWindow(&window);
        inPlace->Release();
    }
    return window;
}

std::string RectText(HWND window, HWND relativeTo)
{
    RECT r;
    GetWindowRect(window, &r);
    // Converts both corners from screen coordinates to those of the other window's client area. A
    // window at 110, 220 with size 100 x 25, seen from a client area starting at 100, 200, gives
    // "10 20 100 25".
    MapWindowPoints(nullptr, relativeTo, reinterpret_cast<POINT*>(&r), 2);
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
        std::to_string(r.bottom - r.top);
}

// The control's layout and its children, as a user sees and uses them:
//   frame W H         size the container's window (the control keeps its place)
//   layout            "layout control W H area X Y W H": the control's client
//                     size and the video area's place in it
//   child ID          "child ID X Y W H enabled 0|1 checked 0|1 text T"
//   click ID          a mouse click at the child's centre
//   slide ID POS      moves a slider of the control as a drag would
//   statusline        "statusline FIRST LAST": the first and last column with
//                     white (text) in the control's status line (-1 without)
bool LayoutCommand(const std::vector<std::string>& w, HWND frame, IUnknown* control)
{
    // Returns true when the command was carried out and printed its line. False covers an unknown
    // command as well as a control without a window or a missing child, and RunCommands then tries
    // its remaining commands.
    const std::string& command = w[0];
    HWND window = ControlWindow(control);
    if (command == "frame" && w.size() == 3) {
        // Handled before the window test, so the frame can be resized with no control in it. The
        // control is not told of the new size here.
        SetWindowPos(frame, nullptr, 0, 0, std::stoi(w[1]), std::stoi(w[2]), SWP_NOMOVE | SWP_NOZORDER);
        Say("frame sized");
        return true;
    }
    if (!window)
        return false;
    if (command == "layout") {
        RECT client;
        GetClientRect(window, &client);
        // Looks for the video area by its class among the direct children, since it is not
        // addressed by an id as the others are.
        HWND area = FindWindowExW(window, nullptr, L"LiveViewXVideoArea", nullptr);
        Say("layout control " + std::to_string(client.right) + " " + std::to_string(client.bottom) + " area " +
            (area ? RectText(area, window) : "none"));
        return true;
    }
    // Null without a second word or without a child of that id. "child" reports this as "none",
    // while "click" and "slide" fall through to false.
    HWND child = w.size() >= 2 ? GetDlgItem(window, std::stoi(w[1])) : nullptr;
    if (command == "child" && w.size() == 2) {
        if (!child) {
            Say("child " + w[1] + " none");
            return true;
        }
        wchar_t text[64] = {};
        GetWindowTextW(child, text, 64);
        Say("child " + w[1] + " " + RectText(child, window) + " enabled " + (IsWindowEnabled(child) ? "1" : "0") +
            " checked " + (SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0") + " text " +
            Narrow(text));
        return true;
    }
    if (command == "click" && w.size() == 2 && child) {
        RECT r;
        GetWindowRect(child, &r);
        // The real cursor is moved as well, for code that asks where the cursor is instead of
        // reading the position in the message.
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        const LPARAM centre = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
        SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, centre);
        // Both messages are sent and not posted, so the child has handled the click before
        // "clicked" is printed.
        SendMessageW(child, WM_LBUTTONUP, 0, centre);
        Say("clicked " + w[1]);
        return true;
    }
    if (command == "slide" && w.size() == 3 && child) {
        const int position = std::stoi(w[2]);
        // Setting the position moves the slider but does not notify its parent. The WM_HSCROLL
        // that a drag would cause is therefore sent by hand, with the slider's handle to tell
        // which one moved.
        SendMessageW(child, TBM_SETPOS, TRUE, position);
        SendMessageW(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(child));
        Say("slid " + w[1]);
        return true;
    }
    if (command == "statusline") {
        // Paints what is still invalid, so the pixels read below show the current text.
        UpdateWindow(window);
        RECT client;
        GetClientRect(window, &client);
        HDC dc = GetDC(window);
        int first = -1, last = -1;
        // Goes column by column from the left, and one white pixel is enough for a column. The
        // first hit sets first and each later one moves last, so white in columns 10 to 57 gives
        // "10 57" even with gaps between the letters.
        for (int x = 0; x < client.right; ++x)
            for (int y = 3; y < 15; ++y) { // the text's rows, above the editor's first statics
                // Pure white: the editor's panel behind the text is a light gray.
                if (GetPixel(dc, x, y) == RGB(255, 255, 255)) {
                    if (first < 0)
                        first = x;
                    last = x;
                    // Leaves the loop over the rows only; the next column is still examined.
                    break;
                }
            }
        ReleaseDC(window, dc);
        Say("statusline " + std::to_string(first) + " " + std::to_string(last));
        return true;
    }
    return false;
}

// Commands, one a line:
//   embed [page-address]     create the control in a window (a page at that address)
//   create                   create it without a container, as a script host does
//   points                   enumerate its connection points; advise a second sink
//   set NAME VALUE | get NAME | call NAME [ARGS...] | getp NAME ARGS... | setp NAME ARGS... VALUE
//   wait STATUS MS           pump messages until OnConnStatus(STATUS) arrived
//   pump MS                  pump messages
//   peer ADDRESS PORT answer|silent|refuse STATUS [REPLY-BODY]   a web server of our own
//                            (refuse: answers with that status)
//   forget                   forget the statuses seen (for the next wait)
//   about | properties       open the About box | the property frame, closed by a timer
//   requests                 the request lines the peer saw
//   settings                 the client settings in the registry
//   frame, layout, child, click, slide, statusline   see LayoutCommand
//   release                  release the control
// '' stands for an empty argument.
int RunCommands()
{
    HWND frame = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 520, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    // Kept outside the loop because the control holds a pointer to it that is not counted. It has
    // to last until the release command has taken the site away from the control.
    std::unique_ptr<Site> site;
    EventSink sink("event");
    EventSink enumeratedSink("enumerated event");
    IUnknown* control = nullptr;
    IDispatch* dispatch = nullptr;
    std::unique_ptr<Peer> peer;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::vector<std::string> w = Words(buffer);
        if (w.empty())
            continue;
        const std::string& command = w[0];
        if (command == "embed" || command == "create") {
            // Statuses of an earlier control must not satisfy a wait meant for this one.
            sink.lastStatus.clear();
            control = CreateControl();
            if (!control) {
                Say("no control");
                return 1;
            }
            dispatch = Query<IDispatch>(control, IID_IDispatch);
            IConnectionPointContainer* container =
                Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
            IConnectionPoint* point = nullptr;
            DWORD cookie = 0;
            // The sink is advised before the control gets a site or a window, so events raised
            // while it is being activated are already received.
            container->FindConnectionPoint(DIID__DLiveViewXEvents, &point);
            Say("advise " + std::to_string(point ? point->Advise(&sink, &cookie) : E_FAIL));
            if (point)
                point->Release();
            container->Release();
            if (command == "embed") {
                site = std::make_unique<Site>(frame, w.size() > 1 ? w[1] : "");
                IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
                // The site comes before the activation, so that the control can ask for its page
                // address and its place while it creates its window.
                ole->SetClientSite(site.get());
                RECT r;
                GetClientRect(frame, &r);
                HRESULT hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.get(), 0, frame, &r);
                HWND window = nullptr;
                IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
                inPlace->GetWindow(&window);
                // The site borrows this pointer. The reference is given back on the next line, and
                // the one held in control keeps the object alive.
                site->SetObject(inPlace);
                inPlace->Release();
                ole->Release();
                Say("embedded " + std::to_string(hr) + " window " + (window && IsWindow(window) ? "yes" : "no"));
            }
        } else if (command == "points" && control) {
            AdviseThroughEnumeration(control, enumeratedSink);
        } else if (command == "set" && w.size() >= 3 && dispatch) {
            Say("set " + w[1] + " " +
                std::to_string(CallByName(dispatch, w[1], DISPATCH_PROPERTYPUT, {w[2]}, nullptr)));
        } else if ((command == "get" || command == "call" || command == "getp") && w.size() >= 2 && dispatch) {
            VARIANT result;
            VariantInit(&result);
            WORD flags = command == "call" ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
            // All words after the name become arguments: those of the method for "call" and the
            // parameters of the property for "getp".
            HRESULT hr = CallByName(dispatch, w[1], flags, std::vector<std::string>(w.begin() + 2, w.end()), &result);
            Say(command + " " + w[1] + " " + (SUCCEEDED(hr) ? VariantText(result) : "error " + std::to_string(hr)));
            VariantClear(&result);
        } else if (command == "setp" && w.size() >= 3 && dispatch) {
            // The last word is the new value and those before it are the property's parameters, in
            // the order CallByName needs.
            HRESULT hr = CallByName(dispatch, w[1], DISPATCH_PROPERTYPUT,
                                    std::vector<std::string>(w.begin() + 2, w.end()), nullptr);
            Say("setp " + w[1] + " " + std::to_string(hr));
        } else if (command == "wait" && w.size() == 3) {
            int wanted = std::stoi(w[1]);
            DWORD start = GetTickCount(), limit = static_cast<DWORD>(std::stoul(w[2]));
            // Looks through all the statuses kept since the control was created or "forget" was
            // given, so one that arrived before the wait ends it at once.
            auto seen = [&] {
                for (int s : sink.lastStatus)
                    if (s == wanted)
                        return true;
                return false;
            };
            // Waits in slices of 50 ms because the events come in while messages are pumped. The
            // limit is checked between slices and can be passed by about one of them.
            while (!seen() && GetTickCount() - start < limit)
                Pump(50);
            Say("wait " + w[1] + " " + (seen() ? "seen" : "timeout"));
        } else if (command == "pump" && w.size() == 2) {
            Pump(static_cast<DWORD>(std::stoul(w[1])));
        } else if (command == "peer" && w.size() >= 4) {
            NetStartup();
            const bool refuse = w[3] == "refuse" && w.size() >= 5;
            std::string body;
            // The body starts after the mode, or after the status for "refuse", and is joined with
            // single spaces: "peer ADDRESS PORT refuse 401 no entry" gives the body "no entry",
            // and with "answer" it would begin at the fifth word.
            for (size_t i = refuse ? 5 : 4; i < w.size(); ++i)
                body += (body.empty() ? "" : " ") + w[i];
            std::string head = "HTTP/1.0 200 OK\r\n";
            if (refuse) {
                head = "HTTP/1.0 " + w[4] + " Refused\r\n";
                // A 401 has to come with a challenge that names the scheme, so that a client knows
                // to repeat the request with a Basic login.
                if (w[4] == "401")
                    head += "WWW-Authenticate: Basic realm=\"device\"\r\n";
            }
            std::string reply = head + "Content-Type: text/plain\r\n\r\n" + body;
            // The assignment destroys an earlier peer, which joins its thread and closes its
            // listener, before the new one binds. The same address and port can thus be given
            // again.
            peer = std::make_unique<Peer>();
            Say("peer " +
                std::string(peer->Start(w[1], static_cast<uint16_t>(std::stoi(w[2])), reply, w[3] == "silent")
                                ? "up"
                                : "failed"));
        } else if (command == "about" && dispatch) {
            // The timer has to be running first, since the call below does not return while the
            // box is open.
            DialogCloser::Start(IDOK);
            Say("call AboutBox " + HResultText(CallByName(dispatch, "AboutBox", DISPATCH_METHOD, {}, nullptr)));
        } else if (command == "properties" && control) {
            DialogCloser::Start(IDCANCEL);
            IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
            RECT r;
            GetClientRect(frame, &r);
            // The property frame is modal too and is closed by the timer started above, here with
            // Cancel. For a control made by "create" before any "embed" the site passed is null.
            Say("verb properties " + HResultText(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr, site.get(), 0, frame, &r)));
            ole->Release();
        } else if (command == "forget") {
            sink.lastStatus.clear();
        } else if (command == "requests" && peer) {
            for (const std::string& line : peer->Requests())
                Say("request " + line);
            Say("requests end");
        } else if (command == "settings") {
            ShowSettings();
            Say("settings end");
        } else if (LayoutCommand(w, frame, control)) {
        } else if (command == "release" && control) {
            if (site) {
                // The order matters: the site forgets the borrowed pointer, the control closes and
                // removes its window, and then it lets go of the site. The references of this
                // function are given up after that.
                site->SetObject(nullptr);
                IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
                ole->Close(OLECLOSE_NOSAVE);
                ole->SetClientSite(nullptr);
                ole->Release();
            }
            dispatch->Release();
            dispatch = nullptr;
            // Prints the count left after the last reference held here, so 0 means that nothing
            // else keeps the control alive.
            Say("released " + std::to_string(control->Release()));
            control = nullptr;
        } else {
            Say("unknown command: " + command);
        }
    }
    // Input may end without "release". The two references are then dropped here, while the site
    // and the sinks still exist.
    if (dispatch)
        dispatch->Release();
    if (control)
        control->Release();
    DestroyWindow(frame);
    return 0;
}

} // namespace

// Runs one command and returns its status: 0 when it ran through, 1 when something it needs could
// not be created, and 2 for a missing or unknown command.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Makes this thread a single-threaded apartment with OLE, which embedding and the control's
    // windows need. It comes before any object is created.
    OleInitialize(nullptr);
    const std::string command = argv[1];
    int status = 2;
    if (command == "registry")
        status = ShowRegistry();
    else if (command == "typelib")
        status = ShowTypeLib();
    else if (command == "persist")
        status = Persist();
    else if (command == "storage")
        status = Storage();
    else if (command == "safety")
        status = Safety();
    else if (command == "page")
        status = PropertyPage();
    else if (command == "run")
        status = RunCommands();
    // Comes after the command's function has returned, when its interface pointers have been
    // released, since no COM call may follow it.
    OleUninitialize();
    return status;
}
