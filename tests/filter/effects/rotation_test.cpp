/*
 * Checks the three picture rotations and the card warp, WarpCard, by running them on small
 * synthetic pictures and looking at single pixels. Each rotation changes the picture in place and
 * takes an EffectState, whose angle fields carry on from call to call, and an EffectCache. A test
 * picks an angle by writing its field before the call; a fresh state gives the unturned first
 * frame. WarpCard is also called directly, with a separate source and destination and a CardPose,
 * to check what it refuses and that its read paths agree.
 */
#include "effects/rotation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/raster.h"
#include "pictures.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;

using RotateFn = void (*)(std::span<uint8_t>, int, int, EffectState&, EffectCache&);
const RotateFn kRotations[] = {RotateX, RotateY, RotateZ};

TEST(Rotations, FirstFrameReproducesThePictureBesideTheTopRowAndRightColumn) {
    for (RotateFn rotate : kRotations)
        for (auto [w, h] : {std::pair{320, 240}, {321, 241}, {7, 5}, {2, 2}}) {
            // State and cache are new for each size, so each call is a first frame at angle 0.
            EffectState state;
            EffectCache cache;
            const Picture input = fixtures::Noise(w, h, 21);
            Picture p = input;
            rotate(p, w, h, state, cache);
            // Halving drops the odd row and column: h = 241 gives lastRow 239, so rows 239 and 240
            // must be black, while h = 240 also gives 239 and loses just that row. For 2 x 2 both
            // limits are 1, which leaves a single picture pixel at (0, 0).
            const int lastRow = 2 * (h / 2) - 1, lastCol = 2 * (w / 2) - 1;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const bool black = r >= lastRow || c >= lastCol;
                    const fixtures::Pixel want =
                        black ? fixtures::Pixel{0, 0, 0} : fixtures::At(input, w, r, c);
                    ASSERT_EQ(fixtures::At(p, w, r, c), want)
                        << w << "x" << h << " at " << r << "," << c;
                }
            // The zeroed destination replaces the padding as well.
            for (int r = 0; r < h; ++r)
                for (int k = 3 * w; k < Stride(w); ++k) ASSERT_EQ(p[r * Stride(w) + k], 0);
        }
}

TEST(Rotations, EachAxisCountsItsOwnAngle) {
    EffectState state;
    EffectCache cache;
    Picture p = fixtures::Noise(16, 16, 1);
    RotateX(p, 16, 16, state, cache);
    RotateX(p, 16, 16, state, cache);
    // A RotateY call between RotateX calls would disturb the counts if the axes shared an angle.
    RotateY(p, 16, 16, state, cache);
    RotateX(p, 16, 16, state, cache);
    EXPECT_EQ(state.angleX, 3);
    EXPECT_EQ(state.angleY, 1);
    EXPECT_EQ(state.angleZ, 0);
}

TEST(Rotations, EdgeOnAtNinetyDegreesShowsOnlyTheCentreLine) {
    struct Case {
        RotateFn rotate;
        bool rows;  // true: the visible line is the centre row
    };
    for (Case c : {Case{RotateX, true}, Case{RotateY, false}}) {
        EffectState state;
        state.angleX = state.angleY = 90;
        EffectCache cache;
        Picture p = fixtures::Uniform(320, 240, 180, 180, 180);
        c.rotate(p, 320, 240, state, cache);
        int lit = 0;
        for (int r = 0; r < 240; ++r)
            for (int col = 0; col < 320; ++col) {
                if (fixtures::IsBlack(p, 320, r, col)) continue;
                ++lit;
                const int off = c.rows ? std::abs(r - 120) : std::abs(col - 160);
                ASSERT_LE(off, 1) << r << "," << col;
            }
        // Three lines pass the distance check, up to 960 pixels for rows and 720 for columns;
        // fewer than 640 may be lit, so a band three full lines thick fails.
        EXPECT_LT(lit, 2 * 320);
    }
}

