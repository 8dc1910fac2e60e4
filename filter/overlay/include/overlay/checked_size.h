// Sizes that come from file data are never trusted: every allocation sized
// from a file goes through checked_size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace lumora::overlay {

// The largest single buffer a frame file may make us allocate.
inline constexpr uint64_t kMaxFileBuffer = uint64_t{256} << 20;

// The product of `factors`, or nullopt when it overflows or exceeds `limit`.
// Negative values cannot reach here unnoticed: callers pass unsigned
// quantities they have already range-checked.
inline std::optional<size_t> checked_size(std::initializer_list<uint64_t> factors,
                                          uint64_t limit = kMaxFileBuffer) {
    uint64_t product = 1;
    for (uint64_t f : factors) {
        if (__builtin_mul_overflow(product, f, &product)) return std::nullopt;
    }
    if (product > limit || product > SIZE_MAX) return std::nullopt;
    return static_cast<size_t>(product);
}

}  // namespace lumora::overlay
