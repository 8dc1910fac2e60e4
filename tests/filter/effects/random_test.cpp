#include "effects/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lumora::effects::Random;

TEST(Random, FollowsTheCStandardReferenceSequenceFromSeedOne) {
    Random r;
    const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int v : expected) EXPECT_EQ(r.Next(), v);
}

TEST(Random, FillAndDiscardKeepTheSequence) {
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

TEST(Random, ModuleGeneratorIsOneSharedInstance) {
    EXPECT_EQ(&lumora::effects::ModuleRandom(), &lumora::effects::ModuleRandom());
}

}  // namespace
