/*
 * Checks the row layout of padded 24-bit pictures and the two operations built on it, Resample and
 * CropAndScale. Many sizes are compared byte for byte with the plain versions in `ref`, which get
 * the same input. Smaller tests fix single weights, the treatment of padding and the direction of
 * rows by hand. The remaining ones pass bad sizes, short or overlapping spans and windows outside
 * the frame, and expect false with the picture unchanged.
 */
#include "effects/raster.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "pictures.h"
#include "reference.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;

TEST(Stride, RoundsRowsUpToFourBytes) {
    // For example 162 pixels are 486 bytes, rounded up to 488, and 81 pixels are 243 bytes,
    // rounded up to 244.
    const std::pair<int, int> cases[] = {{320, 960}, {176, 528}, {162, 488}, {81, 244}, {1, 4},
                                         {2, 8},     {3, 12},    {4, 12},    {5, 16},   {0, 0}};
    for (auto [n, s] : cases) {
        EXPECT_EQ(Stride(n), s) << n;
        EXPECT_EQ(Stride(n), ref::Stride(n)) << n;
    }
    EXPECT_EQ(PictureBytes(320, 240), 960u * 240);
    // An empty or negative side gives 0 bytes; a negative product turned into an unsigned size
    // would be huge.
    EXPECT_EQ(PictureBytes(0, 240), 0u);
    EXPECT_EQ(PictureBytes(320, -1), 0u);
}

// Source and destination sizes, growing and shrinking, odd and even.
std::vector<std::tuple<int, int, int, int>> ResampleCases() {
    std::vector<std::tuple<int, int, int, int>> cases = {
        {320, 240, 160, 120},
        {160, 120, 320, 240},
        {2, 2, 2, 2},
        {2, 2, 7, 5},
        {7, 5, 2, 2},
        {1, 1, 3, 3},
        {5, 3, 1, 1},
        {3, 5, 1, 4},
        {13, 11, 13, 11},
        {321, 241, 160, 120},
        {641, 479, 320, 239},
        {312, 240, 320, 240},
        {320, 234, 320, 240},
        {1, 7, 9, 2},
        {1280, 720, 640, 360},
        // One axis keeping its length takes a one-pass path.
        {1, 7, 1, 9},
        {9, 1, 4, 1},
        {2, 5, 2, 40},
        {40, 2, 3, 2},
        {641, 479, 641, 240},
        {641, 479, 100, 479},
        {320, 240, 320, 1},
        {320, 1, 320, 240},
        {7, 3, 1, 3},
        {5, 9, 5, 2},
        {1280, 600, 1280, 720},
        {1000, 720, 1280, 720}};
    // A fixed seed repeats the same 40 extra cases on each run with one standard library; another
    // library may map the generator to other sides.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> side(1, 90);
    for (int i = 0; i < 40; ++i) cases.emplace_back(side(gen), side(gen), side(gen), side(gen));
    return cases;
}

TEST(Resample, PaddedAndUnpaddedMatchThePlainArithmetic) {
    for (auto [sw, sh, dw, dh] : ResampleCases()) {
        SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
        const Picture src = fixtures::Noise(sw, sh, sw * 31 + sh);
        // Both outputs start with the same filler, and the comparison covers whole rows, so a byte
        // written into the padding by only one of the two versions shows up.
        Picture want(PictureBytes(dw, dh), 0xAB);
        Picture got = want;
        ref::Resample(src.data(), sw, sh, Stride(sw), want.data(), dw, dh, Stride(dw));
        ASSERT_TRUE(Resample(src, sw, sh, got, dw, dh));
        EXPECT_EQ(fixtures::FirstDifference(got, want), -1);

        Picture want2(3 * dw * dh), got2(3 * dw * dh);
        // The unpadded form reads rows of exactly 3 * sw bytes.
        Picture packed(3 * sw * sh);
        // Drops the padding: a row of 5 pixels shrinks from 16 bytes to 15, and row r then starts
        // at 15 * r.
        for (int r = 0; r < sh; ++r) std::memcpy(&packed[3 * sw * r], &src[Stride(sw) * r], 3 * sw);
        ref::Resample(packed.data(), sw, sh, 3 * sw, want2.data(), dw, dh, 3 * dw);
        ASSERT_TRUE(ResampleUnpadded(packed, sw, sh, got2, dw, dh));
        EXPECT_EQ(fixtures::FirstDifference(got2, want2), -1);
    }
}

