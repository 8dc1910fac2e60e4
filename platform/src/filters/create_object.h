// Creation of the platform's own COM objects: construct, take the first
// reference, hand out the interface asked for, drop the first reference. A
// constructor that fails reports it through `phr`, and the object dies.
#pragma once

#include <new>
#include <utility>

#include "platform/com.h"

namespace lumora::detail {

template <class T, class... Args>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    T* object = new (std::nothrow) T(outer, &hr, std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

}  // namespace lumora::detail
