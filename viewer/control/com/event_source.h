#pragma once
// The connection point of one outgoing dispinterface: sinks advise it, and
// Fire calls each sink's Invoke on the caller's thread.
#include <ocidl.h>

#include <initializer_list>
#include <vector>

namespace com {

class EventSource : public IConnectionPoint {
public:
    // owner keeps this object alive; references go to it.
    EventSource(IConnectionPointContainer& owner, REFIID events) : owner_(owner), events_(events) {}
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Calls every sink with the arguments in declaration order.
    void Fire(DISPID id, std::initializer_list<VARIANT> args);
    REFIID Events() const { return events_; }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

private:
    IConnectionPointContainer& owner_;
    IID events_;
    // Index + 1 is the cookie; a freed slot stays null.
    std::vector<IDispatch*> sinks_;
};

} // namespace com
