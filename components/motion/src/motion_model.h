// The background model of the motion detector: compares the cells of one luma
// grid against a slowly adapting background and says whether something moved
// inside the watched cells.
//
// Per check:
// 1. Light: how the brightness of the whole picture moved against the
//    background is fitted as a rising curve (medians per brightness band, so
//    the cells that really changed do not pull it). A light switched on, a
//    cloud or the camera's exposure moves every cell along that curve; a
//    moving object does not follow it. Pixels and colours that clip keep a
//    cell from following the light, so a cell may move the light's way by
//    anything from nothing to 2.5 times the curve's move; only what lies
//    outside that span is change.
// 2. Noise: the residue against the curve (1.48 x its median) estimates the
//    noise; a cell has changed when what the light cannot explain exceeds
//    both the level's threshold and four times the noise (the latter capped
//    at three times the former).
// 3. Shape: only changed cells with a changed neighbour count, since noise
//    is scattered and objects are not. Motion is seen when enough of them lie
//    in the watched cells (see MotionLevel).
// 4. When more than half of the picture changed in a way the curve cannot
//    explain, the picture is taken as a new scene (the camera was moved or
//    the light changed in a complicated way): no motion, the background starts
//    again from this picture.
// 5. The background follows the picture: after the light moved, unchanged
//    cells take it at once (only the picture knows what clipping did to
//    them); then unchanged cells within about two seconds, changed cells
//    within about five, so that an object that stops becomes part of the
//    scene.
//
// Not thread-safe; one model serves one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "luma_grid.h"

namespace lumora::motion {

// Thresholds of a sensitivity level (1 most sensitive to 10 least).
struct MotionLevel {
    float difference;  // luma steps (of 255) a cell must change by: 6 + 2 x level
    double share;      // of the watched cells that must change: level / 200
};
MotionLevel LevelThresholds(int level);

// Picture rectangle (pixels, y from the top, right and bottom exclusive).
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Cells whose centre lies in `rect` (clipped to the picture). A rectangle too
// small to hold a centre watches the cell under its own centre; one that keeps
// no pixel after clipping watches everything, as does use_rect = false.
std::vector<uint8_t> WatchedCells(const GridGeometry& grid, const PixelRect& rect, bool use_rect);

struct CheckResult {
    bool learning = false;  // the picture became the background; nothing compared
    bool motion = false;
    bool new_scene = false;  // step 4
    size_t changed = 0;      // coherent changed cells among the watched ones
    size_t needed = 0;       // how many would have been motion
    float noise = 0.0f;      // estimated noise of a cell
};

class MotionModel {
  public:
    // Forgets the background: the next check learns.
    void Reset() { background_.clear(); }
    bool learned() const { return !background_.empty(); }

    // `cells` of one grid of `geometry`; `watched` from WatchedCells for the
    // same geometry; `elapsed_seconds` since the previous check.
    CheckResult Check(std::span<const float> cells, const GridGeometry& geometry,
                      std::span<const uint8_t> watched, int level, double elapsed_seconds);

    std::span<const float> background() const { return background_; }

    // Per-band samples of the light fit, kept between checks.
    struct Bands {
        static constexpr int kCount = 32;  // of 8 luma steps each
        std::vector<float> old_values[kCount];
        std::vector<float> new_values[kCount];
    };

  private:
    std::vector<float> background_;
    Bands bands_;
    std::vector<uint8_t> inliers_;
    std::vector<float> residue_;
    std::vector<uint8_t> changed_;
    std::vector<float> scratch_;
};

}  // namespace lumora::motion