TEST(Rotations, RotateZTurnsByAQuarterAndAHalf) {
    // 8 x 8 blocks of one colour; inside a block the bilinear sample is that colour
    // up to the float rounding of the weights.
    Picture input(PictureBytes(320, 240));
    // The first two components tell the block column and row. They reach 39 * 6 = 234 and 29 * 8 =
    // 232, so they fit a byte and no two blocks look alike.
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320; ++c)
            fixtures::Set(input, 320, r, c, {(c / 8) * 6, (r / 8) * 8, 100});
    auto nearly = [](fixtures::Pixel a, fixtures::Pixel b) {
        return std::abs(a.b - b.b) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.r - b.r) <= 1;
    };
    {
        EffectState state;
        state.angleZ = 180;
        EffectCache cache;
        Picture p = input;
        RotateZ(p, 320, 240, state, cache);
        // Steps by whole blocks: the pixel (4, 4) must show (236, 316), whose block has the colour
        // 234, 232, 100.
        for (int r = 2; r < 238; r += 8)
            for (int c = 2; c < 318; c += 8) {
                // Block centres: (r, c) shows the block around (240 - r, 320 - c).
                const int sr = 240 - (r + 2), sc = 320 - (c + 2);
                ASSERT_TRUE(
                    nearly(fixtures::At(p, 320, r + 2, c + 2), fixtures::At(input, 320, sr, sc)))
                    << r + 2 << "," << c + 2;
            }
    }
    {
        EffectState state;
        state.angleZ = 90;
        EffectCache cache;
        Picture p = input;
        RotateZ(p, 320, 240, state, cache);
        // The turned card is 240 wide: columns more than 120 from the centre stay black.
        for (int r = 0; r < 240; ++r) {
            ASSERT_TRUE(fixtures::IsBlack(p, 320, r, 10)) << r;
            ASSERT_TRUE(fixtures::IsBlack(p, 320, r, 300)) << r;
        }
        // A quarter turn: the block centred 4 pixels right of the centre moves 4 pixels up or down.
        const fixtures::Pixel centre = fixtures::At(p, 320, 124, 164);
        // (124, 164) lies 4 rows and 4 columns past the centre (120, 160), so a quarter turn
        // brings in (124, 156) or (116, 164), depending on the direction; either is accepted.
        EXPECT_TRUE(nearly(centre, fixtures::At(input, 320, 124, 156)) ||
                    nearly(centre, fixtures::At(input, 320, 116, 164)))
            << centre.b << " " << centre.g << " " << centre.r;
        // The turned card is 320 long, more than the 240 rows, so the centre column is lit near
        // both ends.
        EXPECT_FALSE(fixtures::IsBlack(p, 320, 5, 160));
        EXPECT_FALSE(fixtures::IsBlack(p, 320, 234, 160));
    }
}

TEST(WarpCard, RefusesOverlapAndShortSpans) {
    Picture a = fixtures::Noise(8, 8, 1), b(PictureBytes(8, 8));
    CardPose pose;
    EXPECT_FALSE(WarpCard(a, a, 8, 8, pose));
    EXPECT_FALSE(WarpCard(std::span<const uint8_t>(a).first(10), b, 8, 8, pose));
    EXPECT_TRUE(WarpCard(a, b, 8, 8, pose));
    EXPECT_EQ(fixtures::At(b, 8, 3, 3), fixtures::At(a, 8, 3, 3));
}

// The vector paths need bytes after the source (4 for the cell reads, 16 for the
// windows of level rows); sources without them take the other paths, which must
// give the same bytes.
TEST(WarpCard, SameBytesWhateverTheSourceSlack) {
    const int w = 203, h = 77;
    const size_t bytes = PictureBytes(w, h);
    Picture source = fixtures::Noise(w, h, 5);
    source.resize(bytes + 16, 0);
    for (int axis = 0; axis < 3; ++axis)
        for (double angle : {0.0, 17.0, 33.0, 160.0, 200.0, 300.0}) {
            CardPose pose;
            (axis == 0 ? pose.alpha : axis == 1 ? pose.beta : pose.gamma) = angle;
            // The two destinations start with different fill bytes, so a byte that a path leaves
            // unwritten shows up as a difference.
            Picture want(bytes, 0xAB);
            ASSERT_TRUE(
                WarpCard(std::span<const uint8_t>(source).first(bytes + 16), want, w, h, pose));
            // No slack, just enough for the cell reads, and one byte short of the 16-byte windows.
            for (size_t slack : {size_t{0}, size_t{4}, size_t{15}}) {
                Picture got(bytes, 0xCD);
                ASSERT_TRUE(WarpCard(std::span<const uint8_t>(source).first(bytes + slack), got, w,
                                     h, pose));
                ASSERT_EQ(fixtures::FirstDifference(got, want), -1)
                    << "axis " << axis << " angle " << angle << " slack " << slack;
            }
        }
}

TEST(Rotations, TinyPicturesTurnBlackSafely) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}}) {
        EffectState state;
        EffectCache cache;
        Picture p = fixtures::Noise(w, h, 3);
        RotateZ(p, w, h, state, cache);
        // A side of 1 halves to 0, so nothing of the card is left to draw and the buffer becomes
        // all zero, padding included; the angle still moves on.
        EXPECT_EQ(p, Picture(p.size(), 0)) << w << "x" << h;
        EXPECT_EQ(state.angleZ, 1);
    }
}

}  // namespace
