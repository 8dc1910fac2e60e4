#pragma once
// Test pictures: padded 24-bit frames filled with noise or built pixel by pixel.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "effects/random.h"
#include "effects/raster.h"

namespace fixtures {

using Picture = std::vector<uint8_t>;

inline Picture Noise(int w, int h, uint32_t seed) {
    Picture p(lumora::effects::PictureBytes(w, h));
    std::mt19937 gen(seed);
    for (auto& b : p) b = static_cast<uint8_t>(gen());
    return p;
}

inline Picture Uniform(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    Picture p(lumora::effects::PictureBytes(w, h));
    const int s = lumora::effects::Stride(w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[y * s + 3 * x];
            px[0] = b;
            px[1] = g;
            px[2] = r;
        }
    return p;
}

// Pixel (memory row, column) as (b, g, r).
struct Pixel {
    int b, g, r;
    bool operator==(const Pixel&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << p.b << ", " << p.g << ", " << p.r << ")";
}

inline Pixel At(const Picture& p, int w, int row, int col) {
    const uint8_t* px = &p[row * lumora::effects::Stride(w) + 3 * col];
    return {px[0], px[1], px[2]};
}

inline void Set(Picture& p, int w, int row, int col, Pixel v) {
    uint8_t* px = &p[row * lumora::effects::Stride(w) + 3 * col];
    px[0] = static_cast<uint8_t>(v.b);
    px[1] = static_cast<uint8_t>(v.g);
    px[2] = static_cast<uint8_t>(v.r);
}

// First byte where a and b differ, or -1.
inline long FirstDifference(const Picture& a, const Picture& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// Odd and even sizes, widths that are not multiples of 4, tiny ones.
inline const std::vector<std::pair<int, int>>& SmallSizes() {
    static const std::vector<std::pair<int, int>> sizes = {
        {1, 1},   {2, 1},    {1, 2},     {2, 2},    {3, 3},     {4, 4},     {5, 4},    {4, 5},
        {5, 7},   {7, 5},    {10, 10},   {11, 11},  {12, 13},   {13, 17},   {17, 6},   {33, 31},
        {65, 47}, {101, 99}, {161, 121}, {162, 81}, {319, 239}, {320, 240}, {321, 241}};
    return sizes;
}

inline const std::vector<std::pair<int, int>>& LargeSizes() {
    static const std::vector<std::pair<int, int>> sizes = {{640, 480}, {1280, 720}};
    return sizes;
}

}  // namespace fixtures

namespace fixtures {

// Every pixel different: blue and green carry the column and row, red their high bits.
inline Picture Coordinates(int w, int h) {
    Picture p(lumora::effects::PictureBytes(w, h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            Set(p, w, r, c, {c & 0xFF, r & 0xFF, (c >> 8) | ((r >> 8) << 4)});
    return p;
}

inline bool IsBlack(const Picture& p, int w, int row, int col) {
    return At(p, w, row, col) == Pixel{0, 0, 0};
}

// A generator whose next draw is `value` (0 ... 32767).
inline lumora::effects::Random NextDrawIs(int value) {
    using lumora::effects::Random;
    // Invert one step: state = (next - 12345) * a^-1, a^-1 by Newton's iteration mod 2^32.
    uint32_t inv = Random::kMultiplier;
    for (int i = 0; i < 5; ++i) inv *= 2 - Random::kMultiplier * inv;
    const uint32_t next = static_cast<uint32_t>(value) << 16;
    return Random((next - Random::kIncrement) * inv);
}

}  // namespace fixtures
