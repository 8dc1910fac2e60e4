// Copying one V4L2 capture buffer into the layout the graph's samples carry.
//
// A driver's rows may be padded (bytesperline larger than the picture
// needs), and its RGB formats are top-down and in several byte orders. The
// samples are what the stock decompressor takes: YUY2 rows of width*2
// bytes, tight I420 and NV12 planes, RGB24 and RGB32 bottom-up with DIB row
// padding, and MJPG as the bytes of one JPEG picture.
//
// Nothing here trusts the device: a stride that cannot be right is replaced
// by the tight one, a buffer shorter than the picture is dropped (0), a
// JPEG picture longer than the sample is cut. The kernel knows nothing of
// pins or samples; it is not thread-safe only in the sense that its spans
// must not change while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumora::v4l2 {

enum class PixelKind {
    kYUYV,    // packed Y0 U Y1 V            -> YUY2
    kMJPEG,   // one JPEG picture            -> MJPG
    kYU12,    // planar Y, U, V 4:2:0        -> I420
    kNV12,    // planar Y, interleaved U V   -> NV12
    kBGR24,   // B G R, top-down             -> RGB24, bottom-up
    kRGB24,   // R G B, top-down             -> RGB24, bottom-up, R and B swapped
    kBGRX32,  // B G R X, top-down           -> RGB32, bottom-up
    kXRGB32,  // X R G B, top-down           -> RGB32, bottom-up, reordered
};

// Bytes of one sample of a width x height picture in the graph's layout
// (for MJPEG the room a sample offers for one picture); nullopt for a size
// the kind cannot carry (0, odd widths or heights where chroma is
// subsampled, beyond kMaxFrameDimension of the converter).
std::optional<size_t> SampleBytes(PixelKind kind, int width, int height);

// The smallest bytesperline a driver may report for the kind and width (the
// luma row for planar formats).
size_t TightRowBytes(PixelKind kind, int width);

// Copies the picture in `src` (rows `bytesPerLine` apart as the driver says)
// into `dst` in the graph's layout. Returns the bytes written; 0 when the
// frame must be dropped (too short, `dst` too small for an uncompressed
// picture, no JPEG start marker, a size the kind cannot carry).
size_t CopyFrame(PixelKind kind, int width, int height, uint32_t bytesPerLine,
                 std::span<const uint8_t> src, std::span<uint8_t> dst);

}  // namespace lumora::v4l2
