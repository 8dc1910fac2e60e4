/*
 * Draws a still bitmap, a GIF frame or a Flash picture onto the video picture in place. Each
 * compositor first rejects buffers too small for their stated sizes; the two positioned ones then
 * clip the source rectangle against the frame. Row and pixel pointers are computed only from those
 * checked and clipped ranges, so the inner loops carry no bounds tests of their own. Rows of the
 * still and Flash pictures run in the same direction as the frame's, while GIF rows are flipped
 * and their channels swapped.
 */
#include "overlay/compositor.h"

#include <algorithm>
#include <cstring>

#include "overlay/still_bitmap.h"

namespace lumora::overlay {

namespace {

// The part [begin, end) of a source span of `length` placed at `offset` on an
// axis of `limit` pixels, in source coordinates.
struct Range {
    int64_t begin;
    int64_t end;
    bool empty() const { return begin >= end; }
};
// With offset -10, length 50 and limit 30 the range is [10, 40), so 30 pixels are drawn. Offset
// 100 gives an end of -70 and an empty range. The 64-bit arithmetic keeps negating or subtracting
// any int offset from overflowing.
Range Clip(int64_t offset, int64_t length, int64_t limit) {
    return {std::max<int64_t>(0, -offset), std::min<int64_t>(length, limit - offset)};
}

}  // namespace

void CompositeStill(const StillSource& source, int x, int y, FrameView frame) {
    if (!frame.valid() || source.width <= 0 || source.height <= 0 || source.bit_count < 24) return;
    const size_t src_stride = BitmapStride(source.width, source.bit_count);
    // Dividing the buffer size avoids a stride times height product that could overflow. The
    // stride is nonzero because width and bit count were checked above.
    if (source.pixels.size() / src_stride < static_cast<size_t>(source.height)) return;
    const Range cols = Clip(x, source.width, frame.width);
    const Range rows = Clip(y, source.height, frame.height);
    if (cols.empty() || rows.empty()) return;

    const size_t dst_stride = FrameStride(frame.width);
    const size_t step = static_cast<size_t>(source.bit_count / 8);
    const size_t count = static_cast<size_t>(cols.end - cols.begin);
    for (int64_t r = rows.begin; r < rows.end; ++r) {
        const uint8_t* src = source.pixels.data() + size_t(r) * src_stride + cols.begin * step;
        // y + r cannot be negative, since clipping starts r at -y when y is below zero; the same
        // holds for x and the columns.
        uint8_t* dst = frame.data.data() + size_t(y + r) * dst_stride + size_t(x + cols.begin) * 3;
        if (source.bit_count == 24) {
            std::memcpy(dst, src, count * 3);
            continue;
        }
        for (size_t c = 0; c < count; ++c, src += step, dst += 3) {
            const uint32_t a = src[3];
            if (a == 255) continue;  // the formula gives the video pixel
            for (int k = 0; k < 3; ++k) {
                // x / 255 for x <= 255 * 255, without a division.
                const uint32_t x = dst[k] * a + src[k] * (255 - a);
                // With a = 128, video 200 and bitmap 100, the sum is 25600 + 12700 = 38300 and the
                // result 150, the quotient rounded down.
                dst[k] = static_cast<uint8_t>(((x + 1) * 257) >> 16);
            }
        }
    }
}

void CompositeGif(const GifSource& source, int x, int y, FrameView frame) {
    if (!frame.valid() || source.width <= 0 || source.height <= 0) return;
    const size_t pixels = size_t(source.width) * size_t(source.height);
    if (source.picture.size() / 3 < pixels || source.mask.size() < pixels) return;
    const Range cols = Clip(x, source.width, frame.width);
    const Range rows = Clip(y, source.height, frame.height);
    if (cols.empty() || rows.empty()) return;

    const size_t dst_stride = FrameStride(frame.width);
    for (int64_t j = rows.begin; j < rows.end; ++j) {
        // One pixel index serves both buffers: times 3 for the picture, as it is for the mask.
        const size_t first = size_t(j) * source.width + size_t(cols.begin);
        const uint8_t* src = source.picture.data() + first * 3;
        const uint8_t* m = source.mask.data() + first;
        // Turns a row counted from the top into one counted from the bottom: in a frame 100 rows
        // high with y = 10, GIF row 0 lands in memory row 89.
        const int64_t memory_row = frame.height - 1 - (y + j);
        uint8_t* dst =
            frame.data.data() + size_t(memory_row) * dst_stride + size_t(x + cols.begin) * 3;
        for (int64_t c = cols.begin; c < cols.end; ++c, src += 3, dst += 3, ++m) {
            if (*m != 0) continue;
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

void CompositeFlashOverlay(std::span<const uint8_t> flash, FrameView frame) {
    if (!frame.valid()) return;
    const size_t stride = FrameStride(frame.width);
    if (flash.size() / stride < static_cast<size_t>(frame.height)) return;
    // Flash frames are mostly black: eight black pixels (24 zero bytes) are
    // skipped in one test.
    const size_t row_bytes = size_t(frame.width) * 3;
    for (int r = 0; r < frame.height; ++r) {
        const uint8_t* src = flash.data() + size_t(r) * stride;
        uint8_t* dst = frame.data.data() + size_t(r) * stride;
        size_t i = 0;
        while (i < row_bytes) {
            // The wide test reads 24 bytes, so it runs only where that many pixel bytes remain in
            // the row. At width 10 it covers the first 24 of 30 bytes, and the last two pixels are
            // tested singly.
            if (i + 24 <= row_bytes) {
                uint64_t w[3];
                // Copying into words avoids unaligned access, as src + i advances in multiples of
                // 3.
                std::memcpy(w, src + i, sizeof w);
                if ((w[0] | w[1] | w[2]) == 0) {
                    i += 24;
                    continue;
                }
            }
            // A group with any colour in it is finished pixel by pixel before the wide test is
            // tried again.
            const size_t end = std::min(row_bytes, i + 24);
            for (; i < end; i += 3) {
                if ((src[i] | src[i + 1] | src[i + 2]) == 0) continue;
                dst[i] = src[i];
                dst[i + 1] = src[i + 1];
                dst[i + 2] = src[i + 2];
            }
        }
    }
}

}  // namespace lumora::overlay
