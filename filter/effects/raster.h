#pragma once
// Geometry of the module's pictures and its one resampler.
//
// A picture holds 3-byte pixels (in frames: blue, green, red). A padded picture
// has rows of Stride(width) bytes; an unpadded one rows of exactly width * 3.
// Frames are stored bottom-up (memory row 0 is the lowest row on screen); the
// resampler keeps the row order, so it does not care.
//
// Thread safety: every function here may be called from any thread; the small
// tables they keep between calls are per thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora::effects {

// Bytes in a padded row of n pixels: n * 3 rounded up to a multiple of 4.
constexpr int Stride(int n) {
    return static_cast<int>(((static_cast<int64_t>(n) * 24 + 31) / 32) * 4);
}

// Bytes of a padded picture; 0 for a non-positive size.
constexpr size_t PictureBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(Stride(width)) * static_cast<size_t>(height);
}

// Largest side the resampler accepts (keeps its sums inside 32 bits per stage).
inline constexpr int kMaxResampleSide = 1 << 16;

// Integer bilinear resampling from a picture of sw x sh to a distinct picture of
// dw x dh: row and column positions advance by accumulators, each byte is the
// weighted sum of four source bytes rounded to nearest (halves up). The first
// and last rows and columns map exactly; a same-size resample is a copy.
// A destination side of 1 takes the first source row or column.
// Returns false, writing nothing, for an empty or oversized side, a span too
// small for its picture, or overlapping pictures. Row padding is neither read as
// pixels nor written.
bool Resample(std::span<const uint8_t> src, int sw, int sh, std::span<uint8_t> dst, int dw, int dh);
bool ResampleUnpadded(std::span<const uint8_t> src, int sw, int sh, std::span<uint8_t> dst, int dw,
                      int dh);

// Scales the window (x, y, w, h) of a padded frame of width x height to fill the
// whole frame, in place. y counts from the top of the displayed picture.
// Returns false, leaving the frame untouched, when the window is empty or not
// inside the frame, or the span is too small.
bool CropAndScale(std::span<uint8_t> frame, int width, int height, int x, int y, int w, int h);

}  // namespace lumora::effects
