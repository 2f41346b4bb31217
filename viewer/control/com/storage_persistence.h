#pragma once
// IPersistStorage for an object that persists itself into a stream: the
// state goes into the stream "Contents" of the container's storage. The
// storage is held by the usual rules: normal after InitNew or Load,
// no-scribble from Save to SaveCompleted, hands-off from HandsOffStorage to
// SaveCompleted with a storage.
#include <ocidl.h>

namespace com {

class StoragePersistence : public IPersistStorage {
public:
    // owner keeps this object alive, and reads and writes the stream.
    explicit StoragePersistence(IPersistStreamInit& owner) : owner_(owner) {}
    ~StoragePersistence();
    StoragePersistence(const StoragePersistence&) = delete;
    StoragePersistence& operator=(const StoragePersistence&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return owner_.QueryInterface(riid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }

    STDMETHODIMP GetClassID(CLSID* clsid) override { return owner_.GetClassID(clsid); }
    STDMETHODIMP IsDirty() override { return owner_.IsDirty(); }
    STDMETHODIMP InitNew(IStorage* storage) override;
    STDMETHODIMP Load(IStorage* storage) override;
    STDMETHODIMP Save(IStorage* storage, BOOL sameAsLoad) override;
    STDMETHODIMP SaveCompleted(IStorage* storage) override;
    STDMETHODIMP HandsOffStorage() override;

private:
    enum class State { kUninitialized, kNormal, kNoScribble, kHandsOff };

    void Hold(IStorage* storage);

    IPersistStreamInit& owner_;
    IStorage* storage_ = nullptr;
    State state_ = State::kUninitialized;
};

} // namespace com
