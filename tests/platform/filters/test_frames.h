// Frames of every camera format that show one known picture: four
// quadrants of red, green, blue and white, counted from the top-left.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

#include "platform/filters/frame_convert.h"

namespace lumora::test {

using video::InputFormat;
using video::Rgb24FrameSize;
using video::Rgb24Stride;

struct Rgb {
    int r, g, b;
};

// Four quadrants, counted from the top-left of the picture.
inline constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// The two comparisons count as 0 or 1 and form the index. In an 8x8 picture (5, 2) gives 0 * 2 +
// 1, green, and (2, 5) gives 2, blue. With an odd size the middle row or column belongs to the
// second half.
inline Rgb ColourAt(int x, int y, int w, int h) {
    return kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
}

// BT.601 limited range, the matrix cameras use; the converter must invert it.
struct Yuv {
    int y, u, v;
};
// Coefficients are scaled by 256, and adding 128 rounds before the shift. Red gives y = (16830 +
// 128 >> 8) + 16 = 82, u = -38 + 128 = 90 and v = 112 + 128 = 240.
inline Yuv ToYuv(Rgb c) {
    return {((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16,
            ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128,
            ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128};
}

inline std::vector<uint8_t> MakeBgr(int w, int h, bool bottomUp) {
    // Rows are spaced by the stride, which can exceed w * 3; any padding bytes stay 0.
    const size_t stride = Rgb24Stride(w);
    std::vector<uint8_t> out(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = ColourAt(x, y, w, h);
            // Bottom-up puts picture row 0 in the last memory row: with h = 4, y = 0 lands in row
            // 3.
            uint8_t* p = &out[(bottomUp ? h - 1 - y : y) * stride + x * 3];
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    return out;
}

inline std::vector<uint8_t> MakeJpeg(int w, int h, int subsamp = TJSAMP_444) {
    // Top-down, because tjCompress2 gets no bottom-up flag.
    const std::vector<uint8_t> bgr = MakeBgr(w, h, false);
    tjhandle tj = tjInitCompress();
    // A null pointer makes TurboJPEG allocate the buffer itself, so it must go back through tjFree
    // once copied.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(0, tjCompress2(tj, bgr.data(), w, static_cast<int>(Rgb24Stride(w)), h, TJPF_BGR,
                             &jpeg, &size, subsamp, 95, 0));
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

inline std::vector<uint8_t> MakeInput(InputFormat f, int w, int h) {
    std::vector<uint8_t> out;
    switch (f) {
        case InputFormat::kYUY2:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2) {
                    // Two pixels share one U and V, taken from the left one, in the order Y U Y V.
                    // An even w gives 2 * w bytes a row.
                    const Yuv a = ToYuv(ColourAt(x, y, w, h));
                    const Yuv b = ToYuv(ColourAt(x + 1, y, w, h));
                    out.insert(out.end(), {uint8_t(a.y), uint8_t(a.u), uint8_t(b.y), uint8_t(a.v)});
                }
            return out;
        case InputFormat::kI420:
        case InputFormat::kNV12: {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) out.push_back(uint8_t(ToYuv(ColourAt(x, y, w, h)).y));
            std::vector<uint8_t> u, v;
            // Each 2x2 block takes its chroma from its top-left pixel, without averaging. A 4x4
            // picture has 16 Y, 4 U and 4 V bytes.
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2) {
                    const Yuv c = ToYuv(ColourAt(x, y, w, h));
                    u.push_back(uint8_t(c.u));
                    v.push_back(uint8_t(c.v));
                }
            // I420 stores all of U and then all of V; NV12 alternates them in one plane.
            if (f == InputFormat::kI420) {
                out.insert(out.end(), u.begin(), u.end());
                out.insert(out.end(), v.begin(), v.end());
            } else {
                for (size_t i = 0; i < u.size(); ++i) out.insert(out.end(), {u[i], v[i]});
            }
            return out;
        }
        case InputFormat::kRGB32:
        case InputFormat::kRGB32TopDown:
            for (int row = 0; row < h; ++row) {
                const int y = f == InputFormat::kRGB32 ? h - 1 - row : row;
                for (int x = 0; x < w; ++x) {
                    const Rgb c = ColourAt(x, y, w, h);
                    // The fourth byte carries no colour. Mistaken for a channel it would read 127,
                    // where the picture has only 0 and 255.
                    out.insert(out.end(), {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 0x7F});
                }
            }
            return out;
        case InputFormat::kRGB24TopDown:
            return MakeBgr(w, h, false);
        case InputFormat::kRGB24:
            return MakeBgr(w, h, true);
        case InputFormat::kMJPG:
            return MakeJpeg(w, h);
    }
    return out;
}

// Every quadrant of a bottom-up BGR frame holds its colour (checked at its
// centre, away from chroma edges): the top-left quadrant of the picture in
// the last memory rows.
inline void ExpectQuadrants(const std::vector<uint8_t>& out, int w, int h, int tolerance) {
    // ASSERT leaves only this function, before the indexing below could run past the end; the
    // calling test goes on.
    ASSERT_GE(out.size(), Rgb24FrameSize(w, h));
    const size_t stride = Rgb24Stride(w);
    for (int q = 0; q < 4; ++q) {
        // For 640x480 the centres are x = 160 or 480 and y = 120 or 360. Quadrant 0 is then read
        // from memory row 479 - 120 = 359.
        const int x = (q % 2) * w / 2 + w / 4;
        const int y = (q / 2) * h / 2 + h / 4;
        const uint8_t* p = &out[(h - 1 - y) * stride + x * 3];
        const Rgb want = kQuadrants[q];
        EXPECT_NEAR(p[0], want.b, tolerance) << "quadrant " << q;
        EXPECT_NEAR(p[1], want.g, tolerance) << "quadrant " << q;
        EXPECT_NEAR(p[2], want.r, tolerance) << "quadrant " << q;
    }
}

}  // namespace lumora::test