TEST(Resample, HalvingWeighsNeighbouringColumns) {
    // Only one byte varies, by column; rows are alike so the vertical weights cancel.
    Picture src = fixtures::Uniform(320, 240, 0, 0, 0);
    // 320 pixels fill 960 bytes exactly, so this stride has no padding.
    for (int r = 0; r < 240; ++r) {
        src[r * 960 + 3 * 2] = 255;       // column 2, blue
        src[r * 960 + 3 * 3 + 1] = 255;   // column 3, green
        src[r * 960 + 3 * 319 + 2] = 99;  // column 319, red
    }
    Picture dst(PictureBytes(160, 120));
    ASSERT_TRUE(Resample(src, 320, 240, dst, 160, 120));
    // Column 1 sits at 2.006: weights 158 and 1 out of 159, rounded to nearest.
    EXPECT_EQ(fixtures::At(dst, 160, 0, 1), (fixtures::Pixel{253, 2, 0}));
    EXPECT_EQ(fixtures::At(dst, 160, 119, 1), (fixtures::Pixel{253, 2, 0}));
    // The last column maps to 159 * 319 / 159 = 319 exactly, so its 99 arrives undiluted.
    EXPECT_EQ(fixtures::At(dst, 160, 60, 159), (fixtures::Pixel{0, 0, 99}));
    EXPECT_EQ(fixtures::At(dst, 160, 60, 0), (fixtures::Pixel{0, 0, 0}));
}

TEST(Resample, SameSizeIsAnExactCopyAndLeavesPaddingAlone) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 5}, {13, 7}, {322, 3}}) {
        const Picture src = fixtures::Noise(w, h, w + h);
        // The filler differs from the zeros a new picture holds, so padding that was cleared would
        // be noticed as well as padding that was copied.
        Picture dst(PictureBytes(w, h), 0xEE);
        ASSERT_TRUE(Resample(src, w, h, dst, w, h));
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < Stride(w); ++k)
                EXPECT_EQ(dst[r * Stride(w) + k], k < 3 * w ? src[r * Stride(w) + k] : 0xEE)
                    << w << "x" << h << " row " << r << " byte " << k;
    }
}

TEST(Resample, UniformStaysUniform) {
    for (auto [sw, sh, dw, dh] : {std::tuple{320, 240, 160, 120}, {7, 3, 50, 41}, {99, 98, 2, 2}}) {
        // The weights of a pixel must add up to exactly one: with the smallest loss, 255 would
        // come out as 254.
        const Picture src = fixtures::Uniform(sw, sh, 17, 128, 255);
        Picture dst(PictureBytes(dw, dh));
        ASSERT_TRUE(Resample(src, sw, sh, dst, dw, dh));
        for (int r = 0; r < dh; ++r)
            for (int c = 0; c < dw; ++c)
                ASSERT_EQ(fixtures::At(dst, dw, r, c), (fixtures::Pixel{17, 128, 255}));
    }
}

TEST(Resample, SingleColumnOrRowTakesTheFirstSource) {
    const Picture src = fixtures::Noise(9, 6, 3);
    // With one destination column the step (source - 1) / (destination - 1) would divide by zero,
    // so a side of 1 needs its own rule: take source row or column 0.
    Picture dst(PictureBytes(1, 1));
    ASSERT_TRUE(Resample(src, 9, 6, dst, 1, 1));
    EXPECT_EQ(fixtures::At(dst, 1, 0, 0), fixtures::At(src, 9, 0, 0));
}

