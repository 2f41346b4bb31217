/*
 * Carries out IDispatch calls from a type library's description of the interface. Load must
 * succeed first, since nothing resolves without info_; Invoke then has FindMember look up the
 * member's kind and parameter types, converts the caller's arguments into a DispatchArgs and
 * passes them to the target's InvokeMember. The converted values live only until Invoke returns,
 * so a target must copy what it wants to keep.
 */
#include "type_info_dispatch.h"

#include "module_state.h"

namespace com {

DispatchArgs::~DispatchArgs()
{
    for (VARIANT& v : values_)
        VariantClear(&v);
}

TypeInfoDispatch::~TypeInfoDispatch()
{
    if (info_)
        info_->Release();
    if (library_)
        library_->Release();
}

HRESULT TypeInfoDispatch::Load(REFGUID library, WORD major, WORD minor, REFGUID iface)
{
    if (info_)
        return S_OK;
    HRESULT hr = LoadRegTypeLib(library, major, minor, LOCALE_USER_DEFAULT, &library_);
    // The fallback reads the library from the module's file; REGKIND_NONE keeps this load from
    // registering it.
    if (FAILED(hr))
        hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library_);
    if (FAILED(hr))
        return hr;
    return library_->GetTypeInfoOfGuid(iface, &info_);
}

HRESULT TypeInfoDispatch::GetTypeInfo(UINT index, ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    if (!info_)
        return E_UNEXPECTED;
    info_->AddRef();
    *out = info_;
    return S_OK;
}

HRESULT TypeInfoDispatch::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids)
{
    if (!info_)
        return E_UNEXPECTED;
    return info_->GetIDsOfNames(names, count, ids);
}

// The declared type of a parameter or property (a pointer to VARIANT stays
// VARIANT, passed by value).
static VARTYPE DeclaredType(const TYPEDESC& type)
{
    if (type.vt == VT_PTR && type.lptdesc)
        return type.lptdesc->vt;
    return type.vt;
}

// Fills member with the kind and the declared parameter types; info_ must be loaded. Functions are
// searched before variables, because a type library can describe a property either way.
bool TypeInfoDispatch::FindMember(DISPID id, WORD flags, Member& member)
{
    TYPEATTR* attr = nullptr;
    if (FAILED(info_->GetTypeAttr(&attr)))
        return false;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    bool found = false;
    // A method call, a property read or a property write, in that preference.
    INVOKEKIND wanted[2] = {INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUT};
    if (!put) {
        // With both DISPATCH_METHOD and DISPATCH_PROPERTYGET set, a function is tried first and a
        // property read second; with one of them alone both slots hold the same kind.
        wanted[0] = (flags & DISPATCH_METHOD) ? INVOKE_FUNC : INVOKE_PROPERTYGET;
        wanted[1] = (flags & DISPATCH_PROPERTYGET) ? INVOKE_PROPERTYGET : wanted[0];
    }
    for (INVOKEKIND kind : wanted) {
        for (UINT i = 0; i < attr->cFuncs && !found; ++i) {
            FUNCDESC* func = nullptr;
            if (FAILED(info_->GetFuncDesc(i, &func)))
                continue;
            // A property's getter and setter can share one id, so the kind has to match as well.
            if (func->memid == id && func->invkind == kind) {
                member.kind = kind;
                for (SHORT p = 0; p < func->cParams; ++p)
                    member.params.push_back(DeclaredType(func->lprgelemdescParam[p].tdesc));
                found = true;
            }
            info_->ReleaseFuncDesc(func);
        }
        if (found)
            break;
    }
    for (UINT i = 0; i < attr->cVars && !found; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info_->GetVarDesc(i, &var)))
            continue;
        if (var->memid == id) {
            // A variable has no index arguments: a write takes one parameter, the new value, and a
            // read takes none.
            member.kind = put ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYGET;
            if (put)
                member.params.push_back(DeclaredType(var->elemdescVar.tdesc));
            found = true;
        }
        info_->ReleaseVarDesc(var);
    }
    info_->ReleaseTypeAttr(attr);
    return found;
}

HRESULT TypeInfoDispatch::Invoke(DispatchTarget& target, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 UINT* argError)
{
    if (!info_)
        return E_UNEXPECTED;
    if (!params)
        return E_INVALIDARG;
    Member member{};
    if (!FindMember(id, flags, member))
        return DISP_E_MEMBERNOTFOUND;
    bool put = member.kind == INVOKE_PROPERTYPUT;
    // Named arguments are accepted only for a property's new value.
    UINT named = params->cNamedArgs;
    if (named > 1 || (named == 1 && (!put || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
        return DISP_E_NONAMEDARGS;
    if (params->cArgs != member.params.size())
        return DISP_E_BADPARAMCOUNT;

    DispatchArgs args;
    args.values_.resize(member.params.size());
    // Each element must be a valid VARIANT before the conversions start, because ~DispatchArgs
    // clears them all even when one fails halfway.
    for (VARIANT& v : args.values_)
        VariantInit(&v);
    UINT positional = params->cArgs - named;
    // For a write with two indexes and a named value, cArgs is 3 and positional 2: i = 0 and 1
    // read rgvarg[2] and rgvarg[1], and i = 2 reads the value in rgvarg[0].
    for (UINT i = 0; i < params->cArgs; ++i) {
        // rgvarg holds the named value first, then the positional ones last to first.
        UINT source = i < positional ? params->cArgs - 1 - i : 0;
        VARIANT* in = &params->rgvarg[source];
        VARTYPE type = member.params[i];
        // VariantChangeType cannot convert to VT_VARIANT, so such a parameter gets a copy with any
        // reference followed.
        HRESULT hr = type == VT_VARIANT ? VariantCopyInd(&args.values_[i], in)
                                        : VariantChangeType(&args.values_[i], in, 0, type);
        if (FAILED(hr)) {
            if (argError)
                *argError = source;
            return DISP_E_TYPEMISMATCH;
        }
    }
    VARIANT ignored;
    VariantInit(&ignored);
    // A caller may pass no result; the target still gets a VARIANT to write to, which is cleared
    // afterwards.
    HRESULT hr = target.InvokeMember(id, member.kind, args, result ? result : &ignored);
    VariantClear(&ignored);
    return hr;
}

} // namespace com
