/*
 * Copies the container's pointer list and keeps a position in it, so later changes to the
 * container's own list do not disturb a walk. Each enumerator, clones included, takes its own
 * reference to every point and gives it back on destruction. Create and Clone hand over an object
 * that starts with one reference, which belongs to the caller.
 */
#include "connection_point_enumerator.h"

#include <new>

namespace com {

HRESULT ConnectionPointEnumerator::Create(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) ConnectionPointEnumerator(points, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

ConnectionPointEnumerator::ConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points, size_t position)
    : points_(points),
      position_(position)
{
    for (IConnectionPoint* point : points_)
        point->AddRef();
}

ConnectionPointEnumerator::~ConnectionPointEnumerator()
{
    for (IConnectionPoint* point : points_)
        point->Release();
}

STDMETHODIMP ConnectionPointEnumerator::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints) {
        *out = static_cast<IEnumConnectionPoints*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ConnectionPointEnumerator::AddRef() { return InterlockedIncrement(&references_); }

STDMETHODIMP_(ULONG) ConnectionPointEnumerator::Release()
{
    LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    // Returns the local copy, since references_ is gone once the object has been deleted.
    return count;
}

STDMETHODIMP ConnectionPointEnumerator::Next(ULONG count, IConnectionPoint** points, ULONG* fetched)
{
    // The count fetched may go untold only when one point is asked for.
    if (!points || (!fetched && count != 1))
        return E_POINTER;
    ULONG given = 0;
    // With three points, position 2 and a count of 2, one point is given, fetched becomes 1 and
    // the result is S_FALSE.
    for (; given < count && position_ < points_.size(); ++given, ++position_) {
        points[given] = points_[position_];
        // This reference is the caller's to release.
        points[given]->AddRef();
    }
    if (fetched)
        *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

STDMETHODIMP ConnectionPointEnumerator::Skip(ULONG count)
{
    const size_t left = points_.size() - position_;
    // Comparing with what is left avoids adding a large count to the position; skipping too far
    // stops at the end.
    if (count > left) {
        position_ = points_.size();
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

STDMETHODIMP ConnectionPointEnumerator::Reset()
{
    position_ = 0;
    return S_OK;
}

// The clone starts at the current position, not at the beginning, and then moves independently.
STDMETHODIMP ConnectionPointEnumerator::Clone(IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) ConnectionPointEnumerator(points_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace com
