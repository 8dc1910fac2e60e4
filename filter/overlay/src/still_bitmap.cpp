#include "overlay/still_bitmap.h"

#include <algorithm>
#include <new>

#include "byte_source.h"
#include "overlay/checked_size.h"

namespace lumora::overlay {

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::optional<StillBitmap> ReadStillBitmap(detail::ByteSource& source) {
    uint8_t file_header[14];
    if (!source.ReadExact(file_header) || Le16(file_header) != 0x4D42) return std::nullopt;
    const uint32_t off_bits = Le32(file_header + 10);

    // Only the first 40 bytes of the info header are read, so larger headers
    // are accepted; their extra fields are skipped by bfOffBits.
    uint8_t info[40];
    if (!source.ReadExact(info)) return std::nullopt;
    const int32_t width = static_cast<int32_t>(Le32(info + 4));
    const int32_t height = static_cast<int32_t>(Le32(info + 8));
    const int bit_count = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    const uint32_t size_image = Le32(info + 20);
    if (compression != 0 || bit_count <= 23) return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    if (!checked_size({uint64_t(width), uint64_t(height)}, kMaxStillPixels)) return std::nullopt;

    // The compositor reads every row, so the buffer always holds all of them,
    // whatever biSizeImage claims; a short or cut pixel array leaves zeros.
    const size_t stride = BitmapStride(width, bit_count);
    auto bytes = checked_size({stride, uint64_t(height)});
    if (!bytes) return std::nullopt;
    const size_t to_read = size_image == 0 ? *bytes : std::min<size_t>(size_image, *bytes);

    StillBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bit_count = bit_count;
    bitmap.pixels.assign(*bytes, 0);
    if (off_bits != 0 && !source.Seek(off_bits)) return std::nullopt;
    source.Read({bitmap.pixels.data(), to_read});  // a short read is accepted
    return bitmap;
}

}  // namespace

std::optional<StillBitmap> LoadStillBitmap(const std::string& path) {
    try {
        auto source = detail::OpenFileSource(path);
        if (!source) return std::nullopt;
        return ReadStillBitmap(*source);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<StillBitmap> ParseStillBitmap(std::span<const uint8_t> data) {
    try {
        auto source = detail::MakeMemorySource(data);
        return ReadStillBitmap(*source);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace lumora::overlay
