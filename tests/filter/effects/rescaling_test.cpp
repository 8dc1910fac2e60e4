/*
 * Checks the effects that rescale the picture: the zoom cycle, the two-by-two tiling and the
 * bouncing half-size copy. The tests step the state structs frame by frame and compare windows,
 * counters and single pixels with values worked out by hand or with a separately resampled half
 * picture. The last two cover sizes that must pass through with picture and state unchanged.
 */
#include "effects/rescaling.h"

#include <gtest/gtest.h>

#include "effects/raster.h"
#include "pictures.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;

// The expected steps are a 160th of each side: 320 / 160 = 2.0, 240 / 160 = 1.5 and 720 / 160 =
// 4.5, which floats hold exactly.
TEST(MagicMirror, StepsAreSetAtStreamingStart) {
    const MagicMirrorState m = MagicMirrorState::AtStart(320, 240);
    EXPECT_EQ(m.zoomStep, 0u);
    EXPECT_EQ(m.growing, 1);
    EXPECT_EQ(m.mirrorAxis, 1);
    EXPECT_EQ(m.horizontalStep, 2.0f);
    EXPECT_EQ(m.verticalStep, 1.5f);
    EXPECT_EQ(MagicMirrorState::AtStart(1280, 720).verticalStep, 4.5f);
}

TEST(MagicMirror, WindowsOfOneCycleOn320x240) {
    struct Case {
        int frame;
        Window window;
        unsigned step;
        int axis;
    };
    // Rows must stay in frame order, as the state runs on from one to the next. The cut on each
    // side is twice step times count: frame 20 gives 2.0 * 20 * 2 = 80, frame 41 gives 1.5 * 1 * 2
    // = 3.
    const Case cases[] = {
        {1, {4, 0, 312, 240}, 1, 1},    {2, {8, 0, 304, 240}, 2, 1},
        {20, {80, 0, 160, 240}, 20, 1}, {21, {76, 0, 168, 240}, 19, 1},
        {39, {4, 0, 312, 240}, 1, 1},   {40, {0, 0, 320, 240}, 0, 0},
        {41, {0, 3, 320, 234}, 1, 0},   {60, {0, 60, 320, 120}, 20, 0},
        {80, {0, 0, 320, 240}, 0, 1},   {81, {4, 0, 312, 240}, 1, 1},
    };
    MagicMirrorState m = MagicMirrorState::AtStart(320, 240);
    int frame = 0;
    for (const Case& c : cases) {
        Window w{};
        while (frame < c.frame) {
            w = StepMagicMirror(m, 320, 240);
            ++frame;
        }
        EXPECT_EQ(w, c.window) << "frame " << c.frame;
        EXPECT_EQ(m.zoomStep, c.step) << "frame " << c.frame;
        EXPECT_EQ(m.mirrorAxis, c.axis) << "frame " << c.frame;
    }
}

TEST(MagicMirror, StretchesTheMiddleAndShowsTheWholePictureAtTheTurn) {
    const Picture input = fixtures::Coordinates(320, 240);
    MagicMirrorState m = MagicMirrorState::AtStart(320, 240);
    m.zoomStep = 19;  // the next frame is the widest stretch, window (80, 0, 160, 240)
    Picture p = input;
    MagicMirror(p, 320, 240, m);
    // The window covers columns 80 to 239, and its end columns must land unblended on columns 0
    // and 319.
    EXPECT_EQ(fixtures::At(p, 320, 0, 0), fixtures::At(input, 320, 0, 80));
    EXPECT_EQ(fixtures::At(p, 320, 239, 319), fixtures::At(input, 320, 239, 239));

    m = {1, 0, 1, 2.0f, 1.5f};  // counting down at 1: the next frame turns round
    p = input;
    MagicMirror(p, 320, 240, m);
    EXPECT_EQ(p, input);
    EXPECT_EQ(m.mirrorAxis, 0);
    EXPECT_EQ(m.growing, 1);
}

// zoomStep is unsigned, so a plain decrement at 0 would wrap to a huge count; the step has to turn
// round instead.
TEST(MagicMirror, CounterNeverWrapsBelowZero) {
    MagicMirrorState m{0, 0, 1, 2.0f, 1.5f};  // a state the filter never sets
    const Window w = StepMagicMirror(m, 320, 240);
    EXPECT_EQ(m.zoomStep, 0u);
    EXPECT_EQ(m.growing, 1);
    EXPECT_EQ(w, (Window{0, 0, 320, 240}));
}

TEST(Wall, TilesTheHalfPictureTwoByTwo) {
    // Odd sizes need a third, partial copy: 9 x 5 halves to 4 x 2, so column 8 and row 4 show
    // column 0 and row 0 again.
    for (auto [w, h] : {std::pair{320, 240}, {321, 241}, {4, 4}, {9, 5}}) {
        const Picture input = fixtures::Noise(w, h, 11);
        Picture half(PictureBytes(w / 2, h / 2));
        ASSERT_TRUE(Resample(input, w, h, half, w / 2, h / 2));
        Picture p = input;
        EffectCache cache;
        Wall(p, w, h, cache);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(fixtures::At(p, w, r, c),
                          fixtures::At(half, w / 2, r % (h / 2), c % (w / 2)))
                    << w << "x" << h << " at " << r << "," << c;
    }
    Picture p = fixtures::Noise(320, 240, 4);
    EffectCache cache;
    Wall(p, 320, 240, cache);
    EXPECT_EQ(fixtures::At(p, 320, 0, 160), fixtures::At(p, 320, 0, 0));
    EXPECT_EQ(fixtures::At(p, 320, 120, 0), fixtures::At(p, 320, 0, 0));
}

