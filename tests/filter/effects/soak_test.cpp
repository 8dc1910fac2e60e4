// Every picture effect for many frames at camera size and at odd sizes from 1 x 1
// up, with one shared context as in the filter. Meant for the sanitizer builds:
// each picture is its own allocation of exactly its size, so any read or write
// past it is reported; guard bytes catch the same without a sanitizer.
//
// LUMORA_SOAK_FRAMES sets the number of frames at 640 x 480.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "effects/dispatch.h"
#include "effects/raster.h"
#include "pictures.h"

namespace {

using namespace lumora::effects;
using fixtures::Picture;

int SoakFrames() {
    if (const char* env = std::getenv("LUMORA_SOAK_FRAMES")) return std::max(1, std::atoi(env));
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
    return 300;
#else
    return 40;  // unoptimised sanitizer builds are some 20 times slower
#endif
}

struct Soak {
    Random random;
    EffectState state;
    MagicMirrorState mirror;
    EffectCache cache;
    EffectContext ctx{random, state, mirror, cache};

    // One frame in an exact-size buffer, then again between guard bytes.
    void Frame(int type, int w, int h, const Picture& input) {
        Picture exact = input;
        ASSERT_TRUE(ApplyPictureEffect(type, exact, w, h, ctx));

        constexpr size_t kGuard = 64;
        Picture guarded(kGuard, 0xA5);
        guarded.insert(guarded.end(), input.begin(), input.end());
        guarded.insert(guarded.end(), kGuard, 0xA5);
        ASSERT_TRUE(
            ApplyPictureEffect(type, std::span(guarded).subspan(kGuard, input.size()), w, h, ctx));
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(guarded[i], 0xA5) << "type " << type << " " << w << "x" << h;
            ASSERT_EQ(guarded[guarded.size() - 1 - i], 0xA5)
                << "type " << type << " " << w << "x" << h;
        }
    }
};

TEST(Soak, EveryEffectAtCameraSize) {
    const int frames = SoakFrames();
    Soak soak;
    const Picture input = fixtures::Noise(640, 480, 77);
    for (int type = kEmboss; type <= kRotateZ; ++type) {
        soak.mirror = MagicMirrorState::AtStart(640, 480);
        // Frames alternate between the exact buffer and the guarded one.
        for (int f = 0; f < frames; f += 2) {
            soak.Frame(type, 640, 480, input);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(soak.state.angleX, 0);
}

TEST(Soak, EveryEffectAtOddSizes) {
    const std::pair<int, int> sizes[] = {
        {1, 1}, {1, 2}, {2, 1},   {2, 2},   {3, 3},   {3, 5},    {5, 3},     {4, 4},    {7, 7},
        {9, 4}, {4, 9}, {11, 11}, {17, 13}, {33, 31}, {101, 77}, {321, 241}, {641, 479}};
    Soak soak;
    for (auto [w, h] : sizes) {
        const Picture input = fixtures::Noise(w, h, w * 1000 + h);
        for (int type = kEmboss; type <= kRotateZ; ++type) {
            soak.mirror = MagicMirrorState::AtStart(w, h);
            const int frames = w * h > 100000 ? 2 : 24;  // small sizes run whole mirror cycles
            for (int f = 0; f < frames; ++f) {
                soak.Frame(type, w, h, input);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(Soak, SwitchingSizesAndEffectsWithOneCache) {
    const std::pair<int, int> sizes[] = {{640, 480}, {641, 479}, {1, 1},
                                         {320, 240}, {3, 2},     {640, 480}};
    Soak soak;
    int type = kEmboss;
    for (int round = 0; round < 3; ++round)
        for (auto [w, h] : sizes) {
            const Picture input = fixtures::Noise(w, h, round);
            // Steps left over from another size still give a valid window.
            for (int i = 0; i < 18; ++i) {
                soak.Frame(type, w, h, input);
                if (HasFatalFailure()) return;
                type = type == kRotateZ ? kEmboss : type + 1;
            }
        }
}

}  // namespace
