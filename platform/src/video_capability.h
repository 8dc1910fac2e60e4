// Shared by the capture sources: which of their capabilities a media type asks for.
#pragma once

#include <cstddef>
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

}  // namespace lumora
