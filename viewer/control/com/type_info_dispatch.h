#pragma once
// IDispatch driven by a dispinterface's type information: names resolve
// through the type library, and a call reaches the object's member function
// with its arguments already converted to the types the library declares,
// in declaration order (a property's new value last).
#include <oaidl.h>

#include <vector>

namespace com {

// Arguments of one call; they are cleared when the call returns.
class DispatchArgs {
public:
    DispatchArgs() = default;
    ~DispatchArgs();
    DispatchArgs(const DispatchArgs&) = delete;
    DispatchArgs& operator=(const DispatchArgs&) = delete;

    size_t Count() const { return values_.size(); }
    const VARIANT& operator[](size_t i) const { return values_[i]; }
    short Short(size_t i) const { return values_[i].iVal; }
    long Long(size_t i) const { return values_[i].lVal; }
    double Double(size_t i) const { return values_[i].dblVal; }
    bool Bool(size_t i) const { return values_[i].boolVal != VARIANT_FALSE; }
    BSTR String(size_t i) const { return values_[i].bstrVal; }

private:
    friend class TypeInfoDispatch;
    std::vector<VARIANT> values_;
};

// What the object implements: one call by member id and kind
// (INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT).
class DispatchTarget {
public:
    virtual HRESULT InvokeMember(DISPID id, INVOKEKIND kind, const DispatchArgs& args, VARIANT* result) = 0;

protected:
    ~DispatchTarget() = default;
};

class TypeInfoDispatch {
public:
    TypeInfoDispatch() = default;
    ~TypeInfoDispatch();
    TypeInfoDispatch(const TypeInfoDispatch&) = delete;
    TypeInfoDispatch& operator=(const TypeInfoDispatch&) = delete;

    // The interface's type information from the registered library, or the
    // one in the module's own resources when it is not registered.
    HRESULT Load(REFGUID library, WORD major, WORD minor, REFGUID iface);
    ITypeInfo* Info() const { return info_; }
    ITypeLib* Library() const { return library_; }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** out);
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT Invoke(DispatchTarget& target, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError);

private:
    struct Member {
        INVOKEKIND kind;
        std::vector<VARTYPE> params;
    };
    bool FindMember(DISPID id, WORD flags, Member& member);

    ITypeLib* library_ = nullptr;
    ITypeInfo* info_ = nullptr;
};

} // namespace com
