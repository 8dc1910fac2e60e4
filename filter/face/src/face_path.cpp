/*
 * Handles one frame per call: face_path first halves every fifth frame into the scratch buffer and
 * flips it for the detector, and only then alters the picture, so the detector gets it without
 * this path's drawing. The sighting then decides between playing out a leftover zoom and running
 * the chosen effect. FaceState carries the zoom step, the anchor and the lost flag from frame to
 * frame; zoom_window turns the step into a rectangle, which zoom_to clips and scales to the full
 * frame.
 */
#include "face/face_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "EffectTypes.h"

namespace lumora::face {
namespace {

// Rectangles may come from any detector, so coordinates are widened before
// they are added and narrowed with saturation.
int saturate(int64_t v) {
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Smallest integer >= a / b for b > 0.
int64_t ceil_div(int64_t a, int64_t b) {
    // Integer division truncates toward zero, which already rounds a negative quotient up: -7 / 6
    // gives -1, while 7 / 6 needs the added b - 1 to reach 2.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Pixels of the frame addressed by displayed row and column.
class Pixels {
  public:
    explicit Pixels(Frame f) : f_(f), stride_(stride(f.width)) {}
    bool valid() const {
        // The width is tested first, so the division never meets the zero stride of an empty row.
        return f_.width > 0 && f_.height > 0 &&
               f_.pixels.size() / stride_ >= static_cast<std::size_t>(f_.height);
    }
    int64_t width() const { return f_.width; }
    int64_t height() const { return f_.height; }
    bool inside(int64_t row, int64_t col) const {
        return row >= 0 && row < f_.height && col >= 0 && col < f_.width;
    }
    uint8_t* row(int64_t top_row) const {
        // Rows are stored bottom-up: in a frame of height 4, displayed row 0 is the fourth row in
        // memory.
        return f_.pixels.data() + static_cast<std::size_t>(f_.height - 1 - top_row) * stride_;
    }
    uint8_t* at(int64_t top_row, int64_t col) const { return row(top_row) + 3 * col; }

  private:
    Frame f_;
    std::size_t stride_;
};

// The part of a window inside the frame, when it has a pixel each way.
std::optional<Rect> clip_to_frame(Rect r, int width, int height) {
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.w, width);
    const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.h, height);
    if (x1 - x0 < 1 || y1 - y0 < 1) return std::nullopt;
    return Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                static_cast<int>(y1 - y0)};
}

void zoom_to(Frame frame, Rect window, const RasterOps& ops) {
    const auto win = clip_to_frame(window, frame.width, frame.height);
    // A full-frame window scales to an exact copy: nothing to do.
    if (!win || *win == Rect{0, 0, frame.width, frame.height}) return;
    ops.crop_and_scale(frame.pixels, frame.width, frame.height, win->x, win->y, win->w, win->h);
}

bool contains(Rect outer, Rect inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t{inner.x} + inner.w <= int64_t{outer.x} + outer.w &&
           int64_t{inner.y} + inner.h <= int64_t{outer.y} + outer.h;
}

bool sample(Frame frame, FaceState& state, std::span<uint8_t> half_picture, const RasterOps& ops) {
    const int hw = frame.width / 2, hh = frame.height / 2;
    const std::size_t row = stride(hw);
    const std::size_t bytes = row * static_cast<std::size_t>(hh);
    if (half_picture.size() < bytes) return false;
    state.scratch.resize(bytes);
    if (!ops.resample(frame.pixels, frame.width, frame.height, state.scratch, hw, hh)) return false;
    // The detector reads top-down rows.
    for (int i = 0; i < hh; ++i) {
        std::memcpy(half_picture.data() + static_cast<std::size_t>(i) * row,
                    state.scratch.data() + static_cast<std::size_t>(hh - 1 - i) * row, row);
    }
    return true;
}

// Zooms in over 40 frames toward the anchor, which is frozen at step 0 so that the picture does
// not follow a jittering face. Step 0 yields the full-frame window, so that frame stays unchanged.
// From step 40 on the window holds still for as long as the current face fits inside it.
void tracker_step(Frame frame, ZoomSteps steps, Rect face, FaceState& s, const RasterOps& ops) {
    if (s.zoom_step < kTrackerSteps) {
        if (s.zoom_step == 0) s.anchor = face;
        zoom_to(frame, zoom_window(s.anchor, s.zoom_step, frame.width, frame.height, steps), ops);
        ++s.zoom_step;
        return;
    }
    const Rect win = zoom_window(s.anchor, kTrackerSteps, frame.width, frame.height, steps);
    if (contains(win, face)) {
        zoom_to(frame, win, ops);
    } else {
        s.face_lost = 1;  // shown without zoom; the zoom-out starts next frame
    }
}

}  // namespace

