#include "overlay/gif_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "byte_source.h"
#include "overlay/checked_size.h"

namespace lumora::overlay {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;
constexpr int kMaxMinCodeSize = 11;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool IsKnownLabel(uint8_t label) {
    return label == kGraphicControlLabel || label == kPlainTextLabel || label == kCommentLabel ||
           label == kApplicationLabel;
}

// Display row of stored row r of an interlaced image of `height` rows: the
// passes hold rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
int InterlacedRow(int r, int height) {
    const int pass1 = (height + 7) / 8;
    if (r < pass1) return r * 8;
    r -= pass1;
    const int pass2 = (height + 3) / 8;
    if (r < pass2) return 4 + r * 8;
    r -= pass2;
    const int pass3 = (height + 1) / 4;
    if (r < pass3) return 2 + r * 4;
    r -= pass3;
    return 1 + r * 2;
}

// LZW codes packed least significant bit first into data sub-blocks.
class CodeReader {
  public:
    static constexpr int kExhausted = -1;  // the data ended cleanly
    static constexpr int kFailed = -2;     // the file ended inside the data

    explicit CodeReader(detail::ByteSource& source) : source_(source) {}

    int Next(int width) {
        while (bits_ < width) {
            if (pos_ < len_) {
                acc_ |= static_cast<uint32_t>(block_[pos_++]) << bits_;
                bits_ += 8;
                continue;
            }
            if (ended_) return kExhausted;
            auto size = source_.ReadByte();
            if (!size) return kFailed;
            if (*size == 0) {
                ended_ = true;
                continue;
            }
            if (!source_.ReadExact({block_, *size})) return kFailed;
            pos_ = 0;
            len_ = *size;
        }
        const int code = static_cast<int>(acc_ & ((1u << width) - 1));
        acc_ >>= width;
        bits_ -= width;
        return code;
    }

    // Consumes the sub-blocks after the end code up to the terminator.
    bool Finish() {
        while (!ended_) {
            auto size = source_.ReadByte();
            if (!size) return false;
            if (*size == 0) break;
            if (!source_.Skip(*size)) return false;
        }
        ended_ = true;
        return true;
    }

