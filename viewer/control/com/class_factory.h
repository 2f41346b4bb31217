#pragma once
// A class factory for one COM class T (constructible without arguments,
// reference count starting at 1). Factories are static objects of the module.
#include "module_state.h"

#include <new>
#include <objbase.h>

namespace com {

template <typename T>
class ClassFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory lives as long as the module; references only hold the server.
    STDMETHODIMP_(ULONG) AddRef() override
    {
        LockServer(true);
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        LockServer(false);
        return 1;
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T;
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        com::LockServer(lock != FALSE);
        return S_OK;
    }
};

} // namespace com
