// CGifDecoder: reads a GIF87a or GIF89a file and renders its frames, one
// after the other and endlessly, into a red-green-blue canvas of the logical
// screen size plus a per-pixel transparency mask.
//
// Two modes: all frames (every image decoded at Open, the file closed again;
// the animated overlay) and streaming (the file stays open and each image is
// decoded when it is asked for; the first-frame thumbnail).
//
// Files come from users. Limits, each refusing the file at Open:
//   - a logical screen or an image of more than kMaxScreenPixels pixels, or a
//     logical screen of width or height 0;
//   - in all-frames mode, more than kMaxFrames images or more than
//     kMaxTotalPixels decoded pixels over all images;
//   - an LZW minimum code size above 11 (the 4096-entry table cannot hold it).
// Image rectangles reaching beyond the logical screen are clipped; colour
// indices beyond the colour table in use (or with no table at all) are not
// drawn.
//
// Not thread-safe; the owner serialises calls (the filter lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::overlay {

namespace detail {
class ByteSource;
}

// One image of the file with the graphic control that preceded it.
struct GifFrame {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t local_table_flag = 0;
    uint8_t interlaced = 0;
    uint8_t sorted = 0;                             // read, not used
    int local_table_size = 0;                       // 2^(n+1), also without a local table
    std::unique_ptr<uint8_t[]> local_colour_table;  // local_table_size x 3 bytes, or null
    std::unique_ptr<uint8_t[]> indices;             // width x height, stored row order, or null
    uint8_t has_control = 0;
    int disposal = 0;
    uint8_t user_input = 0;  // read, not used
    uint8_t transparent = 0;
    uint16_t delay = 0;  // hundredths of a second
    int transparent_index = 0;
};

class CGifDecoder {
  public:
    static constexpr uint64_t kMaxScreenPixels = uint64_t{1} << 24;  // 4096 x 4096
    static constexpr uint64_t kMaxTotalPixels = uint64_t{1} << 28;
    static constexpr size_t kMaxFrames = 65535;

    CGifDecoder();
    ~CGifDecoder();
    CGifDecoder(const CGifDecoder&) = delete;
    CGifDecoder& operator=(const CGifDecoder&) = delete;

    // Loads a file (UTF-8 path). False when a file is already loaded (Reset
    // first), when it cannot be read, or when it is not an acceptable GIF; the
    // decoder is then empty.
    bool Open(const std::string& path, bool all_frames);
    // The same from bytes in memory (copied).
    bool OpenMemory(std::span<const uint8_t> data, bool all_frames);

    // The next image, endlessly: after the last one the first comes again.
    // Null when nothing is loaded or, in streaming mode, when the next image
    // cannot be read. Valid until the next call of NextFrame, Render or Reset.
    const GifFrame* NextFrame();

    // Renders the next image into `picture` (screen width x height x 3 bytes,
    // red-green-blue, rows top-down) and `mask` (one byte per pixel, nonzero =
    // transparent). Returns the image's delay in milliseconds, or nullopt when
    // there is no frame or a buffer is smaller than the screen (nothing is
    // written then).
    std::optional<uint32_t> Render(std::span<uint8_t> picture, std::span<uint8_t> mask);

    // Releases everything; the decoder is empty afterwards.
    void Reset();

    bool loaded() const { return loaded_; }
    bool all_frames() const { return all_frames_; }
    std::string_view version() const { return {version_.data(), 3}; }
    uint16_t screen_width() const { return screen_width_; }
    uint16_t screen_height() const { return screen_height_; }
    size_t frame_count() const { return frame_count_; }
    bool global_table_flag() const { return global_table_flag_; }
    int global_table_size() const { return global_table_size_; }
    // Canvas: the result of the previous Render, the base of the next one.
    std::span<const uint8_t> canvas() const { return canvas_; }

  private:
    enum class Next { kImage, kTrailer, kEnd, kBad };
    struct PendingControl {
        bool present = false;
        int disposal = 0;
        uint8_t user_input = 0;
        uint8_t transparent = 0;
        uint16_t delay = 0;
        int transparent_index = 0;
    };

    bool OpenSource(std::unique_ptr<detail::ByteSource> source, bool all_frames);
    bool ReadHeader();
    bool CountImages(bool all_frames);
    bool DecodeAllFrames();
    Next SkipToImage(bool record_control);
    bool ReadImageDescriptor(GifFrame& frame, bool keep_table);
    bool SkipImageData();
    bool DecodeImage(GifFrame& frame);
    void AttachPending(GifFrame& frame);
    void DrawImage(const GifFrame& frame, uint8_t* picture, uint8_t* mask, bool transparency) const;
    void Release();

    std::unique_ptr<detail::ByteSource> source_;  // streaming mode only, once loaded
    bool loaded_ = false;
    bool all_frames_ = false;
    bool stream_broken_ = false;
    std::array<char, 4> version_{};
    uint16_t screen_width_ = 0;
    uint16_t screen_height_ = 0;
    bool global_table_flag_ = false;
    int colour_resolution_ = 0;  // read, not used
    bool sort_flag_ = false;     // read, not used
    int global_table_size_ = 0;
    uint8_t background_index_ = 0;  // read, not used
    uint8_t aspect_ratio_ = 0;      // read, not used
    std::array<uint8_t, 256 * 3> global_colour_table_{};
    uint64_t restart_position_ = 0;
    size_t frame_count_ = 0;
    std::vector<GifFrame> frames_;
    size_t next_index_ = 0;
    GifFrame current_;
    std::vector<uint8_t> canvas_;
    PendingControl pending_;
};

}  // namespace lumora::overlay
