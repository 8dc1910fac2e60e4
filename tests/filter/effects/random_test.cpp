/*
 * Checks the random generator by itself and as the effects share it. The first tests compare
 * single draws with a known sequence and with the bulk forms Fill and Discard. The last applies
 * noise through the contexts of two mirror states and predicts the result with a copy of the
 * module's generator.
 */
#include "effects/random.h"

#include <gtest/gtest.h>

#include <vector>

#include "EffectTypes.h"
#include "effects/context.h"
#include "effects/dispatch.h"
#include "pictures.h"

namespace {

using lumora::effects::Random;

TEST(Random, FollowsTheCStandardReferenceSequenceFromSeedOne) {
    Random r;
    const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int v : expected) EXPECT_EQ(r.Next(), v);
}

TEST(Random, FillAndDiscardKeepTheSequence) {
    // Includes nothing at all and lengths just below, at and above 16 and 32, where code that
    // works in blocks has a remainder to handle.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 640u, 1281u, 10007u}) {
        Random one(12345), bulk(12345), skip(12345);
        std::vector<uint16_t> want(n), got(n);
        for (auto& v : want) v = static_cast<uint16_t>(one.Next());
        bulk.Fill(got);
        skip.Discard(n);
        EXPECT_EQ(got, want) << n;
        EXPECT_EQ(bulk.state(), one.state()) << n;
        EXPECT_EQ(skip.state(), one.state()) << n;
        EXPECT_EQ(bulk.Next(), one.Next());
    }
}

// Noise on successive frames, through the contexts of two filter instances,
// draws one sequence that is never restarted.
TEST(Random, EffectsOfEveryInstanceContinueTheModuleSequence) {
    using namespace lumora::effects;
    // Starts from the module's present state, not from a seed, because other tests in the same
    // process may already have drawn from it.
    Random continued(ModuleRandom().state());
    EffectState state;
    EffectCache cache;
    MagicMirrorState ownMirror, firstMirror, secondMirror;
    EffectContext expected{continued, state, ownMirror, cache};
    // Coming back to the first instance after the second would expose a generator kept per
    // instance.
    for (MagicMirrorState* instance : {&firstMirror, &secondMirror, &firstMirror}) {
        fixtures::Picture got = fixtures::Uniform(8, 4, 100, 100, 100), want = got;
        EffectContext module = ModuleEffectContext(*instance);
        ASSERT_TRUE(ApplyPictureEffect(kNoise, got, 8, 4, module));
        ASSERT_TRUE(ApplyPictureEffect(kNoise, want, 8, 4, expected));
        EXPECT_EQ(got, want);
        // Without this check, two noise calls that both did nothing would pass as equal.
        EXPECT_NE(got, fixtures::Uniform(8, 4, 100, 100, 100));
    }
    EXPECT_EQ(ModuleRandom().state(), continued.state());
}

}  // namespace
