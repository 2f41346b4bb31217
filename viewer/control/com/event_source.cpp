/*
 * Keeps the sinks that clients connect through Advise and calls each of them when Fire is given an
 * event. A cookie is a sink's index in sinks_ plus one, so a disconnected sink leaves an empty
 * slot; erasing it would shift the cookies of the others. Each filled slot owns one reference,
 * released by Unadvise or by the destructor.
 */
#include "event_source.h"

#include <olectl.h>

namespace com {

EventSource::~EventSource()
{
    for (IDispatch* sink : sinks_) {
        if (sink)
            sink->Release();
    }
}

void EventSource::Fire(DISPID id, std::initializer_list<VARIANT> args)
{
    // Invoke takes the arguments last to first.
    std::vector<VARIANT> reversed(args.begin(), args.end());
    // Swapping only the first half reverses the list: a, b, c needs one swap and b stays in place.
    for (size_t i = 0; i < reversed.size() / 2; ++i)
        std::swap(reversed[i], reversed[reversed.size() - 1 - i]);
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A sink may unadvise while it is called: work on a copy.
    std::vector<IDispatch*> sinks;
    for (IDispatch* sink : sinks_) {
        if (sink) {
            // The extra reference keeps a sink alive through its call even if it unadvises itself
            // there.
            sink->AddRef();
            sinks.push_back(sink);
        }
    }
    for (IDispatch* sink : sinks) {
        // The result is ignored, so one failing sink does not keep the event from the next.
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        sink->Release();
    }
}

STDMETHODIMP EventSource::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP EventSource::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = events_;
    return S_OK;
}

STDMETHODIMP EventSource::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (!out)
        return E_POINTER;
    // The caller receives its own reference to the container.
    owner_.AddRef();
    *out = &owner_;
    return S_OK;
}

STDMETHODIMP EventSource::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    IDispatch* dispatch = nullptr;
    // The event interface itself is tried first, then plain IDispatch; the reference gained by
    // either query is the one the slot keeps.
    if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;
    // Freed slots are reused first: with the second of three slots empty, the new sink gets cookie
    // 2.
    for (size_t i = 0; i < sinks_.size(); ++i) {
        if (!sinks_[i]) {
            sinks_[i] = dispatch;
            *cookie = static_cast<DWORD>(i + 1);
            return S_OK;
        }
    }
    sinks_.push_back(dispatch);
    *cookie = static_cast<DWORD>(sinks_.size());
    return S_OK;
}

STDMETHODIMP EventSource::Unadvise(DWORD cookie)
{
    // Cookie 0 is rejected before the subtraction, which would otherwise wrap.
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1])
        return CONNECT_E_NOCONNECTION;
    IDispatch* sink = sinks_[cookie - 1];
    // Emptied before the release, so a call back into this object from Release no longer finds the
    // sink.
    sinks_[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

STDMETHODIMP EventSource::EnumConnections(IEnumConnections** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

} // namespace com
