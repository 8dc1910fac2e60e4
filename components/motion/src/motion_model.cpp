#include "motion_model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora::motion {

MotionLevel LevelThresholds(int level) {
    level = std::clamp(level, 1, 10);
    return MotionLevel{6.0f + 2.0f * static_cast<float>(level), level / 200.0};
}

std::vector<uint8_t> WatchedCells(const GridGeometry& grid, const PixelRect& rect, bool use_rect) {
    std::vector<uint8_t> watched(grid.cells(), 1);
    if (!use_rect) return watched;
    const int l = std::max(0, rect.left);
    const int t = std::max(0, rect.top);
    const int r = std::min(grid.picture_width, rect.right);
    const int b = std::min(grid.picture_height, rect.bottom);
    if (r <= l || b <= t) return watched;

    // Centres in pixel units times two, to stay in integers.
    bool any = false;
    for (int row = 0; row < grid.rows; ++row) {
        const int cy2 = grid.RowStart(row) + grid.RowStart(row + 1);
        const bool in_y = cy2 >= 2 * t && cy2 < 2 * b;
        for (int col = 0; col < grid.columns; ++col) {
            const int cx2 = grid.ColumnStart(col) + grid.ColumnStart(col + 1);
            const bool in = in_y && cx2 >= 2 * l && cx2 < 2 * r;
            watched[static_cast<size_t>(row) * grid.columns + col] = in;
            any |= in;
        }
    }
    if (!any) {
        const int64_t col = static_cast<int64_t>((l + r) / 2) * grid.columns / grid.picture_width;
        const int64_t row = static_cast<int64_t>((t + b) / 2) * grid.rows / grid.picture_height;
        watched[static_cast<size_t>(row) * grid.columns + static_cast<size_t>(col)] = 1;
    }
    return watched;
}

namespace {

// How brightness moved from the background to the picture: a rising curve
// over 0 to 255, kept as a table with one entry per luma step.
struct Curve {
    std::array<float, 257> table;
    Curve() {
        for (int i = 0; i < 257; ++i) table[i] = static_cast<float>(i);
    }
    float operator()(float old) const {
        const float x = std::clamp(old, 0.0f, 256.0f);
        const int i = std::min(255, static_cast<int>(x));
        const float f = x - static_cast<float>(i);
        return std::clamp(table[i] + f * (table[i + 1] - table[i]), 0.0f, 255.0f);
    }
};

// The curve through the cells marked in `use`: the background is split into
// bands of 8 luma steps; each band with enough cells gives one point (median
// of the background, median of the picture), the points are made rising
// (pooling neighbours that are out of order), joined by straight lines and
// continued past the ends with the slope of the end lines. Medians ignore the
// few cells an object covers; clipped cells simply map to 255.
Curve FitCurve(std::span<const float> background, std::span<const float> cells,
               std::span<const uint8_t> use, MotionModel::Bands* bands) {
    constexpr int kBands = MotionModel::Bands::kCount;
    auto& olds = bands->old_values;
    auto& news = bands->new_values;
    for (int b = 0; b < kBands; ++b) {
        olds[b].clear();
        news[b].clear();
    }
    size_t used = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!use[i]) continue;
        const int band = std::clamp(static_cast<int>(background[i]) / 8, 0, kBands - 1);
        olds[band].push_back(background[i]);
        news[band].push_back(cells[i]);
        ++used;
    }
    const size_t enough = std::max<size_t>(6, used / 200);
    auto median = [](std::vector<float>& v) {
        auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        return *mid;
    };
    struct Point {
        double x, y, weight;
    };
    std::vector<Point> points;
    for (int b = 0; b < kBands; ++b) {
        if (olds[b].size() < enough) continue;
        const double weight = static_cast<double>(olds[b].size());
        points.push_back({median(olds[b]), median(news[b]), weight});
    }
    Curve curve;
    if (points.empty()) return curve;
    // Pool adjacent points that fall: a brightness change keeps the order.
    std::vector<Point> rising;
    for (const Point& p : points) {
        rising.push_back(p);
        while (rising.size() > 1 && rising[rising.size() - 2].y > rising.back().y) {
            const Point b = rising.back();
            rising.pop_back();
            Point& a = rising.back();
            const double w = a.weight + b.weight;
            a = {(a.x * a.weight + b.x * b.weight) / w, (a.y * a.weight + b.y * b.weight) / w, w};
        }
    }
    if (rising.size() == 1) {
        const double shift = rising[0].y - rising[0].x;
        for (int i = 0; i < 257; ++i) curve.table[i] = static_cast<float>(i + shift);
        return curve;
    }
    auto slope = [](const Point& a, const Point& b) {
        return b.x - a.x > 1e-6 ? std::clamp((b.y - a.y) / (b.x - a.x), 0.25, 4.0) : 1.0;
    };
    const double low = slope(rising[0], rising[1]);
    const double high = slope(rising[rising.size() - 2], rising.back());
    size_t seg = 0;
    for (int i = 0; i < 257; ++i) {
        const double x = i;
        double y;
        if (x <= rising.front().x) {
            y = rising.front().y + (x - rising.front().x) * low;
        } else if (x >= rising.back().x) {
            y = rising.back().y + (x - rising.back().x) * high;
        } else {
            while (seg + 1 < rising.size() && rising[seg + 1].x < x) ++seg;
            const Point& a = rising[seg];
            const Point& b = rising[seg + 1];
            y = b.x - a.x > 1e-6 ? a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x) : b.y;
        }
        curve.table[i] = static_cast<float>(y);
    }
    return curve;
}

