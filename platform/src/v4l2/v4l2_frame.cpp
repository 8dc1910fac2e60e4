/*
 * Copies a captured driver buffer into a sample with the layout its media subtype expects.
 * SampleBytes and TightRowBytes supply the sizes; CopyFrame settles which row stride to believe,
 * checks both buffers against it, and only then copies. YUV pictures stay top-down and lose their
 * row padding, RGB pictures are flipped to bottom-up with blue first, and MJPEG data passes
 * through unchanged.
 */
#include "platform/v4l2/v4l2_frame.h"

#include <algorithm>
#include <cstring>

#include "platform/filters/frame_convert.h"

namespace lumora::v4l2 {
namespace {

using video::InputFormat;

// Both byte orders of an RGB depth map to one input format, because CopyFrame has reordered the
// bytes by the time a sample is complete.
InputFormat InputOf(PixelKind kind) {
    switch (kind) {
        case PixelKind::kYUYV:
            return InputFormat::kYUY2;
        case PixelKind::kMJPEG:
            return InputFormat::kMJPG;
        case PixelKind::kYU12:
            return InputFormat::kI420;
        case PixelKind::kNV12:
            return InputFormat::kNV12;
        case PixelKind::kBGR24:
        case PixelKind::kRGB24:
            return InputFormat::kRGB24;
        case PixelKind::kBGRX32:
        case PixelKind::kXRGB32:
            return InputFormat::kRGB32;
    }
    return InputFormat::kYUY2;
}

size_t BytesPerPixel(PixelKind kind) {
    switch (kind) {
        case PixelKind::kYUYV:
            return 2;
        case PixelKind::kBGR24:
        case PixelKind::kRGB24:
            return 3;
        case PixelKind::kBGRX32:
        case PixelKind::kXRGB32:
            return 4;
        default:
            return 1;  // planar: the luma row
    }
}

// Bytes the driver's buffer must hold with rows `stride` apart.
size_t SourceBytes(PixelKind kind, size_t stride, size_t width, size_t height) {
    const size_t row = TightRowBytes(kind, static_cast<int>(width));
    switch (kind) {
        case PixelKind::kYU12:
            // Chroma planes have half the stride and half the rows.
            return stride * height + 2 * (stride / 2) * (height / 2);
        case PixelKind::kNV12:
            return stride * height + stride * (height / 2);
        default:
            // The last row needs only its pixels, not its padding. YUYV at 640x480 with a stride
            // of 1312 needs 1312 * 479 + 1280 = 629728 bytes. The height must be at least 1.
            return stride * (height - 1) + row;
    }
}

// Copies `rows` rows of `rowBytes` from src (stride `srcStride`) to dst
// (stride `dstStride`), top to bottom or flipped.
void CopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t rowBytes,
              size_t rows, bool flip) {
    for (size_t y = 0; y < rows; ++y) {
        // When flipping, source row 0 goes to the last destination row.
        uint8_t* out = dst + (flip ? rows - 1 - y : y) * dstStride;
        std::memcpy(out, src + y * srcStride, rowBytes);
        // Padding is cleared so that bytes from an earlier use of the sample do not remain in it.
        if (dstStride > rowBytes) std::memset(out + rowBytes, 0, dstStride - rowBytes);
    }
}

}  // namespace

// UsableSize asks the same question during enumeration, so a size that is offered is also one
// CopyFrame accepts.
std::optional<size_t> SampleBytes(PixelKind kind, int width, int height) {
    return video::InputFrameSize(InputOf(kind), width, height);
}

size_t TightRowBytes(PixelKind kind, int width) {
    // A negative width counts as 0; cast directly to size_t it would become huge.
    return static_cast<size_t>(std::max(width, 0)) * BytesPerPixel(kind);
}

