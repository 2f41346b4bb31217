/*
 * Lets an owner that persists itself through a stream serve a container that offers an IStorage:
 * InitNew and Load take the storage over, Save hands the owner a fresh stream, and SaveCompleted
 * returns to normal. state_ decides which call may come next, and a refused call changes neither
 * it nor the storage held.
 */
#include "storage_persistence.h"

namespace com {

namespace {

const wchar_t kStreamName[] = L"Contents";

} // namespace

StoragePersistence::~StoragePersistence() { Hold(nullptr); }

// Takes the new reference before dropping the old one, so passing the storage already held cannot
// free it in between; null just lets go.
void StoragePersistence::Hold(IStorage* storage)
{
    if (storage)
        storage->AddRef();
    if (storage_)
        storage_->Release();
    storage_ = storage;
}

STDMETHODIMP StoragePersistence::InitNew(IStorage* storage)
{
    if (!storage)
        return E_POINTER;
    if (state_ != State::kUninitialized)
        return CO_E_ALREADYINITIALIZED;
    HRESULT hr = owner_.InitNew();
    if (FAILED(hr))
        return hr;
    Hold(storage);
    state_ = State::kNormal;
    return S_OK;
}

STDMETHODIMP StoragePersistence::Load(IStorage* storage)
{
    if (!storage)
        return E_POINTER;
    if (state_ != State::kUninitialized)
        return CO_E_ALREADYINITIALIZED;
    IStream* stream = nullptr;
    HRESULT hr = storage->OpenStream(kStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr))
        return hr;
    hr = owner_.Load(stream);
    stream->Release();
    if (FAILED(hr))
        return hr;
    // Reached only once the owner has read the stream, so after a failed Load the object is still
    // uninitialized and InitNew or Load can follow.
    Hold(storage);
    state_ = State::kNormal;
    return S_OK;
}

STDMETHODIMP StoragePersistence::Save(IStorage* storage, BOOL sameAsLoad)
{
    if (!storage)
        return E_POINTER;
    if (state_ != State::kNormal)
        return E_UNEXPECTED;
    IStream* stream = nullptr;
    HRESULT hr = storage->CreateStream(kStreamName, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr))
        return hr;
    hr = owner_.Save(stream, sameAsLoad);
    stream->Release();
    if (FAILED(hr))
        return hr;
    state_ = State::kNoScribble;
    return S_OK;
}

STDMETHODIMP StoragePersistence::SaveCompleted(IStorage* storage)
{
    // After HandsOffStorage the object has no storage until it is given one.
    if (state_ != State::kNoScribble && !(state_ == State::kHandsOff && storage))
        return E_UNEXPECTED;
    // Null after a plain save keeps the storage already held.
    if (storage)
        Hold(storage);
    state_ = State::kNormal;
    return S_OK;
}

STDMETHODIMP StoragePersistence::HandsOffStorage()
{
    if (state_ != State::kNormal && state_ != State::kNoScribble)
        return E_UNEXPECTED;
    Hold(nullptr);
    state_ = State::kHandsOff;
    return S_OK;
}

} // namespace com
