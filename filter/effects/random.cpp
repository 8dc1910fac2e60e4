#include "effects/random.h"

#include "effects/simd.h"

namespace lumora::effects {

namespace {

// The affine map state -> state after n steps: state * mul + add (mod 2^32).
struct Jump {
    uint32_t mul = 1;
    uint32_t add = 0;
};

Jump Compose(Jump first, Jump then) {
    return {then.mul * first.mul, then.mul * first.add + then.add};
}

Jump JumpOf(uint64_t n) {
    Jump result;
    Jump power{Random::kMultiplier, Random::kIncrement};
    while (n != 0) {
        if (n & 1) result = Compose(result, power);
        power = Compose(power, power);
        n >>= 1;
    }
    return result;
}

constexpr int kLanes = 16;

LUMORA_CLONES
void FillLanes(uint32_t* lanes, uint32_t mul, uint32_t add, uint16_t* out, size_t blocks) {
    for (size_t b = 0; b < blocks; ++b) {
        for (int j = 0; j < kLanes; ++j) {
            out[b * kLanes + j] = static_cast<uint16_t>((lanes[j] >> 16) & 0x7FFF);
            lanes[j] = lanes[j] * mul + add;
        }
    }
}

}  // namespace

void Random::Fill(std::span<uint16_t> out) {
    const size_t blocks = out.size() / kLanes;
    if (blocks > 0) {
        // Lane j holds the state of draw j + 1 of the block; every lane then
        // jumps a whole block ahead.
        uint32_t lanes[kLanes];
        uint32_t s = state_;
        for (int j = 0; j < kLanes; ++j) {
            s = s * kMultiplier + kIncrement;
            lanes[j] = s;
        }
        const Jump block = JumpOf(kLanes);
        FillLanes(lanes, block.mul, block.add, out.data(), blocks);
        Discard(blocks * kLanes);
    }
    for (size_t i = blocks * kLanes; i < out.size(); ++i) out[i] = static_cast<uint16_t>(Next());
}

void Random::Discard(uint64_t n) {
    const Jump j = JumpOf(n);
    state_ = state_ * j.mul + j.add;
}

Random& ModuleRandom() {
    static Random instance;
    return instance;
}

}  // namespace lumora::effects
