/*
 * Checks the warps that look up source pixels by angle and distance from the centre: the four
 * RadialWarp modes and Ellipse. Most tests warp a picture whose colours encode row and column, so
 * an output pixel reveals which source pixel it was taken from. Others look for black outside the
 * warped area, or for rows and columns that Ellipse leaves as they were. The last test runs all
 * the warps twice through one EffectCache and expects equal frames.
 */
#include "effects/polar.h"

#include <gtest/gtest.h>

#include "pictures.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;

struct Probe {
    int row, col;
    int fromRow, fromCol;  // -1: black
};

// Warps one picture and checks the chosen pixels against the unwarped input. At the default size
// the centre is row 120, column 160, and the half diagonal is 200.
void ExpectProbes(WarpMode mode, const std::vector<Probe>& probes, int w = 320, int h = 240) {
    const Picture input = fixtures::Coordinates(w, h);
    Picture p = input;
    EffectCache cache;
    RadialWarp(p, w, h, mode, cache);
    for (const Probe& pr : probes) {
        const fixtures::Pixel want = pr.fromRow < 0
                                         ? fixtures::Pixel{0, 0, 0}
                                         : fixtures::At(input, w, pr.fromRow, pr.fromCol);
        EXPECT_EQ(fixtures::At(p, w, pr.row, pr.col), want) << pr.row << "," << pr.col;
    }
}

TEST(RadialWarp, PunchMagnifiesTheCentre) {
    // The pixel 10 columns left of the centre shows the centre itself, so the middle is drawn
    // larger. Pixel (0, 0) lies exactly 200 away and turns black.
    ExpectProbes(WarpMode::kPunch, {{120, 150, 120, 160}, {120, 160, 120, 160}, {0, 0, -1, -1}});
}

TEST(RadialWarp, PinchShrinksItMirrored) {
    // 10 columns left of the centre shows 44 columns right of it: farther out, hence smaller, and
    // on the other side, hence mirrored.
    ExpectProbes(WarpMode::kPinch, {{120, 150, 120, 204}, {0, 0, -1, -1}});
}

TEST(RadialWarp, TwirlTurnsEachRing) {
    // Rmax = 200; at rho = 10 the ring turns by 0.2 radians.
    ExpectProbes(WarpMode::kTwirl, {{120, 160, 120, 160}, {120, 150, 119, 169}, {0, 0, -1, -1}});
}

TEST(RadialWarp, TwirlsTurnIsAFloatQuotient) {
    // 640 x 480, row 10, column 410: rho = 246.98178 (float); rho / 50 as a
    // float turns the source to column 522, as a double to 523.
    ExpectProbes(WarpMode::kTwirl, {{10, 410, 102, 522}}, 640, 480);
}

TEST(RadialWarp, CylinderMapsAngleToColumnAndDistanceToRow) {
    // Both probes lie at distance 1 and so read row 1. The angle starts on the left of the centre
    // at column 0, and half a turn later, on the right, it reaches column 160 of 320.
    ExpectProbes(WarpMode::kCylinder, {{120, 161, 1, 160}, {120, 159, 1, 0}, {0, 0, -1, -1}});
}

TEST(RadialWarp, BlacksEverythingAtOrBeyondTheHalfDiagonal) {
    for (WarpMode mode :
         {WarpMode::kPunch, WarpMode::kPinch, WarpMode::kTwirl, WarpMode::kCylinder}) {
        // No source pixel is black, so a black result can only come from the warp.
        Picture p = fixtures::Uniform(320, 240, 200, 200, 200);
        EffectCache cache;
        RadialWarp(p, 320, 240, mode, cache);
        for (int r = 0; r < 240; ++r)
            for (int c = 0; c < 320; ++c) {
                const int dx = 160 - c, dy = 120 - r;
                // Compares squares to stay in whole numbers: 160 * 160 + 120 * 120 = 40000 puts
                // pixel (0, 0) exactly on the limit, which counts as outside.
                if (dx * dx + dy * dy >= 200 * 200) {
                    ASSERT_TRUE(fixtures::IsBlack(p, 320, r, c)) << r << "," << c;
                }
            }
    }
}

TEST(Ellipse, SqueezesThePictureIntoItsEllipse) {
    const Picture input = fixtures::Coordinates(320, 240);
    Picture p = input;
    EffectCache cache;
    Ellipse(p, 320, 240, cache);
    // For (10, 20) the scaled offsets are 110 / 120 and 140 / 160; their squares add up to about
    // 1.6, and more than 1 lies outside the ellipse.
    for (auto [r, c] : {std::pair{1, 1}, {1, 319}, {239, 1}, {239, 319}, {10, 20}})
        EXPECT_TRUE(fixtures::IsBlack(p, 320, r, c)) << r << "," << c;
    EXPECT_EQ(fixtures::At(p, 320, 120, 160), fixtures::At(input, 320, 120, 160));
    // On the centre row the ellipse is as wide as the picture, so a pixel there shows itself.
    EXPECT_EQ(fixtures::At(p, 320, 120, 300), fixtures::At(input, 320, 120, 300));
    // Memory row 0 and column 0 are never written.
    for (int c = 0; c < 320; ++c)
        ASSERT_EQ(fixtures::At(p, 320, 0, c), fixtures::At(input, 320, 0, c));
    for (int r = 0; r < 240; ++r)
        ASSERT_EQ(fixtures::At(p, 320, r, 0), fixtures::At(input, 320, r, 0));
}

TEST(Ellipse, OddSizesKeepTheirLastRowAndColumn) {
    const Picture input = fixtures::Coordinates(321, 241);
    Picture p = input;
    EffectCache cache;
    Ellipse(p, 321, 241, cache);
    for (int c = 0; c < 321; ++c)
        ASSERT_EQ(fixtures::At(p, 321, 240, c), fixtures::At(input, 321, 240, c));
    for (int r = 0; r < 241; ++r)
        ASSERT_EQ(fixtures::At(p, 321, r, 320), fixtures::At(input, 321, r, 320));
    // A black corner proves that the warp ran, so the unchanged edges above are not the result of
    // a call that did nothing.
    EXPECT_TRUE(fixtures::IsBlack(p, 321, 1, 1));
}

TEST(PolarWarps, CachedMapsGiveTheSameFrameAgain) {
    EffectCache cache;
    const Picture input = fixtures::Noise(161, 121, 8);
    // Filled in round 0 and compared in round 1. `i` follows the order of the calls, so both
    // rounds must run the warps in the same order.
    std::vector<Picture> first;
    for (int round = 0; round < 2; ++round) {
        // Six kinds and sizes pass through a cache of five maps, so some are rebuilt.
        int i = 0;
        for (WarpMode mode :
             {WarpMode::kPunch, WarpMode::kPinch, WarpMode::kTwirl, WarpMode::kCylinder}) {
            Picture p = input;
            RadialWarp(p, 161, 121, mode, cache);
            if (round == 0) {
                first.push_back(p);
            } else {
                EXPECT_EQ(p, first[i]);
            }
            ++i;
        }
        // The two sizes differ only in width, so a map found by kind or height alone would give a
        // wrong frame.
        for (auto [w, h] : {std::pair{161, 121}, {160, 121}}) {
            Picture p = fixtures::Noise(w, h, 8);
            Ellipse(p, w, h, cache);
            if (round == 0) {
                first.push_back(p);
            } else {
                EXPECT_EQ(p, first[i]);
            }
            ++i;
        }
    }
}

}  // namespace
