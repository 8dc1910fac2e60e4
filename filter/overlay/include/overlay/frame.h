// The video picture the compositors draw on: 24-bit blue-green-red pixels,
// rows bottom-up, each row padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora::overlay {

// Bytes of one padded 24-bit row of `width` pixels.
constexpr size_t FrameStride(int width) {
    return width <= 0 ? 0 : ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}

struct FrameView {
    std::span<uint8_t> data;  // at least FrameStride(width) * height bytes
    int width = 0;
    int height = 0;

    // A view whose buffer cannot hold its rows is never drawn on.
    bool valid() const {
        return width > 0 && height > 0 &&
               data.size() / FrameStride(width) >= static_cast<size_t>(height);
    }
};

}  // namespace lumora::overlay
