// Conversion of every camera format to the frame the rest of the system
// works on: 24-bit BGR, rows bottom-up, each row padded to 4 bytes.
//
// The kernel knows nothing of pins or samples; the AVI Decompressor, the
// tests and the benchmarks call it directly. One converter serves one
// stream: it is not thread-safe, but distinct converters may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace lumora::video {

// Layouts a source can hand over. YUV and JPEG pictures are top-down by
// nature; for RGB the orientation is part of the format (a negative
// biHeight in the bitmap header means top-down).
enum class InputFormat {
    kYUY2,          // packed Y0 U Y1 V, rows of width*2 bytes; even width
    kMJPG,          // one JPEG picture per frame (baseline or progressive)
    kI420,          // planar Y, then U, then V at half width and height; even sizes
    kNV12,          // planar Y, then interleaved U V at half size; even sizes
    kRGB32,         // B G R X, bottom-up, rows of width*4 bytes
    kRGB32TopDown,  // as kRGB32, top-down
    kRGB24TopDown,  // B G R, top-down, rows padded to 4 bytes
    kRGB24,         // B G R, bottom-up: already the output layout (copied)
};

const char* InputFormatName(InputFormat format);

// Largest width or height accepted; keeps every size computation far from overflow.
inline constexpr int kMaxFrameDimension = 16384;

// Bytes in one row of a 24-bit frame: ((width * 24 + 31) / 32) * 4.
constexpr size_t Rgb24Stride(int width) {
    return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}
constexpr size_t Rgb24FrameSize(int width, int height) {
    return Rgb24Stride(width) * static_cast<size_t>(height);
}

// Whether `format` can carry a width x height picture (sizes within limits,
// even where chroma is subsampled).
bool IsValidInput(InputFormat format, int width, int height);

// Bytes of one uncompressed input frame; nullopt for an invalid size. For
// MJPG the frame size varies: this is an upper bound a buffer should offer.
std::optional<size_t> InputFrameSize(InputFormat format, int width, int height);

enum class ConvertResult {
    kOk,
    kNotConfigured,
    kShortInput,    // fewer bytes than the format needs: frame dropped
    kShortOutput,   // the destination cannot hold the frame
    kCorrupt,       // the compressed data does not decode: frame dropped
    kSizeMismatch,  // a JPEG picture of another size than configured: dropped
};
const char* ConvertResultName(ConvertResult result);

class FrameConverter {
  public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Prepares for frames of `format` at width x height. False when the size
    // is not valid for the format or a decoder cannot be set up.
    bool Configure(InputFormat format, int width, int height);

    // Converts one frame into `out` (at least Rgb24FrameSize bytes). Reads
    // nothing outside `in`; a frame that is short or corrupt leaves `out` in
    // an unspecified state and reports why, so the caller can drop it.
    ConvertResult Convert(std::span<const uint8_t> in, std::span<uint8_t> out);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t output_size() const { return Rgb24FrameSize(width_, height_); }

  private:
    struct Codecs;
    ConvertResult ConvertJpeg(std::span<const uint8_t> in, std::span<uint8_t> out);
    ConvertResult ConvertScaled(std::span<const uint8_t> in, std::span<uint8_t> out);
    ConvertResult JpegFailed();

    std::optional<InputFormat> format_;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<Codecs> codecs_;
};

}  // namespace lumora::video
