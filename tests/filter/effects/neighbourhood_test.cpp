/*
 * Checks three effects that compute a pixel from another one nearby: Emboss, Spread and Jitter.
 * The Emboss tests compare with fixed arithmetic. The Spread and Jitter tests run the effect on a
 * picture whose pixels tell their own position, then replay the same random sequence to predict
 * where each pixel came from. The replay works only if it draws in the effect's order, by memory
 * row and then column. Comparing the generator states at the end shows that no draw was added or
 * left out.
 */
#include "effects/neighbourhood.h"

#include <gtest/gtest.h>

#include "pictures.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;
using fixtures::Pixel;

TEST(Emboss, UniformPictureBecomesMidGreyBesideTheLowestRowAndLeftColumn) {
    for (Pixel colour : {Pixel{0, 0, 0}, Pixel{255, 255, 255}, Pixel{10, 200, 77}}) {
        for (auto [w, h] : {std::pair{320, 240}, {7, 5}, {2, 2}}) {
            Picture p = fixtures::Uniform(w, h, colour.b, colour.g, colour.r);
            Emboss(p, w, h);
            // An embossed pixel is itself minus the pixel at (r - 1, c - 1), plus 128, so equal
            // neighbours give 128. Row 0 and column 0 have no such neighbour and keep their
            // colour.
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    ASSERT_EQ(fixtures::At(p, w, r, c),
                              (r == 0 || c == 0 ? colour : Pixel{128, 128, 128}))
                        << w << "x" << h << " at " << r << "," << c;
        }
    }
}

TEST(Emboss, ClampsTheDifferenceToAByte) {
    struct Case {
        int here, belowLeft, out;
    };
    // 255 - 0 + 128 = 383 and 0 - 255 + 128 = -127 are limited, never wrapped.
    const Case cases[] = {{255, 0, 255}, {0, 255, 0}, {200, 100, 228}, {100, 200, 28},
                          {127, 0, 255}, {0, 128, 0}, {0, 127, 1}};
    for (const Case& c : cases) {
        // In a 2 x 2 picture only (1, 1) has a lower-left neighbour, so each case tests a single
        // subtraction: 200 - 100 + 128 = 228.
        Picture p = fixtures::Uniform(2, 2, 0, 0, 0);
        fixtures::Set(p, 2, 1, 1, {c.here, c.here, c.here});
        fixtures::Set(p, 2, 0, 0, {c.belowLeft, c.belowLeft, c.belowLeft});
        Emboss(p, 2, 2);
        EXPECT_EQ(fixtures::At(p, 2, 1, 1), (Pixel{c.out, c.out, c.out}))
            << c.here << " over " << c.belowLeft;
    }
}

TEST(Spread, ChangesNothingOnSmallPictures) {
    // Each size has a side of 10 or less, which leaves no pixel with five others on both sides, so
    // Spread must neither move nor draw anything.
    for (auto [w, h] : {std::pair{10, 50}, {50, 10}, {10, 10}, {1, 1}, {11, 10}}) {
        Random random;
        EffectCache cache;
        Picture p = fixtures::Coordinates(w, h);
        const Picture before = p;
        Spread(p, w, h, random, cache);
        EXPECT_EQ(p, before) << w << "x" << h;
        EXPECT_EQ(random.state(), Random().state());
    }
}

TEST(Spread, KeepsAFivePixelBorderAndMovesAlongTheDiagonal) {
    for (auto [w, h] : {std::pair{11, 11}, {40, 30}, {333, 21}}) {
        Random random;
        EffectCache cache;
        // Kept apart from p, because the expected pixels come from the picture as it was before
        // any pixel moved.
        const Picture input = fixtures::Coordinates(w, h);
        Picture p = input;
        Spread(p, w, h, random, cache);
        Random replay;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // An 11 x 11 picture has just one inside pixel, (5, 5). Border pixels take no
                // draw, so the replay must skip them too.
                const bool inside = r >= 5 && r <= h - 6 && c >= 5 && c <= w - 6;
                // The offset runs from -5 to 4 and serves row and column alike. The first draw,
                // 16838, gives 8 - 5 = 3, so (5, 5) shows (8, 8). With the border, r + d stays
                // between 0 and h - 2.
                const int d = inside ? replay.Next() % 10 - 5 : 0;
                ASSERT_EQ(fixtures::At(p, w, r, c), fixtures::At(input, w, r + d, c + d))
                    << w << "x" << h << " at " << r << "," << c;
            }
        EXPECT_EQ(random.state(), replay.state());
    }
}

TEST(Jitter, NeverReadsOutsideThePicture) {
    for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {37, 9}, {320, 240}}) {
        Random random;
        EffectCache cache;
        const Picture input = fixtures::Coordinates(w, h);
        Picture p = input;
        Jitter(p, w, h, random, cache);
        Random replay;
        int keptAtEdge = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // Truncation gives -1 to 2, and 2 only for draw 32767. The draw is taken before
                // the edge test, so a pixel that keeps its place uses one as well.
                const int d = 4 * (replay.Next() - 16383) / 32767;
                // Column and row move in opposite directions: d = 1 reads one column to the right
                // and one memory row lower.
                const bool inside = c + d >= 0 && c + d < w && r - d >= 0 && r - d < h;
                if (!inside) ++keptAtEdge;
                ASSERT_EQ(fixtures::At(p, w, r, c), inside ? fixtures::At(input, w, r - d, c + d)
                                                           : fixtures::At(input, w, r, c))
                    << w << "x" << h << " at " << r << "," << c << " d " << d;
            }
        EXPECT_EQ(random.state(), replay.state());
        // The two smallest pictures may by chance have no pixel that would read outside, so only
        // the larger ones must show the edge case.
        if (w * h > 100) {
            EXPECT_GT(keptAtEdge, 0);
        }
    }
}

TEST(Jitter, LowestRowKeepsItsPixelWhenItWouldReadBelow) {
    // A draw of 30000 gives d = 1: row 0 would read row -1.
    Random random = fixtures::NextDrawIs(30000);
    EffectCache cache;
    const Picture input = fixtures::Coordinates(1, 2);
    Picture p = input;
    Jitter(p, 1, 2, random, cache);
    // Only the first pixel is checked, since just the first draw was chosen.
    EXPECT_EQ(fixtures::At(p, 1, 0, 0), fixtures::At(input, 1, 0, 0));
}

}  // namespace
