#include "yuyv.h"

namespace lumora::videosend {

namespace {

inline uint8_t Luma(int b, int g, int r) {
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

inline void Pair(const uint8_t* a, const uint8_t* b, uint8_t* dst) {
    const int bs = a[0] + b[0], gs = a[1] + b[1], rs = a[2] + b[2];
    dst[0] = Luma(a[0], a[1], a[2]);
    dst[1] = static_cast<uint8_t>(((-38 * rs - 74 * gs + 112 * bs + 256) >> 9) + 128);
    dst[2] = Luma(b[0], b[1], b[2]);
    dst[3] = static_cast<uint8_t>(((112 * rs - 94 * gs - 18 * bs + 256) >> 9) + 128);
}

// One row of `width` pixels into YuyvWidth(width) / 2 pairs.
void Row(const uint8_t* __restrict src, int width, uint8_t* __restrict dst) {
    const int pairs = width / 2;
    for (int p = 0; p < pairs; ++p) Pair(src + 6 * p, src + 6 * p + 3, dst + 4 * p);
    if (width & 1) {  // the last pixel twice
        const uint8_t* last = src + 3 * (width - 1);
        Pair(last, last, dst + 4 * pairs);
    }
}

}  // namespace

bool BgrToYuyv(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
               std::span<uint8_t> yuyv) {
    if (width <= 0 || height <= 0) return false;
    const size_t stride = BgrStride(width);
    if (bgr.size() < stride * static_cast<size_t>(height)) return false;
    if (yuyv.size() < YuyvFrameBytes(width, height)) return false;
    const size_t out_stride = static_cast<size_t>(YuyvWidth(width)) * 2;
    for (int y = 0; y < height; ++y) {
        const int src_row = bottom_up ? height - 1 - y : y;
        Row(bgr.data() + static_cast<size_t>(src_row) * stride, width,
            yuyv.data() + static_cast<size_t>(y) * out_stride);
    }
    return true;
}

}  // namespace lumora::videosend