  private:
    detail::ByteSource& source_;
    uint8_t block_[255];
    size_t pos_ = 0;
    size_t len_ = 0;
    bool ended_ = false;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// Decodes LZW data into `out`. The string table keeps every entry as a place
// in `out` where that very string was written before (the previous output
// followed by the first byte of the next), so output is a forward copy and
// needs no stack. Returns the number of indices written, or nullopt on an
// error.
std::optional<size_t> DecodeLzw(detail::ByteSource& source, int min_code_size,
                                std::span<uint8_t> out) {
    struct Entry {
        uint32_t offset;
        uint32_t length;
    };
    Entry table[kTableSize];  // only entries below `next` are ever read

    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    int width = min_code_size + 1;
    int next = clear + 2;
    const size_t capacity = out.size();
    uint8_t* const dst = out.data();
    size_t pos = 0;
    bool first = true;
    size_t prev_offset = 0;
    size_t prev_length = 0;

    CodeReader reader(source);
    for (;;) {
        const int code = reader.Next(width);
        if (code == CodeReader::kFailed) return std::nullopt;
        if (code == CodeReader::kExhausted) break;
        if (code == clear) {
            // Entries from the clear code upward are empty again: everything at
            // or above `next` counts as undefined.
            width = min_code_size + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        // The end code ends the data wherever it stands, also right after a
        // clear code: the format allows it there, and what was decoded is kept.
        if (code == end) break;

        size_t length;
        if (code < clear) {
            // One-byte strings; with a minimum code size above 8 a value that
            // does not fit an index byte cannot name any colour.
            if (code > 0xFF || pos >= capacity) return std::nullopt;
            dst[pos] = static_cast<uint8_t>(code);
            length = 1;
        } else if (first) {
            return std::nullopt;  // the first code must be a one-byte string
        } else if (code < next) {
            const Entry e = table[code];
            length = e.length;
            if (length > capacity - pos) return std::nullopt;
            std::memcpy(dst + pos, dst + e.offset, length);
        } else if (code == next) {
            // The string about to be defined: previous string + its first byte.
            length = prev_length + 1;
            if (length > capacity - pos) return std::nullopt;
            std::memcpy(dst + pos, dst + prev_offset, prev_length);
            dst[pos + prev_length] = dst[prev_offset];
        } else {
            return std::nullopt;  // a code beyond the table
        }

        // A full table stays as it is until a clear code: encoders may defer
        // the clear and go on with 12-bit codes of the entries they have.
        if (!first && next < kTableSize) {
            table[next] = {static_cast<uint32_t>(prev_offset),
                           static_cast<uint32_t>(prev_length + 1)};
            ++next;
            if (next >= (1 << width) && width < kMaxCodeBits) ++width;
        }
        first = false;
        prev_offset = pos;
        prev_length = length;
        pos += length;
    }
    if (!reader.Finish()) return std::nullopt;
    return pos;
}

}  // namespace

CGifDecoder::CGifDecoder() = default;
CGifDecoder::~CGifDecoder() = default;

bool CGifDecoder::Open(const std::string& path, bool all_frames) {
    if (loaded_) return false;
    try {
        return OpenSource(detail::OpenFileSource(path), all_frames);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CGifDecoder::OpenMemory(std::span<const uint8_t> data, bool all_frames) {
    if (loaded_) return false;
    try {
        return OpenSource(detail::MakeMemorySource(data), all_frames);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CGifDecoder::OpenSource(std::unique_ptr<detail::ByteSource> source, bool all_frames) {
    Release();
    all_frames_ = all_frames;
    if (!source) return false;
    source_ = std::move(source);
    bool ok = false;
    try {
        ok = ReadHeader() && CountImages(all_frames) && (!all_frames || DecodeAllFrames());
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        Release();
        return false;
    }
    if (all_frames) source_.reset();  // everything is in memory; the file is closed
    loaded_ = true;
    return true;
}

bool CGifDecoder::ReadHeader() {
    uint8_t header[13];
    if (!source_->ReadExact(header)) return false;
    if (std::memcmp(header, "GIF", 3) != 0) return false;
    if (std::memcmp(header + 3, "89a", 3) != 0 && std::memcmp(header + 3, "87a", 3) != 0)
        return false;
    std::memcpy(version_.data(), header + 3, 3);
    version_[3] = '\0';
    screen_width_ = Le16(header + 6);
    screen_height_ = Le16(header + 8);
    const uint8_t packed = header[10];
    global_table_flag_ = (packed & 0x80) != 0;
    colour_resolution_ = ((packed >> 4) & 0x07) + 1;
    sort_flag_ = (packed & 0x08) != 0;
    global_table_size_ = 2 << (packed & 0x07);
    background_index_ = header[11];
    aspect_ratio_ = header[12];

    if (screen_width_ == 0 || screen_height_ == 0) return false;
    auto canvas_bytes = checked_size({screen_width_, screen_height_, 3}, kMaxScreenPixels * 3);
    if (!canvas_bytes) return false;
    // Zero-filled, so that a first image smaller than the screen shows black
    // around it rather than stale memory.
    canvas_.assign(*canvas_bytes, 0);

    if (global_table_flag_ &&
        !source_->ReadExact({global_colour_table_.data(), size_t(global_table_size_) * 3}))
        return false;
    restart_position_ = source_->Tell();
    return true;
}

// Counts the image descriptors without decoding them, then returns to the
// restart position. The count ends at the trailer or where the data end; an
// image whose data are cut short is counted (decoding it fails later).
bool CGifDecoder::CountImages(bool all_frames) {
    size_t count = 0;
    uint64_t pixels = 0;
    for (;;) {
        const Next next = SkipToImage(false);
        if (next == Next::kBad) return false;
        if (next != Next::kImage) break;
        GifFrame frame;
        if (!ReadImageDescriptor(frame, false)) return false;
        ++count;
        pixels += uint64_t{frame.width} * frame.height;
        if (all_frames && (count > kMaxFrames || pixels > kMaxTotalPixels)) return false;
        if (!SkipImageData()) break;
    }
    if (count == 0) return false;
    frame_count_ = count;
    return source_->Seek(restart_position_);
}

bool CGifDecoder::DecodeAllFrames() {
    frames_.resize(frame_count_);
    size_t decoded = 0;
    pending_ = {};
    for (;;) {
        const Next next = SkipToImage(true);
        if (next == Next::kBad) return false;
        if (next != Next::kImage) break;
        if (decoded == frames_.size()) break;  // the file grew since it was counted
        GifFrame& frame = frames_[decoded];
        if (!ReadImageDescriptor(frame, true) || !DecodeImage(frame)) return false;
        AttachPending(frame);
        ++decoded;
    }
    if (decoded == 0) return false;
    frames_.resize(decoded);
    frame_count_ = decoded;
    next_index_ = 0;
    return true;
}

// Reads block introducers and extensions up to the next image descriptor
// (its separator consumed). The file may end between blocks or inside an
// extension: that is the end of the data, as if a trailer stood there.
CGifDecoder::Next CGifDecoder::SkipToImage(bool record_control) {
    for (;;) {
        auto introducer = source_->ReadByte();
        if (!introducer) return Next::kEnd;
        switch (*introducer) {
            case 0x00:
                continue;
            case kTrailer:
                return Next::kTrailer;
            case kImageSeparator:
                return Next::kImage;
            case kExtensionIntroducer:
                break;
            default:
                return Next::kBad;
        }
        auto label = source_->ReadByte();
        if (!label) return Next::kEnd;
        if (!IsKnownLabel(*label)) return Next::kBad;
        for (;;) {
            auto size = source_->ReadByte();
            if (!size) return Next::kEnd;
            if (*size == 0) break;
            if (*label == kGraphicControlLabel && *size == 4) {
                uint8_t body[4];
                if (!source_->ReadExact(body)) return Next::kEnd;
                if (record_control) {
                    pending_.present = true;
                    pending_.disposal = (body[0] >> 2) & 0x07;
                    pending_.user_input = (body[0] >> 1) & 0x01;
                    pending_.transparent = body[0] & 0x01;
                    pending_.delay = Le16(body + 1);
                    pending_.transparent_index = body[3];
                }
            } else if (!source_->Skip(*size)) {
                return Next::kEnd;
            }
        }
    }
}

bool CGifDecoder::ReadImageDescriptor(GifFrame& frame, bool keep_table) {
    uint8_t d[9];
    if (!source_->ReadExact(d)) return false;
    frame.left = Le16(d);
    frame.top = Le16(d + 2);
    frame.width = Le16(d + 4);
    frame.height = Le16(d + 6);
    frame.local_table_flag = (d[8] & 0x80) ? 1 : 0;
    frame.interlaced = (d[8] & 0x40) ? 1 : 0;
    frame.sorted = (d[8] & 0x20) ? 1 : 0;
    frame.local_table_size = 2 << (d[8] & 0x07);
    if (!checked_size({frame.width, frame.height}, kMaxScreenPixels)) return false;
    if (!frame.local_table_flag) return true;
    const size_t table_bytes = size_t(frame.local_table_size) * 3;
    if (!keep_table) return source_->Skip(table_bytes);
    frame.local_colour_table = std::make_unique<uint8_t[]>(table_bytes);
    return source_->ReadExact({frame.local_colour_table.get(), table_bytes});
}

bool CGifDecoder::SkipImageData() {
    if (!source_->ReadByte()) return false;  // minimum code size
    for (;;) {
        auto size = source_->ReadByte();
        if (!size) return false;
        if (*size == 0) return true;
        if (!source_->Skip(*size)) return false;
    }
}

bool CGifDecoder::DecodeImage(GifFrame& frame) {
    auto count = checked_size({frame.width, frame.height}, kMaxScreenPixels);
    if (!count) return false;
    auto min_code_size = source_->ReadByte();
    if (!min_code_size || *min_code_size > kMaxMinCodeSize) return false;
    frame.indices = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(*count, 1));
    auto written = DecodeLzw(*source_, *min_code_size, {frame.indices.get(), *count});
    if (!written) {
        frame.indices.reset();
        return false;
    }
    // Data that stop early leave index 0 for the rest of the image.
    std::fill(frame.indices.get() + *written, frame.indices.get() + *count, uint8_t{0});
    return true;
}

void CGifDecoder::AttachPending(GifFrame& frame) {
    if (pending_.present) {
        frame.has_control = 1;
        frame.disposal = pending_.disposal;
        frame.user_input = pending_.user_input;
        frame.transparent = pending_.transparent;
        frame.delay = pending_.delay;
        frame.transparent_index = pending_.transparent_index;
    }
    pending_.present = false;
}

const GifFrame* CGifDecoder::NextFrame() {
    if (!loaded_) return nullptr;
    if (all_frames_) {
        if (frames_.empty()) return nullptr;
        const GifFrame* frame = &frames_[next_index_];
        next_index_ = next_index_ + 1 == frames_.size() ? 0 : next_index_ + 1;
        return frame;
    }

    current_ = GifFrame{};
    if (stream_broken_) return nullptr;
    try {
        bool restarted = false;
        for (;;) {
            const Next next = SkipToImage(true);
            if (next == Next::kBad) break;
            if (next == Next::kTrailer || next == Next::kEnd) {
                // At most one lap without an image: the file was counted
                // non-empty, so a second one means it changed under us.
                if (restarted || !source_->Seek(restart_position_)) break;
                restarted = true;
                pending_ = {};
                continue;
            }
            if (!ReadImageDescriptor(current_, true) || !DecodeImage(current_)) break;
            AttachPending(current_);
            return &current_;
        }
    } catch (const std::bad_alloc&) {
    }
    // The read position is lost; later requests fail too.
    current_ = GifFrame{};
    stream_broken_ = true;
    return nullptr;
}

void CGifDecoder::DrawImage(const GifFrame& frame, uint8_t* picture, uint8_t* mask,
                            bool transparency) const {
    const uint8_t* table = nullptr;
    int table_size = 0;
    if (frame.local_table_flag && frame.local_colour_table) {
        table = frame.local_colour_table.get();
        table_size = frame.local_table_size;
    } else if (global_table_flag_) {
        table = global_colour_table_.data();
        table_size = global_table_size_;
    }
    if (!table || !frame.indices) return;  // nothing to colour the image with
    if (frame.left >= screen_width_ || frame.top >= screen_height_) return;

    const int columns = std::min<int>(frame.width, screen_width_ - frame.left);
    const int transparent_index = transparency ? frame.transparent_index : -1;
    for (int r = 0; r < frame.height; ++r) {
        const int y = frame.top + (frame.interlaced ? InterlacedRow(r, frame.height) : r);
        if (y >= screen_height_) continue;
        const uint8_t* src = frame.indices.get() + size_t(r) * frame.width;
        const size_t pixel = size_t(y) * screen_width_ + frame.left;
        uint8_t* dst = picture + pixel * 3;
        uint8_t* m = mask ? mask + pixel : nullptr;
        for (int c = 0; c < columns; ++c) {
            const int index = src[c];
            if (index == transparent_index || index >= table_size) continue;
            std::memcpy(dst + c * 3, table + index * 3, 3);
            if (m) m[c] = 0;
        }
    }
}

std::optional<uint32_t> CGifDecoder::Render(std::span<uint8_t> picture, std::span<uint8_t> mask) {
    if (!loaded_) return std::nullopt;
    const size_t pixels = size_t(screen_width_) * screen_height_;
    if (picture.size() < pixels * 3 || mask.size() < pixels) return std::nullopt;
    const GifFrame* frame = NextFrame();
    if (!frame) return std::nullopt;

    std::fill_n(mask.data(), pixels, uint8_t{0});
    uint32_t delay = 0;
    if (frame->has_control) {
        delay = uint32_t{frame->delay} * 10;
        if (frame->disposal <= 1) {
            std::memcpy(picture.data(), canvas_.data(), pixels * 3);
            DrawImage(*frame, picture.data(), nullptr, frame->transparent != 0);
        } else if (frame->disposal == 2) {
            // Only the image's own drawn pixels are opaque: restore to
            // background is shown by letting the video through.
            std::fill_n(mask.data(), pixels, uint8_t{1});
            DrawImage(*frame, picture.data(), mask.data(), frame->transparent != 0);
        } else {
            return delay;  // picture and canvas stay as they were
        }
    } else {
        std::memcpy(picture.data(), canvas_.data(), pixels * 3);
        DrawImage(*frame, picture.data(), nullptr, false);
    }
    std::memcpy(canvas_.data(), picture.data(), pixels * 3);
    return delay;
}

void CGifDecoder::Release() {
    source_.reset();
    frames_.clear();
    frames_.shrink_to_fit();
    current_ = GifFrame{};
    canvas_.clear();
    canvas_.shrink_to_fit();
    frame_count_ = 0;
    next_index_ = 0;
    stream_broken_ = false;
    pending_ = {};
    loaded_ = false;
    screen_width_ = screen_height_ = 0;
    global_table_flag_ = false;
    global_table_size_ = 0;
}

void CGifDecoder::Reset() {
    if (!loaded_) return;
    Release();
}

}  // namespace lumora::overlay
