/*
 * Effects that shrink or stretch a padded frame and write the result back over it. One stretches a
 * centred window, narrowed along a single axis, to the full frame; the others go through a
 * half-size copy, which is either tiled or pasted at a moving position. That copy lives in the
 * cache because the resampler refuses overlapping pictures. Animation state belongs to the caller
 * and advances one step per call, so speed follows the frame count.
 */
#include "effects/rescaling.h"

#include <cstring>

#include "effects/raster.h"

namespace lumora::effects {

namespace {

// The minimum of 4 makes both halves at least 2, so the range 0 ... half - 2 in Bounce is never
// empty.
bool Fits(std::span<uint8_t> picture, int width, int height) {
    return width >= 4 && height >= 4 && picture.size() >= PictureBytes(width, height);
}

// One bounce step of a coordinate that stays within 0 ... half - 2.
void Bounce(int& pos, bool& decreasing, int half) {
    // Both ends are held for two calls: with half = 160, 158 steps to 159, is put back to 158 and
    // turns round.
    pos = decreasing ? pos - 1 : pos + 1;
    if (pos < 0) {
        pos = 0;
        decreasing = false;
    } else if (pos + 1 > half - 1) {
        pos = half - 2;
        decreasing = true;
    }
}

// The half-size picture (width / 2 x height / 2) in scratch buffer 1; empty if
// the resampler refuses the size.
std::span<uint8_t> HalfPicture(std::span<const uint8_t> picture, int width, int height,
                               EffectCache& cache) {
    const int hw = width / 2;
    const int hh = height / 2;
    const size_t bytes = PictureBytes(hw, hh);
    std::span<uint8_t> half(cache.Scratch(1, bytes), bytes);
    if (!Resample(picture, width, height, half, hw, hh)) return {};
    return half;
}

}  // namespace

// A full cycle takes 40 calls per axis: 20 up, 20 down, then the axis flips at step 0, where the
// window is the whole frame and the switch cannot be seen.
Window StepMagicMirror(MagicMirrorState& m, int width, int height) {
    if (m.zoomStep < 20 && m.growing) {
        ++m.zoomStep;
        if (m.zoomStep == 20) m.growing = 0;
    } else {
        // The counter never goes below 0: turning round at 0 also covers a state
        // the filter never sets (not growing at 0).
        if (m.zoomStep > 0) --m.zoomStep;
        if (m.zoomStep == 0) {
            m.growing = 1;
            m.mirrorAxis = 1 - m.mirrorAxis;
        }
    }
    const float s = static_cast<float>(m.zoomStep);
    if (m.mirrorAxis == 1) {
        // Taking the offset from both sides keeps the window centred: a step of 4 at zoomStep 10
        // gives 80, so a width of 640 leaves 480 columns.
        const int off = static_cast<int>(m.horizontalStep * s * 2.0f);
        return {off, 0, width - 2 * off, height};
    }
    const int off = static_cast<int>(m.verticalStep * s * 2.0f);
    return {0, off, width, height - 2 * off};
}

void MagicMirror(std::span<uint8_t> picture, int width, int height, MagicMirrorState& mirror) {
    if (!Fits(picture, width, height)) return;
    const Window w = StepMagicMirror(mirror, width, height);
    // A window outside the frame (steps not set for this size) shows the frame as it is.
    CropAndScale(picture, width, height, w.x, w.y, w.w, w.h);
}

void Wall(std::span<uint8_t> picture, int width, int height, EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const int hw = width / 2;
    const int hh = height / 2;
    const auto half = HalfPicture(picture, width, height, cache);
    if (half.empty()) return;
    const size_t stride = Stride(width);
    const size_t hstride = Stride(hw);
    const size_t tile = 3 * static_cast<size_t>(hw);
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = half.data() + hstride * (row % hh);
        uint8_t* out = picture.data() + stride * row;
        int x = 0;
        for (; x + hw <= width; x += hw) std::memcpy(out + 3 * x, in, tile);
        // An odd width leaves one column over: width 7 has tiles of 3, so x ends at 6 and one
        // pixel is copied. For an even width this copies nothing.
        std::memcpy(out + 3 * x, in, 3 * static_cast<size_t>(width - x));
    }
}

void Impact(std::span<uint8_t> picture, int width, int height, EffectState& state,
            EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const int hw = width / 2;
    const int hh = height / 2;
    const auto half = HalfPicture(picture, width, height, cache);
    if (half.empty()) return;
    // Moving only after the half picture exists keeps the position unchanged when the size is
    // refused.
    Bounce(state.impactX, state.impactXDecreasing, hw);
    Bounce(state.impactY, state.impactYDecreasing, hh);
    const size_t stride = Stride(width);
    const size_t hstride = Stride(hw);
    // The position is at most half - 2, so the pasted copy ends inside the frame; pixels around it
    // keep the original picture.
    for (int k = 0; k < hh; ++k)
        std::memcpy(picture.data() + stride * (state.impactY + k) + 3 * state.impactX,
                    half.data() + hstride * k, 3 * static_cast<size_t>(hw));
}

}  // namespace lumora::effects
