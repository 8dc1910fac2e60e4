// The three overlay compositors. They draw in place on the video picture,
// row by row over clipped column ranges, and never allocate. A source or a
// frame whose buffer is smaller than its stated size is not drawn.
//
// Positions are clipped on every side, so a negative or far-away position
// draws only what lies on the picture.
#pragma once

#include <cstdint>
#include <span>

#include "overlay/frame.h"

namespace lumora::overlay {

// A still bitmap as stored in its file: rows bottom-up, each padded to
// BitmapStride(width, bit_count), blue-green-red (-alpha) pixels.
struct StillSource {
    std::span<const uint8_t> pixels;
    int width = 0;
    int height = 0;
    int bit_count = 0;
};

// A rendered GIF frame: red-green-blue pixels, rows top-down, unpadded, and a
// mask of one byte per pixel (0 = draw, nonzero = leave the video).
struct GifSource {
    std::span<const uint8_t> picture;
    std::span<const uint8_t> mask;
    int width = 0;
    int height = 0;
};

// Bottom-left anchored: the bitmap's bottom-left corner sits (x, y) from the
// picture's bottom-left corner. 24 bits: copied, opaque. More bits: the
// fourth byte A blends, (video x A + bitmap x (255 - A)) / 255 per channel;
// A = 255 leaves the video, A = 0 shows the bitmap.
void CompositeStill(const StillSource& source, int x, int y, FrameView frame);

// Top-left anchored: the GIF's top-left corner sits (x, y) from the picture's
// top-left corner. Pixels whose mask byte is 0 replace the video.
void CompositeGif(const GifSource& source, int x, int y, FrameView frame);

// `flash` has the frame's own size, stride and byte order; every pixel of it
// that is not pure black (0, 0, 0) replaces the video pixel.
void CompositeFlashOverlay(std::span<const uint8_t> flash, FrameView frame);

}  // namespace lumora::overlay
