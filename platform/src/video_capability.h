// Shared by the capture sources: which of their capabilities a media type asks for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/dshow.h"

namespace lumora {

// Index of the capability with the type's subtype, width and height (other
// format fields are not compared), or nullopt. Each capability has `subtype`,
// `width` and `height` members.
template <class Capabilities>
std::optional<size_t> FindVideoCapability(const AM_MEDIA_TYPE* type, const Capabilities& caps) {
    if (!type || type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo ||
        !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return std::nullopt;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    for (size_t i = 0; i < caps.size(); ++i) {
        if (caps[i].subtype == type->subtype && caps[i].width == vih->bmiHeader.biWidth &&
            caps[i].height == vih->bmiHeader.biHeight)
            return i;
    }
    return std::nullopt;
}

// Asks the allocator for buffers of at least `frameBytes` (two: one frame
// downstream, one being filled); E_FAIL when it grants less.
inline HRESULT RequestFrameBuffers(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& asked,
                                   size_t frameBytes) {
    if (frameBytes == 0 || frameBytes > static_cast<size_t>(INT32_MAX)) return E_FAIL;
    const LONG frame = static_cast<LONG>(frameBytes);
    ALLOCATOR_PROPERTIES want = asked;
    want.cBuffers = std::max<LONG>(want.cBuffers, 2);
    want.cbBuffer = std::max(want.cbBuffer, frame);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    if (HRESULT hr = allocator->SetProperties(&want, &actual); FAILED(hr)) return hr;
    return actual.cbBuffer >= frame && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

}  // namespace lumora
