// The still-bitmap frame file: a Windows bitmap of 1, 4, 8, 16, 24 or 32 bits
// per pixel, uncompressed, run-length encoded (RLE8, RLE4) or with bit fields
// (16 and 32 bits), rows bottom-up or top-down.
//
// Refused: not "BM", a header shorter than 40 bytes, another compression or bit
// count, a width or height of 0, a negative width, top-down run lengths, and
// more than kMaxStillPixels pixels or kMaxFileBuffer bytes of pixels. A pixel
// array shorter than its rows need is accepted; the missing part stays zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora::overlay {

inline constexpr uint64_t kMaxStillPixels = uint64_t{1} << 24;

struct StillBitmap {
    int width = 0;
    int height = 0;
    int bit_count = 0;  // of the picture: 24, 32 or (kept as stored) more
    // `height` rows of BitmapStride(width, bit_count) bytes, bottom row first:
    // 24- and 32-bit files without bit fields as stored, every other kind
    // converted to 24-bit pixels (32-bit bit fields to 32-bit ones).
    std::vector<uint8_t> pixels;
};

// Bytes of one stored row: ((width x bit count + 31) / 32) x 4.
constexpr size_t BitmapStride(int width, int bit_count) {
    if (width <= 0 || bit_count <= 0) return 0;
    return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bit_count) + 31) / 32) * 4;
}

// Reads a bitmap file (UTF-8 path); nullopt when it is refused or unreadable.
std::optional<StillBitmap> LoadStillBitmap(const std::string& path);
// The same from bytes in memory.
std::optional<StillBitmap> ParseStillBitmap(std::span<const uint8_t> data);

}  // namespace lumora::overlay
