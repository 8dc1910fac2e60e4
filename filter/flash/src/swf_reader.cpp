/*
 * Decodes a SWF movie held in memory: it unpacks the body, reads the movie header and then walks
 * the tags. ReadSwfBody checks the signature, passes a packed body to Inflate or Unlzma under a
 * size cap, and reads the frame rectangle, rate and count from the unpacked bytes. BitReader keeps
 * one bit position over a span; a read past the end sets failed_, jumps to the end and yields
 * zero, so callers can read several fields and test ok() once. TagReader::Next cuts off one tag
 * per call.
 */
#include "flash/swf_reader.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lumora::flash {

// Bits come from the most significant end of each byte, so Ub(3) at the start of 0xA0 gives binary
// 101, or 5. A width over 32 or past the end also uses up the remaining data, so later reads of
// one bit or more fail too.
uint32_t BitReader::Ub(int bits) {
    if (bits <= 0) return 0;
    if (bits > 32 || bit_ + static_cast<size_t>(bits) > data_.size() * 8) {
        failed_ = true;
        bit_ = data_.size() * 8;
        return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++bit_) {
        const uint8_t byte = data_[bit_ >> 3];
        value = (value << 1) | ((byte >> (7 - (bit_ & 7))) & 1u);
    }
    return value;
}

int32_t BitReader::Sb(int bits) {
    if (bits <= 0) return 0;
    const uint32_t raw = Ub(bits);
    if (bits >= 32) return static_cast<int32_t>(raw);
    // Flipping the sign bit and subtracting it extends the sign without a branch. With 4 bits,
    // 1011 is 11; 11 ^ 8 is 3, and 3 - 8 is -5.
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((raw ^ sign) - sign);
}

uint8_t BitReader::U8() {
    Align();
    return static_cast<uint8_t>(Ub(8));
}

uint16_t BitReader::U16() {
    // The low byte is read in its own statement because C++ does not fix the order of two calls
    // within one expression.
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t BitReader::U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
}

float BitReader::Float() {
    const uint32_t raw = U32();
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

double BitReader::Double() {
    // Stored as two little-endian 32-bit halves, the high half first.
    const uint64_t hi = U32();
    const uint64_t raw = (hi << 32) | U32();
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

// Seven bits per byte, lowest group first; a set high bit means another byte follows. 0xAC 0x02
// gives 44 + (2 << 7) = 300. Of a fifth byte only the low four bits fit the result.
uint32_t BitReader::EncodedU32() {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        const uint8_t b = U8();
        value |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return value;
}

Rect BitReader::ReadRect() {
    Align();
    const int bits = static_cast<int>(Ub(5));
    Rect r;
    r.xmin = Sb(bits);
    r.xmax = Sb(bits);
    r.ymin = Sb(bits);
    r.ymax = Sb(bits);
    Align();
    return r;
}

std::string BitReader::String() {
    Align();
    std::string text;
    while (ok()) {
        const uint8_t c = U8();
        if (!ok() || c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::span<const uint8_t> BitReader::Bytes(size_t n) {
    Align();
    const size_t pos = bit_ / 8;
    // Subtracting instead of adding n to pos keeps a huge n from wrapping around. The returned
    // span points into data_, so it lives no longer than that buffer.
    if (pos > data_.size() || n > data_.size() - pos) {
        failed_ = true;
        bit_ = data_.size() * 8;
        return {};
    }
    bit_ += n * 8;
    return data_.subspan(pos, n);
}

std::span<const uint8_t> BitReader::Rest() {
    Align();
    const size_t pos = std::min(bit_ / 8, data_.size());
    bit_ = data_.size() * 8;
    return data_.subspan(pos);
}

namespace {

bool Inflate(std::span<const uint8_t> in, uint64_t cap, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    uint8_t chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof chunk - z.avail_out;
        // Tested before the append, so out never grows beyond cap; the borrowed error code ends
        // the loop and makes the result false.
        if (out->size() + got > cap) rc = Z_MEM_ERROR;
        else out->insert(out->end(), chunk, chunk + got);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated: keep what came
    }
    inflateEnd(&z);
    // A data error still counts as success, with the output decoded up to that point kept.
    return rc != Z_MEM_ERROR && rc != Z_NEED_DICT;
}

bool Unlzma(std::span<const uint8_t> props, std::span<const uint8_t> in, uint64_t cap,
            std::vector<uint8_t>* out) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, props.data(), props.size()) != LZMA_OK)
        return false;
    const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
    // The dictionary is allocated up front: an absurd one is refused.
    bool ok = options->dict_size <= (uint32_t{64} << 20);
    lzma_stream s = LZMA_STREAM_INIT;
    if (ok) ok = lzma_raw_decoder(&s, filters) == LZMA_OK;
    free(filters[0].options);
    if (!ok) return false;
    s.next_in = in.data();
    s.avail_in = in.size();
    uint8_t chunk[16384];
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        // With the input used up, LZMA_FINISH announces that no more will come while the remaining
        // output is drained.
        rc = lzma_code(&s, s.avail_in ? LZMA_RUN : LZMA_FINISH);
        const size_t got = sizeof chunk - s.avail_out;
        if (out->size() + got > cap) {
            rc = LZMA_MEMLIMIT_ERROR;
            break;
        }
        out->insert(out->end(), chunk, chunk + got);
        if (got == 0 && s.avail_in == 0) break;
    }
    lzma_end(&s);
    // The body carries no end marker, so running out of input is the end.
    return rc != LZMA_MEMLIMIT_ERROR && rc != LZMA_MEM_ERROR && rc != LZMA_OPTIONS_ERROR;
}

}  // namespace

