/*
 * Runs Invert, Gray, Noise and Equalize in place on small pictures and compares the bytes with
 * values worked out by hand. Several tests plant a marker in the row padding to see whether an
 * effect touches it. Noise takes its draws from a Random that the test passes in, so a chosen draw
 * or a second generator tells what it must do. Equalize works with an EffectCache, which one test
 * shares between pictures. The last test gives all four spans or sizes that they must refuse.
 */
#include "effects/colour.h"

#include <gtest/gtest.h>

#include "pictures.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;
using fixtures::Pixel;

TEST(Invert, TwiceRestoresThePictureWithItsPadding) {
    // Rows of 320 pixels need no padding, while rows of 5 and of 1 pixel end in one padding byte.
    for (auto [w, h] : {std::pair{320, 240}, {5, 3}, {1, 1}}) {
        const Picture input = fixtures::Noise(w, h, 3);
        Picture p = input;
        Invert(p, w, h);
        // Walks the raw bytes, so the padding must be inverted as well.
        for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i], 255 - input[i]) << i;
        Invert(p, w, h);
        EXPECT_EQ(p, input);
    }
}

TEST(Gray, TakesTheLumaOfEachPixel) {
    struct Case {
        Pixel in;
        int grey;
    };
    // Pixels are listed as blue, green, red. The weights are 77 red, 150 green and 29 blue out of
    // 256, and the quotient truncates: pure red gives 77 * 255 / 256 = 76.7, so 76, and the last
    // case gives 5600 / 256 = 21.
    const Case cases[] = {
        {{255, 255, 255}, 255}, {{0, 0, 255}, 76},  // red
        {{0, 255, 0}, 149},     {{255, 0, 0}, 28},  // green, blue
        {{0, 0, 0}, 0},         {{10, 20, 30}, (77 * 30 + 150 * 20 + 29 * 10) / 256},
    };
    for (const Case& c : cases) {
        Picture p = fixtures::Uniform(5, 2, static_cast<uint8_t>(c.in.b),
                                      static_cast<uint8_t>(c.in.g), static_cast<uint8_t>(c.in.r));
        // Five pixels fill bytes 0 to 14 of a 16-byte row, so byte 15 holds no pixel.
        p[15] = 0x5A;  // padding of row 0
        Gray(p, 5, 2);
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(fixtures::At(p, 5, r, x), (Pixel{c.grey, c.grey, c.grey}));
        EXPECT_EQ(p[15], 0x5A);
    }
}

TEST(Noise, ClampsInsteadOfWrapping) {
    struct Case {
        int draw;
        Pixel in;
        Pixel out;
    };
    // n is (draw - 16383) * 50 / 32767, truncated toward zero and added to all three channels.
    // Draw 32767 gives 25, so 250 stops at 255 while 3 becomes 28.
    const Case cases[] = {
        {32767, {250, 3, 230}, {255, 28, 255}},  // n = 25
        {0, {3, 250, 24}, {0, 226, 0}},          // n = -24
        {16383, {7, 8, 9}, {7, 8, 9}},           // n = 0
        {32766, {100, 0, 255}, {124, 24, 255}},  // n = 24: 16383 * 50 / 32767 truncates
        {1, {30, 0, 255}, {6, 0, 231}},          // n = -24 as well
    };
    for (const Case& c : cases) {
        // Each case starts a fresh generator, and its single pixel uses just the one prepared
        // draw.
        Random random = fixtures::NextDrawIs(c.draw);
        Picture p(PictureBytes(1, 1));
        fixtures::Set(p, 1, 0, 0, c.in);
        Noise(p, 1, 1, random);
        EXPECT_EQ(fixtures::At(p, 1, 0, 0), c.out) << c.draw;
    }
}

TEST(Noise, IsGreyAndWithinItsRangeWithOneDrawPerPixel) {
    Random random;
    Picture p = fixtures::Uniform(641, 3, 128, 128, 128);
    Noise(p, 641, 3, random);
    // Skipping 641 * 3 = 1923 draws must lead to the same state, which shows that the padding byte
    // at the end of each row takes no draw.
    Random count;
    count.Discard(641 * 3);
    EXPECT_EQ(random.state(), count.state());
    int lowest = 0, highest = 0;
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 641; ++x) {
            const Pixel px = fixtures::At(p, 641, r, x);
            ASSERT_EQ(px.b, px.g);
            ASSERT_EQ(px.g, px.r);
            lowest = std::min(lowest, px.b - 128);
            highest = std::max(highest, px.b - 128);
        }
    // Truncation makes the range lopsided: the lowest draw gives -24, while 25 comes from draw
    // 32767 alone. That draw may not occur among 1923 pixels, so the highest value may be 24 or
    // 25.
    EXPECT_EQ(lowest, -24);
    EXPECT_GE(highest, 24);
    EXPECT_LE(highest, 25);
}

