#pragma once
// The enumerator a connection point container hands out: it walks a fixed
// list of the container's connection points, holding a reference to each.
#include <ocidl.h>

#include <vector>

namespace com {

class ConnectionPointEnumerator final : public IEnumConnectionPoints {
public:
    static HRESULT Create(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out);

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumConnectionPoints** out) override;

private:
    ConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points, size_t position);
    ~ConnectionPointEnumerator();

    LONG references_ = 1;
    std::vector<IConnectionPoint*> points_;
    size_t position_;
};

} // namespace com
