/*
 * Scales 24-bit pictures bilinearly in integer arithmetic; the crop copies its rectangle out of
 * the frame first, because the resampler then overwrites that same frame.
 */
#include "reference_raster.h"

#include <cstring>
#include <vector>

namespace reference {

using lumora::face::stride;

bool resample(std::span<const uint8_t> src, int sw, int sh, std::span<uint8_t> dst, int dw,
              int dh) {
    // The corner samples of both pictures coincide, so each destination side must be at least 2 or
    // D is zero. Going from 3 columns to 5, column 1 has cacc 2 and X 4, halfway between source
    // columns 0 and 1.
    const int X = dw - 1, Y = dh - 1, D = X * Y, half = D / 2;
    const std::size_t ss = stride(sw), ds = stride(dw);
    int racc = 0;
    for (int r = 0; r < dh; ++r, racc += sh - 1) {
        const int q = racc / Y, ry = racc % Y;
        const uint8_t* a = src.data() + q * ss;
        const uint8_t* b = src.data() + (ry > 0 ? q + 1 : q) * ss;
        int cacc = 0;
        for (int c = 0; c < dw; ++c, cacc += sw - 1) {
            const int qx = cacc / X, rx = cacc % X;
            const int l = 3 * qx, rt = 3 * (rx > 0 ? qx + 1 : qx);
            for (int k = 0; k < 3; ++k) {
                const int v = ((X - rx) * (Y - ry) * a[l + k] + rx * (Y - ry) * a[rt + k] +
                               (X - rx) * ry * b[l + k] + rx * ry * b[rt + k] + half) /
                              D;
                dst[r * ds + 3 * c + k] = static_cast<uint8_t>(v);
            }
        }
    }
    return true;
}

bool crop_and_scale(std::span<uint8_t> frame, int width, int height, int x, int y, int w, int h) {
    const std::size_t ts = stride(w), fs = stride(width);
    std::vector<uint8_t> tmp(ts * h);
    for (int i = 0; i < h; ++i) {
        // Rows lie bottom-up while y counts from the top: height 10, y 2, h 3 starts at row 5.
        std::memcpy(tmp.data() + i * ts, frame.data() + (height - y - h + i) * fs + 3 * x,
                    3 * static_cast<std::size_t>(w));
    }
    return resample(tmp, w, h, frame, width, height);
}

}  // namespace reference
