#include "overlay/still_bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "byte_source.h"
#include "overlay/checked_size.h"

namespace lumora::overlay {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One colour channel under a bit mask, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    explicit Channel(uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = __builtin_ctz(m);
        max = m >> shift;
    }
    uint8_t Of(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Header {
    int width = 0;
    int height = 0;  // rows, always positive
    bool top_down = false;
    int bit_count = 0;  // of the file
    uint32_t compression = 0;
    uint32_t size_image = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha (bit fields)
    bool has_alpha_mask = false;
    std::vector<std::array<uint8_t, 3>> palette;  // blue, green, red
};

bool Accepted(const Header& h) {
    switch (h.compression) {
        case kRgb:
            return h.bit_count == 1 || h.bit_count == 4 || h.bit_count == 8 || h.bit_count == 16 ||
                   h.bit_count >= 24;
        case kRle8:
            return h.bit_count == 8 && !h.top_down;
        case kRle4:
            return h.bit_count == 4 && !h.top_down;
        case kBitFields:
            return h.bit_count == 16 || h.bit_count == 32;
        default:
            return false;
    }
}

// Reads the whole pixel data of a compressed file: up to biSizeImage bytes, or
// to the end of the file when that is 0, never more than the buffer limit.
std::vector<uint8_t> ReadRest(detail::ByteSource& source, uint32_t size_image) {
    const size_t limit =
        size_image != 0 ? std::min<size_t>(size_image, kMaxFileBuffer) : kMaxFileBuffer;
    std::vector<uint8_t> data;
    constexpr size_t kChunk = 64 << 10;
    while (data.size() < limit) {
        const size_t old = data.size();
        const size_t want = std::min(kChunk, limit - old);
        data.resize(old + want);
        const size_t got = source.Read({data.data() + old, want});
        data.resize(old + got);
        if (got < want) break;
    }
    return data;
}

// Run-length data (bottom-up rows) into 24-bit rows. Every write is checked
// against the picture: runs past the row end, deltas past the picture and data
// that end early only leave pixels black.
void DecodeRle(const Header& h, std::span<const uint8_t> data, std::vector<uint8_t>& out,
               size_t stride) {
    const bool four = h.compression == kRle4;
    int64_t x = 0, y = 0;
    auto put = [&](uint8_t index) {
        if (x < h.width && y < h.height && index < h.palette.size()) {
            std::memcpy(out.data() + size_t(y) * stride + size_t(x) * 3, h.palette[index].data(),
                        3);
        }
        ++x;
    };
    size_t i = 0;
    while (i + 1 < data.size() && y < h.height) {
        const uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count != 0) {
            for (int k = 0; k < count && x < h.width; ++k)
                put(four ? uint8_t(k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (i + 1 >= data.size()) break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {  // absolute run of `value` pixels, padded to a 16-bit word
            const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t{1};
            for (int k = 0; k < value && i + size_t(four ? k / 2 : k) < data.size(); ++k) {
                const uint8_t b = data[i + size_t(four ? k / 2 : k)];
                put(four ? uint8_t(k % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
            i += padded;
        }
    }
}

// Uncompressed rows of below 24 bits, or of bit fields, into 24- or 32-bit
// bottom-up rows of `out`.
void Convert(const Header& h, std::span<const uint8_t> src, size_t src_stride,
             std::vector<uint8_t>& out, size_t stride, int out_bits) {
    const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    const size_t step = size_t(out_bits / 8);
    // Without an alpha mask the fourth byte is the alpha, as in the 32-bit
    // files of no bit fields, unless a colour mask takes it.
    const bool fourth_byte_free = ((h.masks[0] | h.masks[1] | h.masks[2]) >> 24) == 0;
    for (int r = 0; r < h.height; ++r) {
        const size_t begin = size_t(r) * src_stride;
        if (begin >= src.size()) break;  // rows the file does not hold stay zero
        const uint8_t* row = src.data() + begin;
        const size_t available = std::min(src_stride, src.size() - begin);
        const int dst_row = h.top_down ? h.height - 1 - r : r;
        uint8_t* dst = out.data() + size_t(dst_row) * stride;
        for (int c = 0; c < h.width; ++c, dst += step) {
            const size_t bit = size_t(c) * size_t(h.bit_count);
            if ((bit + size_t(h.bit_count) + 7) / 8 > available) break;
            if (h.bit_count <= 8) {
                const int shift = 8 - h.bit_count - int(bit % 8);
                const uint8_t index = (row[bit / 8] >> shift) & ((1 << h.bit_count) - 1);
                if (index < h.palette.size()) std::memcpy(dst, h.palette[index].data(), 3);
                continue;
            }
            const uint8_t* p = row + bit / 8;
            const uint32_t v = h.bit_count == 16 ? Le16(p) : Le32(p);
            dst[0] = blue.Of(v);
            dst[1] = green.Of(v);
            dst[2] = red.Of(v);
            if (out_bits == 32)
                dst[3] = h.has_alpha_mask ? alpha.Of(v) : fourth_byte_free ? p[3] : 0;
        }
    }
}

std::optional<StillBitmap> ReadStillBitmap(detail::ByteSource& source) {
    uint8_t file_header[14];
    if (!source.ReadExact(file_header) || Le16(file_header) != 0x4D42) return std::nullopt;
    const uint32_t off_bits = Le32(file_header + 10);

    // Larger headers are accepted; what this loader needs of them is their
    // colour masks, and their other fields are skipped.
    uint8_t info[56] = {};
    if (!source.ReadExact({info, 40})) return std::nullopt;
    const uint32_t header_size = std::max<uint32_t>(Le32(info), 40);
    Header h;
    const int32_t width = static_cast<int32_t>(Le32(info + 4));
    const int64_t height = static_cast<int32_t>(Le32(info + 8));
    h.bit_count = Le16(info + 14);
    h.compression = Le32(info + 16);
    h.size_image = Le32(info + 20);
    const uint32_t colours_used = Le32(info + 32);
    h.top_down = height < 0;
    if (!Accepted(h) || width <= 0 || height == 0) return std::nullopt;
    h.width = width;
    if (!checked_size({uint64_t(width), uint64_t(h.top_down ? -height : height)}, kMaxStillPixels))
        return std::nullopt;
    h.height = static_cast<int>(h.top_down ? -height : height);

    // Bit fields stand in the header from 52 bytes on, else right after it.
    uint64_t after_header = 14 + uint64_t{header_size};
    if (h.compression == kBitFields) {
        const size_t in_header = std::min<uint32_t>(header_size, 56) - 40;
        if (!source.ReadExact({info + 40, in_header})) return std::nullopt;
        if (in_header < 12) {
            if (!source.Seek(after_header) || !source.ReadExact({info + 40, 12}))
                return std::nullopt;
            after_header += 12;
        }
        for (int k = 0; k < 4; ++k) h.masks[size_t(k)] = Le32(info + 40 + 4 * k);
        h.has_alpha_mask = in_header >= 16 && h.masks[3] != 0;
    } else if (h.bit_count == 16) {
        h.masks = {0x7C00, 0x03E0, 0x001F, 0};  // 5-5-5
    } else if (h.bit_count == 32) {
        h.masks = {0xFF0000, 0xFF00, 0xFF, 0};
    }
    if (h.bit_count <= 8) {
        const uint32_t most = 1u << h.bit_count;
        const uint32_t entries = colours_used == 0 ? most : std::min(colours_used, most);
        if (!source.Seek(after_header)) return std::nullopt;
        for (uint32_t k = 0; k < entries; ++k) {
            uint8_t quad[4];
            if (!source.ReadExact(quad)) break;  // a cut table: the rest is not drawn
            h.palette.push_back({quad[0], quad[1], quad[2]});
        }
        after_header += uint64_t{entries} * 4;
    }

    // The compositor reads every row, so the buffer always holds all of them,
    // whatever the file holds; what it does not hold stays zero.
    const int out_bits = h.bit_count == 32 ? 32 : 24;
    const bool as_stored = h.compression == kRgb && h.bit_count >= 24;
    StillBitmap bitmap;
    bitmap.width = h.width;
    bitmap.height = h.height;
    bitmap.bit_count = as_stored ? h.bit_count : out_bits;
    const size_t stride = BitmapStride(h.width, bitmap.bit_count);
    auto bytes = checked_size({stride, uint64_t(h.height)});
    if (!bytes) return std::nullopt;
    bitmap.pixels.assign(*bytes, 0);

    // A zero offset: the pixels follow the 54 header bytes for the kinds read
    // as stored, and the masks and colour table for the others.
    const uint64_t start = off_bits != 0 ? off_bits : as_stored ? 54 : after_header;
    if (!source.Seek(start)) return std::nullopt;
    if (h.compression == kRle8 || h.compression == kRle4) {
        DecodeRle(h, ReadRest(source, h.size_image), bitmap.pixels, stride);
        return bitmap;
    }
    const size_t src_stride = BitmapStride(h.width, h.bit_count);
    auto src_bytes = checked_size({src_stride, uint64_t(h.height)});
    if (!src_bytes) return std::nullopt;
    const size_t to_read =
        h.size_image == 0 ? *src_bytes : std::min<size_t>(h.size_image, *src_bytes);
    if (as_stored) {
        source.Read({bitmap.pixels.data(), to_read});  // a short read is accepted
        if (h.top_down) {
            for (int r = 0; r < h.height / 2; ++r)
                std::swap_ranges(
                    bitmap.pixels.begin() + ptrdiff_t(size_t(r) * stride),
                    bitmap.pixels.begin() + ptrdiff_t(size_t(r + 1) * stride),
                    bitmap.pixels.begin() + ptrdiff_t(size_t(h.height - 1 - r) * stride));
        }
        return bitmap;
    }
    std::vector<uint8_t> src(to_read);
    src.resize(source.Read(src));
    Convert(h, src, src_stride, bitmap.pixels, stride, out_bits);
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