std::optional<SwfBody> ReadSwfBody(std::span<const uint8_t> file, const Limits& limits) {
    if (file.size() < 8) return std::nullopt;
    const uint8_t kind = file[0];
    if ((kind != 'F' && kind != 'C' && kind != 'Z') || file[1] != 'W' || file[2] != 'S')
        return std::nullopt;
    SwfBody body;
    body.header.version = file[3];
    if (body.header.version < 1) return std::nullopt;
    const uint64_t cap = limits.max_decoded_bytes;
    if (kind == 'F') {
        // The first eight bytes are signature, version and a 32-bit length, and are not part of
        // the body in any of the three kinds. The length is not consulted; cap alone limits the
        // size.
        const auto rest = file.subspan(8);
        if (rest.size() > cap) return std::nullopt;
        body.bytes.assign(rest.begin(), rest.end());
    } else if (kind == 'C') {
        if (!Inflate(file.subspan(8), cap, &body.bytes)) return std::nullopt;
    } else {
        // "ZWS", version, length, compressed length, 5 bytes of LZMA properties.
        if (file.size() < 17) return std::nullopt;
        if (!Unlzma(file.subspan(12, 5), file.subspan(17), cap, &body.bytes)) return std::nullopt;
    }
    BitReader r(body.bytes);
    body.header.frame = r.ReadRect();
    // The rate is 8.8 fixed point: 0x0C00 is 3072, and 3072 / 256 is 12 frames per second.
    body.header.frame_rate = r.U16() / 256.0;
    body.header.frame_count = r.U16();
    if (!r.ok()) return std::nullopt;
    body.tags_offset = r.BytePos();
    return body;
}

int TagVersion(uint16_t code) {
    switch (code) {
    case kEnd:
    case kShowFrame:
    case kDefineShape:
    case kPlaceObject:
    case kRemoveObject:
    case kDefineBits:
    case kJpegTables:
    case kSetBackgroundColor:
    case kDoAction:
    case kDefineButton:
    case kDefineFont:
    case kDefineText:
        return 1;
    case kDefineShape2:
    case kDefineBitsLossless:
    case kDefineBitsJpeg2:
        return 2;
    case kPlaceObject2:
    case kRemoveObject2:
    case kDefineShape3:
    case kDefineBitsJpeg3:
    case kDefineBitsLossless2:
    case kDefineButton2:
    case kDefineFont2:
    case kDefineText2:
    case kDefineSprite:
    case kFrameLabel:
    case kDefineMorphShape:
        return 3;
    case kPlaceObject3:
    case kDefineShape4:
    case kDefineMorphShape2:
    case kDefineFont3:
        return 8;
    default:
        return 0;
    }
}

bool TagReader::Next(Tag* tag) {
    if (reader_.BytesLeft() < 2) return false;
    const uint16_t head = reader_.U16();
    uint32_t length = head & 0x3f;
    // Six bits hold lengths up to 62; the value 63 means that the real length follows in 32 bits.
    if (length == 0x3f) length = reader_.U32();
    if (!reader_.ok()) return false;
    tag->code = static_cast<uint16_t>(head >> 6);
    // A tag that claims more than is left gets the remainder, so a cut-off last tag is still
    // delivered.
    tag->body = reader_.Bytes(std::min<size_t>(length, reader_.BytesLeft()));
    return tag->code != kEnd;
}

}  // namespace lumora::flash
