#pragma once
// The pseudo-random generator of the effects: the C standard's reference rand()
// (next = next * 1103515245 + 12345, value = (next / 65536) % 32768), seed 1,
// never reseeded. One module-wide instance is shared by every effect that draws
// numbers, so the sequence a viewer sees depends only on the frames drawn so far.
//
// Not thread-safe: the filter calls the effects under its lock.

#include <cstdint>
#include <span>

namespace lumora::effects {

class Random {
  public:
    static constexpr int kMax = 32767;
    static constexpr uint32_t kMultiplier = 1103515245u;
    static constexpr uint32_t kIncrement = 12345u;

    explicit Random(uint32_t seed = 1) : state_(seed) {}

    // One value, 0 ... 32767.
    int Next() {
        state_ = state_ * kMultiplier + kIncrement;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

    // Fills `out` with the next out.size() values, exactly as that many calls of
    // Next() would, but several lanes at a time (the sequence is jumped ahead).
    void Fill(std::span<uint16_t> out);

    // Skips n values.
    void Discard(uint64_t n);

    uint32_t state() const { return state_; }

  private:
    uint32_t state_;
};

// The generator shared by all effects of the module.
Random& ModuleRandom();

}  // namespace lumora::effects
