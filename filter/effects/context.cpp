#include "effects/context.h"

#include <algorithm>

namespace lumora::effects {

namespace {
// Five warps take about 9 MB of maps at 1280 x 720, 20 MB at 1920 x 1080;
// keep no more than that.
constexpr size_t kMaxMaps = 5;
}  // namespace

struct EffectCache::Entry {
    int kind;
    int width;
    int height;
    std::vector<uint32_t> map;
};

EffectCache::EffectCache() = default;
EffectCache::~EffectCache() = default;

std::vector<uint32_t>* EffectCache::Find(int kind, int width, int height) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = *entries_[i];
        if (e.kind == kind && e.width == width && e.height == height) {
            std::rotate(entries_.begin(), entries_.begin() + i, entries_.begin() + i + 1);
            return &entries_.front()->map;
        }
    }
    return nullptr;
}

std::vector<uint32_t>& EffectCache::Insert(int kind, int width, int height) {
    if (entries_.size() >= kMaxMaps) entries_.pop_back();
    entries_.insert(entries_.begin(), std::make_unique<Entry>(Entry{kind, width, height, {}}));
    return entries_.front()->map;
}

uint8_t* EffectCache::Scratch(int which, size_t bytes) {
    auto& buffer = scratch_[which];
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

void EffectCache::Clear() {
    entries_.clear();
    for (auto& b : scratch_) std::vector<uint8_t>().swap(b);
}

EffectState& ModuleEffectState() {
    static EffectState state;
    return state;
}

EffectCache& ModuleEffectCache() {
    static EffectCache cache;
    return cache;
}

MagicMirrorState MagicMirrorState::AtStart(int width, int height) {
    MagicMirrorState s;
    s.zoomStep = 0;
    s.growing = 1;
    s.mirrorAxis = 1;
    // Computed as the filter does at streaming start: (w + w) / 320.0 stored as a
    // float, then that float times height over width in float arithmetic.
    s.horizontalStep = static_cast<float>((width + width) / 320.0);
    s.verticalStep = width != 0
                         ? s.horizontalStep * static_cast<float>(height) / static_cast<float>(width)
                         : 0.0f;
    return s;
}

}  // namespace lumora::effects
