// Every optimised effect against its plain version, byte for byte, over odd and
// even sizes, widths that are not multiples of 4 and the common camera sizes.
// Stateful effects run several frames so that the generator, the bounce and the
// angle counters are compared too.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "effects/colour.h"
#include "effects/dispatch.h"
#include "effects/raster.h"
#include "effects/simd.h"
#include "pictures.h"
#include "reference.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;

struct RefState {
    Random random;
    ref::Bounce bounce;
    ref::Mirror mirror{};
    int ax = 0, ay = 0, az = 0;
};

struct Case {
    std::string name;
    int type;
    bool rescaling;  // left unchanged below 4 x 4
    std::function<void(uint8_t*, int, int, RefState&)> reference;
};

std::vector<Case> Cases() {
    return {
        {"Emboss", kEmboss, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::Emboss(p, w, h); }},
        {"Spread", kSpread, false,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Spread(p, w, h, s.random); }},
        {"Invert", kInvert, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::Invert(p, w, h); }},
        {"MagicMirror", kMagicMirror, true,
         [](uint8_t* p, int w, int h, RefState& s) { ref::MagicMirror(p, w, h, s.mirror); }},
        {"Gray", kGray, false, [](uint8_t* p, int w, int h, RefState&) { ref::Gray(p, w, h); }},
        {"Ellipse", kEllipse, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::Ellipse(p, w, h); }},
        {"Wall", kWall, true, [](uint8_t* p, int w, int h, RefState&) { ref::Wall(p, w, h); }},
        {"Impact", kImpact, true,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Impact(p, w, h, s.bounce); }},
        {"Punch", kPunch, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::RadialWarp(p, w, h, 0); }},
        {"Twirl", kTwirl, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::RadialWarp(p, w, h, 2); }},
        {"Noise", kNoise, false,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Noise(p, w, h, s.random); }},
        {"Jitter", kJitter, false,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Jitter(p, w, h, s.random); }},
        {"Pinch", kPinch, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::RadialWarp(p, w, h, 1); }},
        {"Cylinder", kCylinder, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::RadialWarp(p, w, h, 3); }},
        {"Equalize", kEqualize, false,
         [](uint8_t* p, int w, int h, RefState&) { ref::Equalize(p, w, h); }},
        {"RotateX", kRotateX, false,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Rotate(p, w, h, s.ax++, 0, 0); }},
        {"RotateY", kRotateY, false,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Rotate(p, w, h, 0, s.ay++, 0); }},
        {"RotateZ", kRotateZ, false,
         [](uint8_t* p, int w, int h, RefState& s) { ref::Rotate(p, w, h, 0, 0, s.az++); }},
    };
}

// Runs `frames` frames of one effect both ways, each frame on fresh input.
void Compare(const Case& c, int w, int h, int frames, int firstAngle = 0) {
    SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
    Random random;
    EffectState state;
    state.angleX = state.angleY = state.angleZ = firstAngle;
    MagicMirrorState mirror = MagicMirrorState::AtStart(w, h);
    EffectCache cache;
    EffectContext ctx{random, state, mirror, cache};
    RefState rs;
    rs.ax = rs.ay = rs.az = firstAngle;
    rs.mirror = {mirror.zoomStep, mirror.growing, mirror.mirrorAxis, mirror.horizontalStep,
                 mirror.verticalStep};
    const bool passes = c.rescaling && (w < 4 || h < 4);
    for (int f = 0; f < frames; ++f) {
        const Picture input = fixtures::Noise(w, h, 1000 * f + w * 7 + h);
        Picture got = input;
        Picture want = input;
        ASSERT_TRUE(ApplyPictureEffect(c.type, got, w, h, ctx));
        if (passes) {
            ASSERT_EQ(got, input) << "frame " << f;
            continue;
        }
        c.reference(want.data(), w, h, rs);
        ASSERT_EQ(fixtures::FirstDifference(got, want), -1) << "frame " << f;
    }
    EXPECT_EQ(random.state(), rs.random.state());
}

TEST(MatchesReference, SmallSizes) {
    for (const Case& c : Cases())
        for (auto [w, h] : fixtures::SmallSizes()) {
            // Magic Mirror runs a whole cycle on both axes where it is cheap.
            const int frames = c.type == kMagicMirror && w * h < 5000 ? 82 : 3;
            Compare(c, w, h, frames);
        }
}

TEST(MatchesReference, CameraSizes) {
    for (const Case& c : Cases())
        for (auto [w, h] : fixtures::LargeSizes()) Compare(c, w, h, 1);
}

bool IsMapWarp(int type) {
    return type == kEllipse || type == kPunch || type == kTwirl || type == kPinch ||
           type == kCylinder;
}

// The warps pack their source maps per size: whether they gather from the picture
// or a copy, and which cells keep two-byte sources, changes with it.
const std::vector<std::pair<int, int>>& WarpSizes() {
    static const std::vector<std::pair<int, int>> sizes = {
        {1279, 723},  // odd, with row padding; cells cut at both edges
        {1280, 721},  // no row padding; the last pixel keeps its own source
        {10924, 9},   // a stride too wide for the vector path's word offsets
        {9, 2000},    // one cell across
    };
    return sizes;
}

TEST(MatchesReference, WarpsAtFullHdAndOddSizes) {
    for (const Case& c : Cases()) {
        if (!IsMapWarp(c.type)) continue;
        Compare(c, 1920, 1080, 1);
        for (auto [w, h] : WarpSizes()) Compare(c, w, h, 1);
    }
}