TEST(Equalize, BlackPictureStaysBlack) {
    Picture p = fixtures::Uniform(33, 9, 0, 0, 0);
    // 33 pixels take 99 bytes of a 100-byte row, so index 99 is the padding of row 0.
    p[99] = 0x77;  // padding
    const Picture before = p;
    EffectCache cache;
    Equalize(p, 33, 9, cache);
    EXPECT_EQ(p, before);
}

TEST(Equalize, StretchesTheLumaHistogram) {
    struct Case {
        int lumaA, lumaB;  // grey levels of the two halves
        int outA, outB;
    };
    // A grey level moves to 255 times the share of pixels at or below it: half the picture at 100
    // gives 127, all of it at 128 gives 255. Black is the exception and stays 0 even when it fills
    // half the picture.
    const Case cases[] = {
        {100, 200, 127, 255}, {128, 128, 255, 255}, {0, 50, 0, 255}, {10, 11, 127, 255}};
    // Shared by all cases, so anything left over from one picture would spoil the next result.
    EffectCache cache;
    for (const Case& c : cases) {
        const int w = 20, h = 10;
        Picture p(PictureBytes(w, h));
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const int v = x < w / 2 ? c.lumaA : c.lumaB;
                fixtures::Set(p, w, r, x, {v, v, v});
            }
        Equalize(p, w, h, cache);
        EXPECT_EQ(fixtures::At(p, w, 3, 0), (Pixel{c.outA, c.outA, c.outA}))
            << c.lumaA << "/" << c.lumaB;
        EXPECT_EQ(fixtures::At(p, w, 3, w - 1), (Pixel{c.outB, c.outB, c.outB}))
            << c.lumaA << "/" << c.lumaB;
    }
}

TEST(Equalize, KeepsChromaUpToRounding) {
    // A bluish half of luma 100 and a warm half of luma 200 move to lumas 127 and
    // 255; the colour differences of the first survive (the second saturates).
    const int w = 16, h = 4;
    Picture p(PictureBytes(w, h));
    const Pixel a{210, 90, 80};    // luma 100
    const Pixel b{120, 205, 222};  // luma 200
    // Checks the inputs first: 77 * 80 + 150 * 90 + 29 * 210 = 25750, and 25750 / 256 truncates to
    // 100.
    ASSERT_EQ(Luma(a.r, a.g, a.b), 100);
    ASSERT_EQ(Luma(b.r, b.g, b.b), 200);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) fixtures::Set(p, w, r, x, x < w / 2 ? a : b);
    EffectCache cache;
    Equalize(p, w, h, cache);
    const Pixel pa = fixtures::At(p, w, 0, 0);
    const Pixel pb = fixtures::At(p, w, 0, w - 1);
    EXPECT_NEAR(Luma(pa.r, pa.g, pa.b), 127, 2);
    EXPECT_NEAR(pa.b - pa.r, a.b - a.r, 3);
    EXPECT_NEAR(pa.g - pa.r, a.g - a.r, 3);
    // Raising the warm pixel by 55 would take red to 277 and green to 260. Both stop at 255, so
    // the luma ends a little below its target and needs the wider tolerance.
    EXPECT_NEAR(Luma(pb.r, pb.g, pb.b), 250, 5);
}

TEST(ColourEffects, LeaveTooSmallSpansAlone) {
    Picture p = fixtures::Noise(8, 8, 1);
    const Picture before = p;
    // One byte less than an 8 x 8 picture needs, so the effects must refuse the span instead of
    // treating the rows that fit.
    std::span<uint8_t> shorter(p.data(), p.size() - 1);
    Random random;
    EffectCache cache;
    Invert(shorter, 8, 8);
    Gray(shorter, 8, 8);
    Noise(shorter, 8, 8, random);
    Equalize(shorter, 8, 8, cache);
    Invert(p, 0, 8);
    Gray(p, 8, -2);
    EXPECT_EQ(p, before);
    // Noise must check the span before it draws; a refused call may not advance the sequence.
    EXPECT_EQ(random.state(), Random().state());
}

}  // namespace