ZoomSteps zoom_steps(int width, int height) {
    ZoomSteps z;
    if (width <= 0) return z;
    // For 640 x 480 this gives hx = 4 and vy = 3, so 40 steps leave a window of 320 x 240.
    z.hx = static_cast<float>((width + width) / 320.0);
    z.vy = z.hx * static_cast<float>(height) / static_cast<float>(width);
    return z;
}

// The origin is settled before the size, because the size is measured from the moved origin. With
// 640 x 480, steps (4, 3), n = 40 and a face (100, 200, 80, 80), the window starts as (160, 120,
// 320, 240); x - 20 = 80 pulls its left edge to 80, the other sides already clear the margin, and
// the result is (80, 120, 320, 240).
Rect zoom_window(Rect r, unsigned n, int width, int height, ZoomSteps steps) {
    auto offset = [n](float step) -> int64_t {
        const float v = step * static_cast<float>(n);
        // Converting an infinity or NaN to an integer is undefined, so such an offset counts as 0.
        return std::isfinite(v) ? static_cast<int64_t>(v) : 0;  // truncates toward zero
    };
    const int64_t W = width, H = height, m = kZoomMargin;
    const int64_t x = r.x, y = r.y, w = r.w, h = r.h;
    const int64_t ox = offset(steps.hx), oy = offset(steps.vy);
    int64_t wx = ox, wy = oy, ww = W - 2 * ox, wh = H - 2 * oy;

    if (x < m) {
        wx = 0;
    } else if (wx > x - m) {
        wx = x - m;
    }
    if (y < m) {
        wy = 0;
    } else if (wy > y - m) {
        wy = y - m;
    }
    if (x + w + m > W) {
        ww = W - wx;
    } else if (wx + ww < x + w + m) {
        ww = x + w + m - wx;
    }
    if (y + h + m > H) {
        wh = H - wy;
    } else if (wy + wh < y + h + m) {
        wh = y + h + m - wy;
    }
    return {saturate(wx), saturate(wy), saturate(ww), saturate(wh)};
}

void mosaic(Frame frame, Rect r) {
    const Pixels px(frame);
    if (!px.valid()) return;
    const int64_t x = r.x, y = r.y, w = r.w, h = r.h, b = kMosaicBlock;
    // The area spans w + 1 pixels: w = 50 gives 51 / 6 = 8 blocks, and the last 3 columns belong
    // to none.
    const int64_t blocks_x = (w + 1) / b, blocks_y = (h + 1) / b;
    // Columns copied downward: the w + 1 pixels from x on, cut at the edges.
    const int64_t copy_lo = std::max<int64_t>(x, 0);
    const int64_t copy_hi = std::min<int64_t>(x + w + 1, px.width());
    // Only blocks whose top-left pixel lies in the frame have a colour to spread.
    const int64_t j0 = std::max<int64_t>(0, ceil_div(-x, b));
    const int64_t j1 = std::min(blocks_x, ceil_div(px.width() - x, b));
    const int64_t k0 = std::max<int64_t>(0, ceil_div(-y, b));
    const int64_t k1 = std::min(blocks_y, ceil_div(px.height() - y, b));

    for (int64_t k = k0; k < k1; ++k) {
        const int64_t t = y + b * k;
        for (int64_t j = j0; j < j1; ++j) {
            const int64_t left = x + b * j;
            const uint8_t* colour = px.at(t, left);
            const int64_t end = std::min(left + b, px.width());
            for (int64_t c = left + 1; c < end; ++c) std::memcpy(px.at(t, c), colour, 3);
        }
        if (copy_hi <= copy_lo) continue;
        // Row t must be finished across before this copy, since the rows below take their blocks
        // from it.
        const uint8_t* src = px.at(t, copy_lo);
        const auto bytes = static_cast<std::size_t>(3 * (copy_hi - copy_lo));
        for (int64_t d = 1; d < b && t + d < px.height(); ++d) {
            std::memcpy(px.at(t + d, copy_lo), src, bytes);
        }
    }
}