TEST(Resample, RefusesWhatItCannotDo) {
    const Picture src = fixtures::Noise(8, 8, 1);
    Picture dst(PictureBytes(4, 4), 0x55);
    // Compared after all the refused calls, so a call that wrote some rows before it returned
    // false would be caught.
    const Picture before = dst;
    EXPECT_FALSE(Resample(src, 0, 8, dst, 4, 4));
    EXPECT_FALSE(Resample(src, 8, 8, dst, 4, -1));
    EXPECT_FALSE(Resample(src, 8, 9, dst, 4, 4));  // source span too small
    EXPECT_FALSE(Resample(src, 8, 8, dst, 4, 5));  // destination span too small
    EXPECT_FALSE(Resample(src, 8, 8, dst, kMaxResampleSide + 1, 1));
    EXPECT_EQ(dst, before);
    Picture both = fixtures::Noise(8, 8, 2);
    // Both ranges fit in the 192 bytes: the source takes bytes 0 to 47 and the destination starts
    // at byte 10. Only the overlap is a reason to refuse.
    EXPECT_FALSE(Resample(both, 4, 4, std::span(both).subspan(10), 2, 2));  // overlapping
}

TEST(CropAndScale, FullWindowLeavesTheFrameUnchanged) {
    for (auto [w, h] : {std::pair{320, 240}, {7, 5}, {2, 2}, {1, 1}}) {
        Picture frame = fixtures::Noise(w, h, 5);
        const Picture before = frame;
        ASSERT_TRUE(CropAndScale(frame, w, h, 0, 0, w, h));
        EXPECT_EQ(frame, before) << w << "x" << h;
    }
}

TEST(CropAndScale, WindowNearTheTopReadsHighMemoryRows) {
    // Memory rows 4 ... 7 are the upper half on screen.
    Picture frame = fixtures::Uniform(8, 8, 0, 0, 0);
    for (int r = 4; r < 8; ++r)
        for (int c = 0; c < 8; ++c) fixtures::Set(frame, 8, r, c, {200, 100, 50});
    // The window's y counts from the top of the screen, while memory row 0 is at the bottom. So y
    // = 0 with height 4 reads memory rows 8 - 0 - 4 = 4 to 7, and the dark lower half must not
    // show anywhere.
    ASSERT_TRUE(CropAndScale(frame, 8, 8, 0, 0, 8, 4));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(fixtures::At(frame, 8, r, c), (fixtures::Pixel{200, 100, 50}));
}

TEST(CropAndScale, MatchesThePlainArithmetic) {
    // Covers a centred window, windows cut on one axis only, an odd frame, and a single pixel in
    // the far corner, where 6 + 1 = 7 and 4 + 1 = 5 just reach the frame's edges.
    const std::tuple<int, int, int, int, int, int> cases[] = {
        {320, 240, 80, 60, 160, 120}, {320, 240, 4, 0, 312, 240}, {320, 240, 0, 3, 320, 234},
        {321, 241, 1, 2, 100, 3},     {7, 5, 6, 4, 1, 1},         {640, 480, 100, 50, 333, 111}};
    for (auto [W, H, x, y, w, h] : cases) {
        Picture got = fixtures::Noise(W, H, W + x);
        // Both versions work in place, so each needs its own copy of the same frame.
        Picture want = got;
        ASSERT_TRUE(CropAndScale(got, W, H, x, y, w, h));
        ref::CropAndScale(want.data(), W, H, x, y, w, h);
        EXPECT_EQ(fixtures::FirstDifference(got, want), -1)
            << W << "x" << H << " window " << x << "," << y << "," << w << "," << h;
    }
}

TEST(CropAndScale, RefusesWindowsOutsideTheFrame) {
    // Covers negative origins, empty sides, and windows that pass the far edge by one, such as 1 +
    // 10 = 11 in a frame of 10.
    const std::tuple<int, int, int, int> windows[] = {
        {-1, 0, 10, 10}, {0, -1, 10, 10}, {0, 0, 0, 5},  {0, 0, 5, 0},
        {1, 0, 10, 10},  {0, 1, 10, 10},  {0, 0, 11, 10}};
    for (auto [x, y, w, h] : windows) {
        Picture frame = fixtures::Noise(10, 10, 9);
        const Picture before = frame;
        EXPECT_FALSE(CropAndScale(frame, 10, 10, x, y, w, h))
            << x << "," << y << "," << w << "," << h;
        EXPECT_EQ(frame, before);
    }
    // The 5 x 5 window is valid for a 10 x 10 frame, but the buffer holds only nine rows, so the
    // size of the span alone must lead to the refusal.
    Picture tiny(PictureBytes(10, 9));
    EXPECT_FALSE(CropAndScale(tiny, 10, 10, 0, 0, 5, 5));
}

}  // namespace