// Angles across a whole turn and around the edge-on and axis-aligned ones, on
// sizes whose rows end inside a 64-pixel span, an 8-pixel block or past both,
// so that spans skipped as black meet the card's edge in every place.
void CompareRotationsOverATurn() {
    std::vector<int> angles;
    for (int a = 0; a < 360; a += 7) angles.push_back(a);
    for (int a : {44, 45, 46, 88, 89, 90, 91, 92, 179, 180, 181, 269, 270, 271, 359, 360, 725})
        angles.push_back(a);
    for (const Case& c : Cases()) {
        if (c.type < kRotateX) continue;
        for (auto [w, h] : {std::pair{161, 121}, {131, 66}, {72, 41}, {9, 130}})
            for (int angle : angles) Compare(c, w, h, 1, angle);
    }
}

TEST(MatchesReference, RotationsOverATurn) {
    CompareRotationsOverATurn();
}

// Equalize works in blocks of 32 pixels and maps lumas 128 at a time: widths
// on either side of both, with rows of one or a few pixels left over.
void CompareEqualizeAroundBlocks() {
    const Case c = Cases()[14];
    ASSERT_EQ(c.type, kEqualize);
    for (int w : {31, 32, 33, 63, 64, 65, 95, 96, 127, 128, 129, 160, 161, 255, 256, 257})
        for (int h : {1, 2, 7}) Compare(c, w, h, 1);
}

TEST(MatchesReference, EqualizeAroundBlocks) {
    CompareEqualizeAroundBlocks();
}

// Colours at and next to the cube's corners and faces drive the chroma to both
// of its limits; they fill whole blocks and the pixels after them.
void CompareEqualizeOnTheColourCube() {
    const int levels[] = {0, 1, 2, 30, 64, 100, 127, 128, 129, 160, 200, 226, 253, 254, 255};
    constexpr int kLevels = 15;
    const int w = 101, h = kLevels * kLevels * kLevels / w + 1;
    Picture got(PictureBytes(w, h));
    for (int i = 0; i < w * h; ++i) {
        const int n = i % (kLevels * kLevels * kLevels);
        fixtures::Set(
            got, w, i / w, i % w,
            {levels[n % kLevels], levels[n / kLevels % kLevels], levels[n / (kLevels * kLevels)]});
    }
    Picture want = got;
    EffectCache cache;
    Equalize(got, w, h, cache);
    ref::Equalize(want.data(), w, h);
    EXPECT_EQ(fixtures::FirstDifference(got, want), -1);
}

TEST(MatchesReference, EqualizeOnTheColourCube) {
    CompareEqualizeOnTheColourCube();
}

TEST(MatchesReference, MagicMirrorMidCycleAtCameraSize) {
    const Case c = Cases()[3];
    ASSERT_EQ(c.type, kMagicMirror);
    Random random;
    EffectState state;
    EffectCache cache;
    for (auto [w, h] : fixtures::LargeSizes())
        for (unsigned step : {10u, 19u}) {
            MagicMirrorState mirror = MagicMirrorState::AtStart(w, h);
            mirror.zoomStep = step;
            mirror.mirrorAxis = step == 10 ? 1 : 0;
            ref::Mirror m{mirror.zoomStep, mirror.growing, mirror.mirrorAxis, mirror.horizontalStep,
                          mirror.verticalStep};
            EffectContext ctx{random, state, mirror, cache};
            Picture got = fixtures::Noise(w, h, step);
            Picture want = got;
            ASSERT_TRUE(ApplyPictureEffect(kMagicMirror, got, w, h, ctx));
            ref::MagicMirror(want.data(), w, h, m);
            EXPECT_EQ(fixtures::FirstDifference(got, want), -1)
                << w << "x" << h << " step " << step;
        }
}

#if LUMORA_AVX2
// The same comparisons on the baseline paths that machines without AVX2 take.
class WithoutAvx2 : public testing::Test {
  protected:
    void SetUp() override { simd::Avx2Allowed() = false; }
    void TearDown() override { simd::Avx2Allowed() = true; }
};

TEST_F(WithoutAvx2, RotationsOverATurn) {
    CompareRotationsOverATurn();
}

TEST_F(WithoutAvx2, EqualizeAroundBlocks) {
    CompareEqualizeAroundBlocks();
}

TEST_F(WithoutAvx2, EqualizeOnTheColourCube) {
    CompareEqualizeOnTheColourCube();
}

TEST_F(WithoutAvx2, SmallAndCameraSizes) {
    for (const Case& c : Cases()) {
        for (auto [w, h] : fixtures::SmallSizes()) Compare(c, w, h, 2);
        Compare(c, 640, 480, 1);
        if (IsMapWarp(c.type))
            for (auto [w, h] : WarpSizes()) Compare(c, w, h, 1);
    }
}
#endif

TEST(Dispatch, CoversTypesThreeToTwentyOnly) {
    Random random;
    EffectState state;
    MagicMirrorState mirror = MagicMirrorState::AtStart(8, 8);
    EffectCache cache;
    EffectContext ctx{random, state, mirror, cache};
    for (int type : {-1, 0, 1, 2, 21, 22, 49, 50, 51, 52, 53, 54}) {
        Picture p = fixtures::Noise(8, 8, 1);
        const Picture before = p;
        EXPECT_FALSE(ApplyPictureEffect(type, p, 8, 8, ctx)) << type;
        EXPECT_EQ(p, before);
        EXPECT_FALSE(IsWholePictureEffect(type));
    }
    for (int type = 3; type <= 20; ++type) EXPECT_TRUE(IsWholePictureEffect(type));
}

}  // namespace
