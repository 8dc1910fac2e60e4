// Result codes of the overlay library. The platform's own definitions are
// used when its header is on the include path, so that the filter and this
// library agree on one set of names.
#pragma once

#include <cstdint>

#if __has_include("platform/com.h")
#include "platform/com.h"
#else
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
#endif

namespace lumora::overlay {

// Success code of GetFirstFrame for a ".swf" path: the thumbnail is the Flash
// renderer's business, the caller routes the request there.
inline constexpr HRESULT OVERLAY_S_FLASH = 0x00040F52;

}  // namespace lumora::overlay
