#pragma once
// State the picture effects keep between frames, and the context one call needs.
//
// Thread safety: none of these objects locks. The filter calls every effect
// under its module-wide lock, which therefore also guards the module's state,
// generator and cache. Tests and benchmarks make their own instances.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/random.h"

namespace lumora::effects {

// Module-wide state: one for all filter instances, set when the module loads
// and never reset, so a new stream continues where the last one stood.
struct EffectState {
    // Impact: top-left corner of the bouncing half-size copy; a set flag means
    // that coordinate is decreasing.
    int impactX = 50;
    int impactY = 10;
    bool impactXDecreasing = true;
    bool impactYDecreasing = true;
    // Rotations: the angle in degrees of the next frame of each axis.
    int angleX = 0;
    int angleY = 0;
    int angleZ = 0;
};

EffectState& ModuleEffectState();

// Magic Mirror's fields of the filter.
struct MagicMirrorState {
    unsigned zoomStep = 0;     // 0 ... 20
    int growing = 1;           // 1 while the step counts up
    int mirrorAxis = 1;        // 1 = stretch horizontally, 0 = vertically
    float horizontalStep = 0;  // width / 160
    float verticalStep = 0;    // horizontalStep * height / width

    // The values at streaming start for a frame of width x height.
    static MagicMirrorState AtStart(int width, int height);
};

// Per-size tables and scratch pictures reused from frame to frame: the polar
// warps' source maps and the copies the effects read from. Holding one only
// saves work; results never depend on what it holds.
class EffectCache {
  public:
    EffectCache();
    ~EffectCache();
    EffectCache(const EffectCache&) = delete;
    EffectCache& operator=(const EffectCache&) = delete;

    // A source map for (kind, width, height), built by `build` on a miss.
    // Its layout is the warp's own (see polar.cpp).
    template <typename Build>
    const std::vector<uint32_t>& Map(int kind, int width, int height, Build&& build) {
        if (auto* hit = Find(kind, width, height)) return *hit;
        auto& slot = Insert(kind, width, height);
        build(slot);
        return slot;
    }

    // A scratch buffer of at least `bytes` bytes (contents unspecified).
    uint8_t* Scratch(int which, size_t bytes);

    // Drops every map and buffer.
    void Clear();

  private:
    struct Entry;
    std::vector<uint32_t>* Find(int kind, int width, int height);
    std::vector<uint32_t>& Insert(int kind, int width, int height);

    std::vector<std::unique_ptr<Entry>> entries_;  // most recently used first
    std::vector<uint8_t> scratch_[2];
};

EffectCache& ModuleEffectCache();

// Everything one effect call may use.
struct EffectContext {
    Random& random;
    EffectState& state;
    MagicMirrorState& mirror;
    EffectCache& cache;
};

// The module's generator, state and cache with the filter's Magic Mirror fields.
inline EffectContext ModuleEffectContext(MagicMirrorState& mirror) {
    return {ModuleRandom(), ModuleEffectState(), mirror, ModuleEffectCache()};
}

}  // namespace lumora::effects
