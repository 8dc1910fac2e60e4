// How the whole-picture search is shared out over calls: the cascade's scale
// pyramid split into bands of face sizes that cost about the same.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace newfaceapi1 {

// The cascade's square window, the step between sizes, the smallest face.
struct Pyramid {
    int window = 20;
    double step = 1.1;
    int smallest = 20;
};

// Face widths from `smallest` to `largest`, both included.
struct Band {
    int smallest = 0, largest = 0;
    friend bool operator==(const Band&, const Band&) = default;
};

struct Level {
    int face = 0;          // face width searched at this level
    int64_t windows = 0;   // windows the cascade tries there
};

// The levels OpenCV's detectMultiScale visits on a width x height picture
// (sizes from the window up, while the scaled picture holds a window), with
// the windows it tries at each: every second position, every one from twice
// the window up.
inline std::vector<Level> pyramid_levels(const Pyramid& p, int width, int height) {
    std::vector<Level> levels;
    for (double factor = 1;; factor *= p.step) {
        const int face = static_cast<int>(std::lround(p.window * factor));
        const int w = static_cast<int>(std::lround(width / factor));
        const int h = static_cast<int>(std::lround(height / factor));
        if (face > width || face > height || w < p.window || h < p.window) break;
        if (face < p.smallest) continue;
        const int stride = factor >= 2 ? 1 : 2;
        levels.push_back({face, int64_t{(w - p.window) / stride + 1} * ((h - p.window) / stride + 1)});
    }
    return levels;
}

inline int64_t search_cost(const Pyramid& p, int width, int height) {
    int64_t cost = 0;
    for (const Level& l : pyramid_levels(p, width, height)) cost += l.windows;
    return cost;
}

// Bands of at most `budget` windows each (a level dearer than that alone is a
// band of its own), largest faces first. Neighbouring bands share a level, so
// a face between two bands gathers its detections in either.
inline std::vector<Band> search_bands(const Pyramid& p, int width, int height, int64_t budget) {
    const std::vector<Level> levels = pyramid_levels(p, width, height);
    std::vector<Band> bands;
    int top = static_cast<int>(levels.size()) - 1;
    while (top >= 0) {
        int low = top;
        int64_t cost = levels[top].windows;
        while (low > 0 && cost + levels[low - 1].windows <= budget) cost += levels[--low].windows;
        bands.push_back({levels[low].face, levels[top].face});
        if (low == 0) break;
        // Shared with the next band when that one can still reach below it.
        const bool share = low < top && levels[low].windows + levels[low - 1].windows <= budget;
        top = share ? low : low - 1;
    }
    return bands;
}

}  // namespace newfaceapi1
