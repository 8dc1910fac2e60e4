// Task allocator, length-prefixed wide strings and VARIANT clean-up.
#include <cstdlib>

#include "platform/objbase.h"

// malloc(0) may return null, which callers would take for lack of memory, so an empty request
// still asks for one byte.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* p) { std::free(p); }

// Size zero frees the block and returns null. When growing fails the result is also null, but the
// old block stays valid and still has to be freed.
void* CoTaskMemRealloc(void* p, size_t size) {
    if (size == 0) {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, size);
}

namespace {
// A BSTR points just past its length; the header keeps the characters aligned.
struct alignas(std::max_align_t) BstrHeader {
    size_t length;
};
BstrHeader* HeaderOf(BSTR s) { return reinterpret_cast<BstrHeader*>(s) - 1; }
}  // namespace

BSTR SysAllocStringLen(const WCHAR* s, size_t len) {
    // The largest length for which header, characters and terminator still fit in a size_t; beyond
    // it the size below would wrap to a small block.
    constexpr size_t kMax = (SIZE_MAX - sizeof(BstrHeader)) / sizeof(WCHAR) - 1;
    if (len > kMax) return nullptr;
    void* block = CoTaskMemAlloc(sizeof(BstrHeader) + (len + 1) * sizeof(WCHAR));
    if (!block) return nullptr;
    auto* header = static_cast<BstrHeader*>(block);
    // Counted in characters, without the terminator, so strings with embedded zeros keep their
    // full length.
    header->length = len;
    auto* chars = reinterpret_cast<WCHAR*>(header + 1);
    if (s)
        std::memcpy(chars, s, len * sizeof(WCHAR));
    else
        std::memset(chars, 0, len * sizeof(WCHAR));
    chars[len] = 0;
    return chars;
}

BSTR SysAllocString(const WCHAR* s) { return s ? SysAllocStringLen(s, WideLength(s)) : nullptr; }

void SysFreeString(BSTR s) {
    if (s) CoTaskMemFree(HeaderOf(s));
}

size_t SysStringLen(BSTR s) { return s ? HeaderOf(s)->length : 0; }

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->punkVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_POINTER;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == VT_UNKNOWN && v->punkVal)
        v->punkVal->Release();
    // Back to VT_EMPTY, so clearing the same variant twice releases nothing twice.
    VariantInit(v);
    return S_OK;
}
