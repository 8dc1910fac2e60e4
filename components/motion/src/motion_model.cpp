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

// Brightness curve new = p0 + p1 u + p2 u^2 over u = (old - 128) / 128.
struct Curve {
    double p0 = 128.0, p1 = 128.0, p2 = 0.0;
    float operator()(float old) const {
        const double u = (old - 128.0) / 128.0;
        return static_cast<float>(std::clamp(p0 + (p1 + p2 * u) * u, 0.0, 255.0));
    }
};

// Clipped cells say nothing about the curve.
bool Fittable(float v) { return v > 2.5f && v < 252.5f; }

// Solves the 3 x 3 system; false when it is (nearly) singular.
bool Solve3(std::array<std::array<double, 4>, 3> m, std::array<double, 3>* x) {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        if (std::abs(m[pivot][col]) < 1e-9) return false;
        std::swap(m[col], m[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
        }
    }
    for (int i = 0; i < 3; ++i) (*x)[i] = m[i][3] / m[i][i];
    return true;
}

// Least-squares curve through the cells marked in `use`. Falls back to a line
// or an offset when the background has too little contrast for more, or when
// the fitted curve would not keep bright brighter than dark.
Curve FitCurve(std::span<const float> background, std::span<const float> cells,
               std::span<const uint8_t> use) {
    double n = 0, su = 0, su2 = 0, su3 = 0, su4 = 0, sy = 0, syu = 0, syu2 = 0;
    double umin = 1e9, umax = -1e9;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!use[i]) continue;
        const double u = (background[i] - 128.0) / 128.0;
        const double y = cells[i];
        const double u2 = u * u;
        n += 1;
        su += u;
        su2 += u2;
        su3 += u2 * u;
        su4 += u2 * u2;
        sy += y;
        syu += y * u;
        syu2 += y * u2;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
    }
    Curve identity;
    if (n < 8) return identity;
    const double mean_u = su / n;
    const double var_u = su2 / n - mean_u * mean_u;
    const double mean_y = sy / n;
    Curve offset;
    offset.p0 = mean_y - 128.0 * mean_u;  // slope 128: new = old + (mean_y - mean_old)
    const double std_old = std::sqrt(std::max(0.0, var_u)) * 128.0;
    if (std_old < 5.0) return offset;

    Curve line;
    line.p1 = (syu / n - mean_u * mean_y) / var_u;
    line.p0 = mean_y - line.p1 * mean_u;
    line.p2 = 0.0;
    if (line.p1 <= 0.0) return offset;
    if (std_old < 20.0) return line;

    std::array<std::array<double, 4>, 3> m = {{
        {n, su, su2, sy},
        {su, su2, su3, syu},
        {su2, su3, su4, syu2},
    }};
    std::array<double, 3> p{};
    if (!Solve3(m, &p)) return line;
    Curve quad{p[0], p[1], p[2]};
    // Rising over the whole range of the background.
    if (quad.p1 + 2.0 * quad.p2 * umin <= 0.0 || quad.p1 + 2.0 * quad.p2 * umax <= 0.0) return line;
    return quad;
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
    std::vector<uint8_t> use(count);
    for (size_t i = 0; i < count; ++i) use[i] = Fittable(background_[i]) && Fittable(cells[i]);
    residue_.resize(count);
    Curve curve;
    std::vector<uint8_t> inliers = use;
    for (int pass = 0; pass < 3; ++pass) {
        curve = FitCurve(background_, cells, inliers);
        for (size_t i = 0; i < count; ++i) residue_[i] = cells[i] - curve(background_[i]);
        const float spread = 1.4826f * MedianAbs(residue_, use, &scratch_);
        const float keep = std::max(3.0f * spread, 3.0f);
        for (size_t i = 0; i < count; ++i) inliers[i] = use[i] && std::abs(residue_[i]) <= keep;
    }

    // 2. Noise and changed cells.
    result.noise = 1.4826f * MedianAbs(residue_, {}, &scratch_);
    const MotionLevel thresholds = LevelThresholds(level);
    const float limit = std::max(thresholds.difference, 4.0f * result.noise);
    changed_.assign(count, 0);
    size_t changed_anywhere = 0;
    for (size_t i = 0; i < count; ++i) {
        changed_[i] = std::abs(residue_[i]) > limit;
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
            const bool neighbour = (c > 0 && changed_[i - 1]) || (c + 1 < cols && changed_[i + 1]) ||
                                   (r > 0 && changed_[i - cols]) ||
                                   (r + 1 < rows && changed_[i + cols]);
            result.changed += neighbour;
        }
    }
    const auto share = static_cast<size_t>(std::ceil(watched_count * thresholds.share));
    result.needed = std::min(std::max<size_t>(2, share), std::max<size_t>(1, watched_count));
    result.motion = result.changed >= result.needed;

    // 5. The background follows: first the light, then the picture.
    double light_shift = 0.0;
    for (size_t i = 0; i < count; ++i) light_shift += std::abs(curve(background_[i]) - background_[i]);
    if (light_shift > static_cast<double>(count))  // more than one luma step on average
        for (size_t i = 0; i < count; ++i) background_[i] = curve(background_[i]);
    const double dt = std::clamp(elapsed_seconds, 0.0, 2.0);
    const auto quick = static_cast<float>(1.0 - std::exp(-dt / 2.0));
    const auto slow = static_cast<float>(1.0 - std::exp(-dt / 10.0));
    for (size_t i = 0; i < count; ++i)
        background_[i] += (changed_[i] ? slow : quick) * (cells[i] - background_[i]);
    return result;
}

}  // namespace lumora::motion
