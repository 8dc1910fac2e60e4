// Reading SWF files we did not write: the file header (plain, zlib or LZMA
// body), a bit reader that never reads past its own bytes, and the tag list.
//
// Every tag is read through a reader of its own over exactly the tag's bytes,
// so a damaged tag can only fail itself, never read into the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora::flash {

// What an untrusted movie may make us spend. A movie over a limit is refused
// or the offending tag is skipped.
struct Limits {
    uint64_t max_decoded_bytes = uint64_t{64} << 20;  // the whole uncompressed body
    uint32_t max_shape_records = 200000;              // per shape
    uint32_t max_styles = 4096;                       // fill or line styles per shape
    int max_bitmap_side = 4096;
    uint64_t max_bitmap_bytes = uint64_t{256} << 20;  // all bitmaps of a movie together
    int max_sprite_nesting = 32;
    int max_display_depth = 65535;       // depths above this are ignored
    uint32_t max_objects_per_list = 4096;  // placed objects per timeline
    uint32_t max_frames = 100000;
    uint32_t max_actions_per_frame = 4096;
};

// The highest version whose tags we read; later tags are skipped.
inline constexpr int kMaxSwfVersion = 10;

struct Rect {
    int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // twips (1/20 pixel)
};

class BitReader {
public:
    BitReader() = default;
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

    // Unsigned and signed bit fields of up to 32 bits, most significant first.
    uint32_t Ub(int bits);
    int32_t Sb(int bits);
    // 16.16 fixed point of `bits` bits.
    double Fb(int bits) { return Sb(bits) / 65536.0; }
    void Align() { bit_ = (bit_ + 7) & ~size_t{7}; }

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int16_t S16() { return static_cast<int16_t>(U16()); }
    double Fixed8() { return S16() / 256.0; }  // 8.8
    double Fixed() { return static_cast<int32_t>(U32()) / 65536.0; }
    float Float();
    double Double();
    uint32_t EncodedU32();
    Rect ReadRect();
    // A zero-terminated string (without its terminator).
    std::string String();
    // The next `n` bytes, or an empty span (and failure) when fewer remain.
    std::span<const uint8_t> Bytes(size_t n);
    // The bytes that remain after alignment.
    std::span<const uint8_t> Rest();
    // A reader over the next `n` bytes; this one moves past them.
    BitReader Sub(size_t n) { return BitReader(Bytes(n)); }

    // False once any read ran past the end; such reads give 0.
    bool ok() const { return !failed_; }
    void Fail() { failed_ = true; }
    size_t BytesLeft() const { return bit_ >= data_.size() * 8 ? 0 : data_.size() - (bit_ + 7) / 8; }
    size_t BytePos() const { return (bit_ + 7) / 8; }

private:
    std::span<const uint8_t> data_;
    size_t bit_ = 0;
    bool failed_ = false;
};

struct SwfHeader {
    int version = 0;
    Rect frame;          // the stage
    double frame_rate = 0;  // frames per second as stored (8.8)
    int frame_count = 0;
};

// The file's body (everything after the 8-byte header) with the header read
// from its start. A file whose length field disagrees with the data is read
// as far as it goes. nullopt for anything that is not a readable SWF file.
struct SwfBody {
    SwfHeader header;
    std::vector<uint8_t> bytes;  // the body, uncompressed
    size_t tags_offset = 0;      // where the first tag starts in `bytes`
};
std::optional<SwfBody> ReadSwfBody(std::span<const uint8_t> file, const Limits& limits);

struct Tag {
    uint16_t code = 0;
    std::span<const uint8_t> body;
};

// Tag codes we read.
enum TagCode : uint16_t {
    kEnd = 0,
    kShowFrame = 1,
    kDefineShape = 2,
    kPlaceObject = 4,
    kRemoveObject = 5,
    kDefineBits = 6,
    kJpegTables = 8,
    kSetBackgroundColor = 9,
    kDoAction = 12,
    kDefineButton = 7,
    kDefineButton2 = 34,
    kDefineFont = 10,
    kDefineText = 11,
    kDefineText2 = 33,
    kDefineFont2 = 48,
    kDefineFont3 = 75,
    kDefineShape2 = 22,
    kPlaceObject2 = 26,
    kRemoveObject2 = 28,
    kDefineShape3 = 32,
    kDefineBitsLossless = 20,
    kDefineBitsJpeg2 = 21,
    kDefineBitsJpeg3 = 35,
    kDefineBitsLossless2 = 36,
    kDefineSprite = 39,
    kFrameLabel = 43,
    kDefineMorphShape = 46,
    kDefineMorphShape2 = 84,
    kPlaceObject3 = 70,
    kDefineShape4 = 83,
};

// The first version that has a tag, for the tags we read; 0 for others.
int TagVersion(uint16_t code);

// Walks tags until End or the data runs out. A tag whose length runs past the
// data is cut to what there is.
class TagReader {
public:
    explicit TagReader(std::span<const uint8_t> data) : reader_(data) {}
    // False at End or when no further tag header can be read.
    bool Next(Tag* tag);

private:
    BitReader reader_;
};

}  // namespace lumora::flash
