// The frame period of a media type (AvgTimePerFrame, 100 ns units) as the
// outputs state it: seconds per frame as a reduced fraction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace lumora::videosend {

struct FramePeriod {
    uint32_t num = 1;   // seconds
    uint32_t den = 30;  // frames
};

// 1/30 when unknown (0 or less); at most 100 s a frame.
inline FramePeriod FramePeriodOf(int64_t hundred_ns) {
    if (hundred_ns <= 0) return {};
    hundred_ns = std::min<int64_t>(hundred_ns, 1'000'000'000);
    const int64_t g = std::gcd(hundred_ns, int64_t{10'000'000});
    return {static_cast<uint32_t>(hundred_ns / g), static_cast<uint32_t>(10'000'000 / g)};
}

}  // namespace lumora::videosend