// Returns the number of bytes written, or 0 when the frame cannot be used.
size_t CopyFrame(PixelKind kind, int width, int height, uint32_t bytesPerLine,
                 std::span<const uint8_t> src, std::span<uint8_t> dst) {
    const std::optional<size_t> out = SampleBytes(kind, width, height);
    if (!out) return 0;

    if (kind == PixelKind::kMJPEG) {
        // One JPEG picture begins with the start-of-image marker; anything
        // else is a damaged or empty buffer.
        if (src.size() < 2 || src[0] != 0xFF || src[1] != 0xD8) return 0;
        const size_t n = std::min(src.size(), dst.size());
        std::memcpy(dst.data(), src.data(), n);
        return n;
    }
    if (dst.size() < *out) return 0;

    const auto w = static_cast<size_t>(width);
    const auto h = static_cast<size_t>(height);
    const size_t row = TightRowBytes(kind, width);
    // A stride below the row, or implausibly far above it, is not believed;
    // and a buffer that only holds the picture with tight rows is read so
    // (some emulation layers report the stride of another format).
    size_t stride = bytesPerLine;
    // For YUYV 640 wide the row is 1280, so strides from 1280 to 1280 * 4 + 4096 = 9216 are
    // accepted. A reported 0 becomes 1280.
    if (stride < row || stride > row * 4 + 4096) stride = row;
    if (src.size() < SourceBytes(kind, stride, w, h)) stride = row;
    // Still too short even with tight rows: give up, as the copies below do no bounds checks of
    // their own.
    if (src.size() < SourceBytes(kind, stride, w, h)) return 0;

    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    switch (kind) {
        case PixelKind::kYUYV:
            CopyRows(s, stride, d, row, row, h, false);
            break;
        case PixelKind::kYU12: {
            CopyRows(s, stride, d, w, w, h, false);
            // At 640x480 with stride 704, U starts at 704 * 480 = 337920 and V 352 * 240 = 84480
            // bytes later. In the sample they start at 307200 and 384000. These halves must match
            // those in SourceBytes.
            const size_t cs = stride / 2, cw = w / 2, ch = h / 2;
            const uint8_t* u = s + stride * h;
            const uint8_t* v = u + cs * ch;
            CopyRows(u, cs, d + w * h, cw, cw, ch, false);
            CopyRows(v, cs, d + w * h + cw * ch, cw, cw, ch, false);
            break;
        }
        case PixelKind::kNV12:
            CopyRows(s, stride, d, w, w, h, false);
            // The U and V bytes are interleaved, so a chroma row is as wide as a luma row but
            // there are half as many.
            CopyRows(s + stride * h, stride, d + w * h, w, w, h / 2, false);
            break;
        case PixelKind::kBGR24:
            // The bytes are already in the sample's order; only the row order and the padding
            // change.
            CopyRows(s, stride, d, video::Rgb24Stride(width), row, h, true);
            break;
        case PixelKind::kBGRX32:
            CopyRows(s, stride, d, row, row, h, true);
            break;
        case PixelKind::kRGB24: {
            const size_t dstStride = video::Rgb24Stride(width);
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* in = s + y * stride;
                uint8_t* o = d + (h - 1 - y) * dstStride;
                for (size_t x = 0; x < w; ++x, in += 3, o += 3) {
                    o[0] = in[2];
                    o[1] = in[1];
                    o[2] = in[0];
                }
                // The inner loop has moved o past the last pixel, so it points at the row's
                // padding.
                std::memset(o, 0, dstStride - row);
            }
            break;
        }
        case PixelKind::kXRGB32:
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* in = s + y * stride;
                uint8_t* o = d + (h - 1 - y) * row;
                for (size_t x = 0; x < w; ++x, in += 4, o += 4) {
                    // Reverses the four bytes: X R G B in memory becomes B G R X.
                    o[0] = in[3];
                    o[1] = in[2];
                    o[2] = in[1];
                    o[3] = in[0];
                }
            }
            break;
        // Already handled by the early return above.
        case PixelKind::kMJPEG:
            break;
    }
    return *out;
}

}  // namespace lumora::v4l2