// The start is 50, 10 with both axes decreasing, and the step comes before the drawing, hence 49
// and 9 on the first frame.
TEST(Impact, StartsAt49And9AndBouncesWithinTheFrame) {
    EffectState state;
    EffectCache cache;
    const Picture input = fixtures::Coordinates(320, 240);
    Picture half(PictureBytes(160, 120));
    ASSERT_TRUE(Resample(input, 320, 240, half, 160, 120));
    Picture p = input;
    Impact(p, 320, 240, state, cache);
    EXPECT_EQ(state.impactX, 49);
    EXPECT_EQ(state.impactY, 9);
    // The copy's corner sits at row 9, column 49; the rest keeps the input.
    EXPECT_EQ(fixtures::At(p, 320, 9, 49), fixtures::At(half, 160, 0, 0));
    // The copy's last pixel lands at row 9 + 119 and column 49 + 159.
    EXPECT_EQ(fixtures::At(p, 320, 128, 208), fixtures::At(half, 160, 119, 159));
    EXPECT_EQ(fixtures::At(p, 320, 8, 49), fixtures::At(input, 320, 8, 49));
    EXPECT_EQ(fixtures::At(p, 320, 9, 48), fixtures::At(input, 320, 9, 48));
    EXPECT_EQ(fixtures::At(p, 320, 129, 209), fixtures::At(input, 320, 129, 209));

    struct Seen {
        int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    } seen;
    // 0 means not reached yet, which no frame number clashes with as the loop starts at 2.
    int frameXReachedZero = 0;
    int frameYReachedZero = 0;
    for (int frame = 2; frame <= 700; ++frame) {
        // Each frame needs fresh input, or earlier copies would pile up in p.
        p = input;
        Impact(p, 320, 240, state, cache);
        seen.minX = std::min(seen.minX, state.impactX);
        seen.maxX = std::max(seen.maxX, state.impactX);
        seen.minY = std::min(seen.minY, state.impactY);
        seen.maxY = std::max(seen.maxY, state.impactY);
        if (state.impactX == 0 && !frameXReachedZero) frameXReachedZero = frame;
        if (state.impactY == 0 && !frameYReachedZero) frameYReachedZero = frame;
    }
    EXPECT_EQ(frameXReachedZero, 50);
    EXPECT_EQ(frameYReachedZero, 10);
    EXPECT_EQ(seen.minX, 0);
    // The far limit is half the side less 2: 160 - 2 = 158 across and 120 - 2 = 118 down.
    EXPECT_EQ(seen.maxX, 158);
    EXPECT_EQ(seen.minY, 0);
    EXPECT_EQ(seen.maxY, 118);
}

// The position lives in EffectState and not in the cache, so two calls with different caches still
// move one corner, from 50 to 48.
TEST(Impact, PositionIsSharedAndPulledInsideASmallerFrame) {
    EffectState shared;
    EffectCache first, second;
    Picture p = fixtures::Noise(320, 240, 1);
    Impact(p, 320, 240, shared, first);
    Impact(p, 320, 240, shared, second);
    EXPECT_EQ(shared.impactX, 48);
    EXPECT_EQ(shared.impactY, 8);

    EffectState big;
    big.impactX = 600;
    big.impactY = 300;
    // Only X is set to increase; Y keeps its default and steps down to 299. Both must still be
    // clamped, to 32 - 2 = 30 and 24 - 2 = 22.
    big.impactXDecreasing = false;
    Picture small = fixtures::Noise(64, 48, 2);
    Impact(small, 64, 48, big, first);
    EXPECT_EQ(big.impactX, 30);
    EXPECT_EQ(big.impactY, 22);
}

TEST(RescalingEffects, PassPicturesBelowFourByFourAndKeepTheirState) {
    // One side below 4 is enough to pass the picture through, hence 3 x 100 and 100 x 3.
    for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {3, 100}, {100, 3}, {2, 5}}) {
        const Picture input = fixtures::Noise(w, h, 5);
        Picture p = input;
        EffectState state;
        EffectCache cache;
        MagicMirrorState m = MagicMirrorState::AtStart(w, h);
        MagicMirror(p, w, h, m);
        Wall(p, w, h, cache);
        Impact(p, w, h, state, cache);
        EXPECT_EQ(p, input) << w << "x" << h;
        EXPECT_EQ(m.zoomStep, 0u);
        EXPECT_EQ(state.impactX, 50);
    }
}

TEST(RescalingEffects, PassPicturesTooWideForTheResampler) {
    // Height 4 is large enough for these effects, so the width alone must cause the pass.
    const int w = kMaxResampleSide + 2, h = 4;
    const Picture input = fixtures::Noise(w, h, 6);
    Picture p = input;
    EffectState state;
    EffectCache cache;
    Wall(p, w, h, cache);
    Impact(p, w, h, state, cache);
    EXPECT_EQ(p, input);
    EXPECT_EQ(state.impactX, 50);
}

}  // namespace