void face_frame(Frame frame, Rect r) {
    const Pixels px(frame);
    if (!px.valid()) return;
    static constexpr uint8_t kBlue[3] = {255, 0, 0};
    const int64_t x = r.x, y = r.y, w = r.w, h = r.h;
    const int64_t lo = std::max<int64_t>(x, 0), hi = std::min<int64_t>(x + w, px.width());
    auto edge = [&](int64_t row) {
        if (row < 0 || row >= px.height()) return;
        for (int64_t c = lo; c < hi; ++c) std::memcpy(px.at(row, c), kBlue, 3);
    };
    edge(y);
    edge(y + h);
    // The sides take the colour of the top-left corner; when that corner lies
    // outside the frame they take the blue it would have been drawn in.
    uint8_t colour[3] = {kBlue[0], kBlue[1], kBlue[2]};
    // The top edge is already drawn, so with w of at least 1 this reads blue; with w = 0 no edge
    // was drawn and the sides take the picture's own colour.
    if (px.inside(y, x)) std::memcpy(colour, px.at(y, x), 3);
    const int64_t r0 = std::max<int64_t>(y + 1, 0), r1 = std::min<int64_t>(y + h, px.height());
    for (int64_t row = r0; row < r1; ++row) {
        for (const int64_t c : {x, x + w - 1}) {
            if (c >= 0 && c < px.width()) std::memcpy(px.at(row, c), colour, 3);
        }
    }
}

int largest_record(std::span<const Rect> records) {
    int best = -1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (best < 0 || records[i].w > records[static_cast<std::size_t>(best)].w) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

// The anchor can stay stale because a zoom step of 0 makes tracker_step set it again before using
// it.
void reset_for_streaming(FaceState& state) {
    state.detection_counter = 0;
    state.zoom_step = 0;
    state.face_lost = 0;
}

bool face_path(Frame frame, int effect_type, ZoomSteps steps, Sighting sighting, FaceState& state,
               std::span<uint8_t> half_picture, const RasterOps& ops) {
    if (!has_halves(frame.width, frame.height) || !Pixels(frame).valid() || !ops.resample ||
        !ops.crop_and_scale) {
        return false;
    }
    // The counter advances even when sampling fails, so the next attempt comes five frames later.
    const unsigned c = state.detection_counter++;
    const bool sampled = c % kSampleEvery == 0 && sample(frame, state, half_picture, ops);

    // A lost face holds back only the tracker; the other effects resume as soon as a face is
    // found.
    if (!sighting.found || (effect_type == effect::kFaceTracker && state.face_lost)) {
        // Play out a zoom left over from the tracker.
        if (state.zoom_step > 0) {
            // Zooming out follows the last reported face, not the anchor. The step is used before
            // it is lowered, so a full zoom plays 40, 39 ... 1; reaching 0 clears the lost flag
            // and lets the tracker start with a new anchor.
            zoom_to(frame,
                    zoom_window(sighting.face, state.zoom_step, frame.width, frame.height, steps),
                    ops);
            if (--state.zoom_step == 0) state.face_lost = 0;
        }
        return sampled;
    }
    switch (effect_type) {
        case effect::kMosaic:
            mosaic(frame, sighting.face);
            break;
        case effect::kDrawRect:
            face_frame(frame, sighting.face);
            break;
        case effect::kFaceTracker:
            tracker_step(frame, steps, sighting.face, state, ops);
            break;
        default:
            break;
    }
    return sampled;
}

}  // namespace lumora::face
