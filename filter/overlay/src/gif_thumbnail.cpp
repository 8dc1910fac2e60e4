/*
 * Turns the first frame of a GIF into a small packed 24-bit picture in the caller's buffer.
 * GetFirstFrame picks the route by file extension alone; for a GIF, MakeGifThumbnail renders one
 * frame at full screen size, paints the masked pixels with the fill colour and passes the result
 * to ResizeCornerAligned. Sizes are checked before the file is opened.
 */
#include "overlay/gif_thumbnail.h"

#include <new>
#include <vector>

#include "overlay/checked_size.h"
#include "overlay/gif_decoder.h"

namespace lumora::overlay {

namespace {

// Thumbnails are small (the frames library asks for 112 x 80); this bounds
// what a caller's width and height may make us address.
constexpr uint64_t kMaxThumbnailPixels = uint64_t{1} << 24;

}  // namespace

// Bilinear scaling in whole numbers that maps the source's corner pixels onto the target's. Both
// target sides must be at least 2, since wx and wy are divisors; MakeGifThumbnail refuses less.
// Rows carry no padding in src or dst.
void ResizeCornerAligned(std::span<const uint8_t> src, int src_width, int src_height,
                         std::span<uint8_t> dst, int dst_width, int dst_height) {
    const int64_t wx = dst_width - 1;
    const int64_t wy = dst_height - 1;
    const int64_t denominator = wx * wy;
    const int64_t half = denominator / 2;
    const size_t src_stride = size_t(src_width) * 3;
    uint8_t* out = dst.data();
    for (int row = 0; row < dst_height; ++row) {
        // From 5 rows to 4, wy is 3 and row 1 gives sy = 4, so y0 = 1 and fy = 1: a third of the
        // way from source row 1 to row 2.
        const int64_t sy = int64_t{row} * (src_height - 1);
        const int64_t y0 = sy / wy;
        const int64_t fy = sy % wy;
        const uint8_t* upper = src.data() + size_t(y0) * src_stride;
        // The last target row falls on the last source row with fy = 0; reusing it keeps the read
        // inside src. The right column works the same way.
        const uint8_t* lower = fy != 0 ? upper + src_stride : upper;
        for (int col = 0; col < dst_width; ++col, out += 3) {
            const int64_t sx = int64_t{col} * (src_width - 1);
            const int64_t x0 = sx / wx;
            const int64_t fx = sx % wx;
            const size_t left = size_t(x0) * 3;
            const size_t right = fx != 0 ? left + 3 : left;
            // The four weights add up to wx * wy, so the division brings v back to 0..255, and
            // half makes it round to nearest.
            const int64_t wq = (wx - fx) * (wy - fy);
            const int64_t wr = fx * (wy - fy);
            const int64_t wp = (wx - fx) * fy;
            const int64_t ws = fx * fy;
            for (int k = 0; k < 3; ++k) {
                const int64_t v = upper[left + k] * wq + upper[right + k] * wr +
                                  lower[left + k] * wp + lower[right + k] * ws;
                out[k] = static_cast<uint8_t>((v + half) / denominator);
            }
        }
    }
}

HRESULT MakeGifThumbnail(const std::string& path, int width, int height, std::span<uint8_t> buffer,
                         uint8_t fill_red, uint8_t fill_green, uint8_t fill_blue) {
    if (width < 2 || height < 2) return E_FAIL;
    auto needed = checked_size({uint64_t(width), uint64_t(height), 3}, kMaxThumbnailPixels * 3);
    if (!needed || buffer.size() < *needed) return E_FAIL;
    try {
        CGifDecoder decoder;
        // Without all_frames, Open only counts the images and Render decodes just the first.
        if (!decoder.Open(path, false)) return E_FAIL;
        const int w = decoder.screen_width();
        const int h = decoder.screen_height();
        std::vector<uint8_t> picture(size_t(w) * h * 3);
        std::vector<uint8_t> mask(size_t(w) * h);
        if (!decoder.Render(picture, mask)) return E_FAIL;
        decoder.Reset();
        for (size_t i = 0; i < mask.size(); ++i) {
            // Filling before scaling lets the edges blend into the fill colour rather than into
            // undrawn black.
            if (mask[i] == 0) continue;
            picture[i * 3] = fill_red;
            picture[i * 3 + 1] = fill_green;
            picture[i * 3 + 2] = fill_blue;
        }
        ResizeCornerAligned(picture, w, h, buffer, width, height);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
}

FirstFrameKind FirstFrameKindOf(std::string_view path) {
    // A dot in a folder name does no harm: "a.gif/b" yields "gif/b", which matches neither
    // extension.
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return FirstFrameKind::kNone;
    const std::string_view ext = path.substr(dot + 1);
    auto equals = [](std::string_view a, std::string_view lower) {
        if (a.size() != lower.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != lower[i]) return false;
        }
        return true;
    };
    if (equals(ext, "gif")) return FirstFrameKind::kGif;
    if (equals(ext, "swf")) return FirstFrameKind::kFlash;
    return FirstFrameKind::kNone;
}

HRESULT GetFirstFrame(const std::string& path, int width, int height, uint8_t* buffer, int fill0,
                      int fill1, int fill2) {
    switch (FirstFrameKindOf(path)) {
        case FirstFrameKind::kGif: {
            // The thumbnail's own result is not passed on: the frames library
            // keeps whatever the buffer held when the file cannot be read.
            auto needed = checked_size(
                {uint64_t(width > 0 ? width : 0), uint64_t(height > 0 ? height : 0), 3},
                kMaxThumbnailPixels * 3);
            // The bare pointer has no length, so the caller must supply width * height * 3 bytes:
            // 26880 for 112 x 80.
            if (buffer && needed)
                MakeGifThumbnail(path, width, height, {buffer, *needed},
                                 static_cast<uint8_t>(fill0), static_cast<uint8_t>(fill1),
                                 static_cast<uint8_t>(fill2));
            return S_OK;
        }
        case FirstFrameKind::kFlash:
            return OVERLAY_S_FLASH;
        case FirstFrameKind::kNone:
            break;
    }
    return E_FAIL;
}

}  // namespace lumora::overlay
