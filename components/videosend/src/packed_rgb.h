// The system's frames (24-bit B G R, rows padded to 4 bytes, usually
// bottom-up) as the packed RGB pictures a PipeWire consumer may ask for
// instead of YUYV: top-down, rows of `stride` bytes (at least the row's
// pixels; the rest of a row is left as it is).
//
// BGRx gets 0xFF in its fourth byte. Whole pixel runs go through SSSE3
// where the processor has it, with the plain loop's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora::videosend {

enum class PackedLayout { kBgrx, kRgb };

constexpr size_t PackedPixelBytes(PackedLayout layout) {
    return layout == PackedLayout::kBgrx ? 4 : 3;
}

// `bgr` holds height rows of BgrStride(width) bytes; `out` receives height
// rows of `stride` bytes. False (nothing written) when either is short, the
// stride is less than a row or a size is not positive. `simd` false: the
// plain loop only (for the tests and benchmarks that compare them).
bool BgrToPacked(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
                 PackedLayout layout, std::span<uint8_t> out, size_t stride, bool simd = true);

}  // namespace lumora::videosend