// How far a cell lies outside what the light can have done to it. Clipping
// (of some pixels of a cell, or of one colour of a pixel) only ever keeps a
// cell from following the light, so a cell may lag behind the curve down to
// not moving at all; and since a band's median follows its clipped cells,
// the cells that clip nothing move up to about twice the curve's way.
constexpr float kLightReach = 2.5f;
float UnexplainedByLight(float background, float lit, float now) {
    const float reach = kLightReach * (lit - background);
    const float moved = now - background;
    return std::max({std::min(0.0f, reach) - moved, moved - std::max(0.0f, reach), 0.0f});
}

float MedianAbs(std::span<const float> values, std::span<const uint8_t> use,
                std::vector<float>* scratch) {
    scratch->clear();
    for (size_t i = 0; i < values.size(); ++i)
        if (use.empty() || use[i]) scratch->push_back(std::abs(values[i]));
    if (scratch->empty()) return 0.0f;
    auto mid = scratch->begin() + static_cast<std::ptrdiff_t>(scratch->size() / 2);
    std::nth_element(scratch->begin(), mid, scratch->end());
    return *mid;
}

}  // namespace

CheckResult MotionModel::Check(std::span<const float> cells, const GridGeometry& geometry,
                               std::span<const uint8_t> watched, int level,
                               double elapsed_seconds) {
    CheckResult result;
    const size_t count = cells.size();
    if (background_.size() != count || watched.size() != count || count == 0) {
        background_.assign(cells.begin(), cells.end());
        result.learning = true;
        return result;
    }

    // 1. The light curve, fitted three times, each time without the cells the
    // previous fit could not explain.
    residue_.resize(count);
    Curve curve;
    inliers_.assign(count, 1);
    float spread = 0.0f;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) {
            const float keep = std::max(3.0f * spread, 3.0f);
            for (size_t i = 0; i < count; ++i) inliers_[i] = std::abs(residue_[i]) <= keep;
        }
        curve = FitCurve(background_, cells, inliers_, &bands_);
        for (size_t i = 0; i < count; ++i) residue_[i] = cells[i] - curve(background_[i]);
        spread = 1.4826f * MedianAbs(residue_, {}, &scratch_);
    }

    // 2. Noise and changed cells.
    result.noise = spread;
    const MotionLevel thresholds = LevelThresholds(level);
    // Noise raises the threshold up to three times the level's; beyond that
    // the residue is change, not noise (a new scene would hide itself).
    const float limit = std::max(thresholds.difference,
                                 std::min(4.0f * result.noise, 3.0f * thresholds.difference));
    changed_.assign(count, 0);
    size_t changed_anywhere = 0;
    for (size_t i = 0; i < count; ++i) {
        const float lit = cells[i] - residue_[i];  // the curve at the background
        changed_[i] = UnexplainedByLight(background_[i], lit, cells[i]) > limit;
        changed_anywhere += changed_[i];
    }

    // 4. A new scene.
    if (changed_anywhere * 2 > count) {
        background_.assign(cells.begin(), cells.end());
        result.new_scene = true;
        return result;
    }

    // 3. Coherent changes inside the watched cells.
    const int cols = geometry.columns;
    const int rows = geometry.rows;
    size_t watched_count = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            if (!watched[i]) continue;
            ++watched_count;
            if (!changed_[i]) continue;
            const bool neighbour =
                (c > 0 && changed_[i - 1]) || (c + 1 < cols && changed_[i + 1]) ||
                (r > 0 && changed_[i - cols]) || (r + 1 < rows && changed_[i + cols]);
            result.changed += neighbour;
        }
    }
    const auto share = static_cast<size_t>(std::ceil(watched_count * thresholds.share));
    result.needed = std::min(std::max<size_t>(2, share), std::max<size_t>(1, watched_count));
    result.motion = result.changed >= result.needed;

    // 5. The background follows: first the light, then the picture.
    double light_shift = 0.0;
    for (size_t i = 0; i < count; ++i)
        light_shift += std::abs(curve(background_[i]) - background_[i]);
    // When the light moved (more than one luma step on average), only the
    // picture knows what clipping did to each cell: unchanged cells take it,
    // cells behind an object the curve's guess.
    if (light_shift > static_cast<double>(count))
        for (size_t i = 0; i < count; ++i)
            background_[i] = changed_[i] ? curve(background_[i]) : cells[i];
    const double dt = std::clamp(elapsed_seconds, 0.0, 2.0);
    const auto quick = static_cast<float>(1.0 - std::exp(-dt / 2.0));
    const auto slow = static_cast<float>(1.0 - std::exp(-dt / 5.0));
    for (size_t i = 0; i < count; ++i)
        background_[i] += (changed_[i] ? slow : quick) * (cells[i] - background_[i]);
    return result;
}

}  // namespace lumora::motion
