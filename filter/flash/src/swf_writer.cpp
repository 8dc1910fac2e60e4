/*
 * Builds SWF movies in memory. BitWriter packs bit fields and little-endian values; ShapeBuilder
 * gathers styles and pen movements and encodes them as a shape body; ActionBuilder gathers action
 * bytes; TagList puts a header before each body and counts the frames. SwfWriter encodes
 * definitions into tags the same way, and Finish adds the movie header and End tag and packs the
 * result. Tags are stored in call order, so define a character before placing it. Readers find
 * fields by position alone, so the order of writes and the Align calls are part of the format.
 */
#include "flash/swf_writer.h"

#include <lzma.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumora::flash {

// Writes the low bits of value, highest first. free_bits_ counts the unused low bits of the last
// byte; at 0 the next bit opens a new zeroed byte, so only ones need storing. Ub(5, 3) on an empty
// writer leaves 0xA0 and free_bits_ at 5.
void BitWriter::Ub(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        if (free_bits_ == 0) {
            bytes_.push_back(0);
            free_bits_ = 8;
        }
        --free_bits_;
        if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(1u << free_bits_);
    }
}

// Only forgets the unused bits of the last byte. They are already zero, so they serve as padding,
// and calling this twice in a row adds nothing.
void BitWriter::Align() { free_bits_ = 0; }
void BitWriter::U8(uint8_t v) {
    Align();
    bytes_.push_back(v);
}
void BitWriter::U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
}
void BitWriter::U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
}
void BitWriter::Bytes(const std::vector<uint8_t>& b) {
    Align();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
}
void BitWriter::String(const std::string& s) {
    for (char c : s) U8(static_cast<uint8_t>(c));
    U8(0);
}

// Gives the smallest two's complement width that holds all the values, sign bit included; zeros
// need no bits, so a list of zeros gives 0. For 5, the loop stops at n = 4 because 5 >> 3 is 0.
// For -5, ~v is 4, which also gives 4.
int SignedBits(std::initializer_list<int64_t> values) {
    int bits = 0;
    for (int64_t v : values) {
        if (v == 0) continue;
        const uint64_t m = static_cast<uint64_t>(v < 0 ? ~v : v);
        int n = 1;
        while ((m >> (n - 1)) != 0) ++n;
        bits = std::max(bits, n);
    }
    return bits;
}

void BitWriter::Rect(const flash::Rect& r) {
    Align();
    // One shared width serves all four sides, set by the widest. For a 320 x 240 stage the largest
    // value is 6400 twips, which takes 14 bits, so the rectangle is 5 + 4 * 14 = 61 bits, padded
    // to 8 bytes.
    const int bits = std::max(1, SignedBits({r.xmin, r.xmax, r.ymin, r.ymax}));
    Ub(static_cast<uint32_t>(bits), 5);
    Sb(r.xmin, bits);
    Sb(r.xmax, bits);
    Sb(r.ymin, bits);
    Sb(r.ymax, bits);
    Align();
}

void BitWriter::Matrix(const flash::Matrix& m) {
    Align();
    // Scale and rotation are 16.16 fixed point: 1.5 becomes 98304. The translation below is
    // rounded to whole twips instead.
    auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536)); };
    // Scale and rotation are optional pairs, each behind a flag bit. An absent scale means 1 and
    // an absent rotation 0, so a pair may be dropped only when both of its values are at those
    // defaults.
    const bool scale = m.a != 1 || m.d != 1;
    Ub(scale, 1);
    if (scale) {
        const int bits = std::max(1, SignedBits({fixed(m.a), fixed(m.d)}));
        Ub(static_cast<uint32_t>(bits), 5);
        Sb(fixed(m.a), bits);
        Sb(fixed(m.d), bits);
    }
    const bool rotate = m.b != 0 || m.c != 0;
    Ub(rotate, 1);
    if (rotate) {
        const int bits = std::max(1, SignedBits({fixed(m.b), fixed(m.c)}));
        Ub(static_cast<uint32_t>(bits), 5);
        Sb(fixed(m.b), bits);
        Sb(fixed(m.c), bits);
    }
    const auto tx = static_cast<int32_t>(std::lround(m.tx)), ty = static_cast<int32_t>(std::lround(m.ty));
    // The translation has no flag, and its width may be 0: an identity matrix is two zero flags
    // and five zero bits, one byte in all.
    const int bits = SignedBits({tx, ty});
    Ub(static_cast<uint32_t>(bits), 5);
    Sb(tx, bits);
    Sb(ty, bits);
    Align();
}

void BitWriter::Cxform(const ColorTransform& cx, bool with_alpha) {
    Align();
    const int n = with_alpha ? 4 : 3;
    bool has_mul = false, has_add = false;
    int bits = 1;
    for (int i = 0; i < n; ++i) {
        // Multipliers are in 1/256 steps, so 256 leaves a channel unchanged. The shared width
        // covers both lists even if one is not written: a plain 256 already asks for 10 bits.
        has_mul |= cx.mul[i] != 256;
        has_add |= cx.add[i] != 0;
        bits = std::max({bits, SignedBits({cx.mul[i]}), SignedBits({cx.add[i]})});
    }
    // The flag for the added terms comes first, yet the multipliers are written first below. The
    // format has it this way round, so the two orders must not be matched up.
    Ub(has_add, 1);
    Ub(has_mul, 1);
    Ub(static_cast<uint32_t>(bits), 4);
    if (has_mul)
        for (int i = 0; i < n; ++i) Sb(cx.mul[i], bits);
    if (has_add)
        for (int i = 0; i < n; ++i) Sb(cx.add[i], bits);
    Align();
}

void BitWriter::Color(Rgba c, bool with_alpha) {
    U8(c.r);
    U8(c.g);
    U8(c.b);
    if (with_alpha) U8(c.a);
}

// ---------------------------------------------------------------------------
// Shapes
// ---------------------------------------------------------------------------
int ShapeBuilder::AddFill(const FillStyle& fill) {
    fills_.push_back(fill);
    return static_cast<int>(fills_.size());
}
int ShapeBuilder::AddLine(const LineStyle& line) {
    lines_.push_back(line);
    return static_cast<int>(lines_.size());
}
ShapeBuilder& ShapeBuilder::Styles(int fill0, int fill1, int line) {
    records_.push_back({Record::kStyle, fill0, fill1, line});
    return *this;
}
ShapeBuilder& ShapeBuilder::MoveTo(int32_t x, int32_t y) {
    // Moves keep absolute coordinates, while lines and curves are stored as differences from the
    // pen in x_ and y_. Bounds and WriteRecords depend on this distinction.
    records_.push_back({Record::kMove, x, y});
    x_ = x;
    y_ = y;
    return *this;
}
ShapeBuilder& ShapeBuilder::LineTo(int32_t x, int32_t y) {
    records_.push_back({Record::kLine, x - x_, y - y_});
    x_ = x;
    y_ = y;
    return *this;
}
ShapeBuilder& ShapeBuilder::CurveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) {
    // The control point is relative to the pen, and the end point is relative to the control
    // point. From (0,0), CurveTo(10, 0, 10, 10) stores 10, 0, 0, 10.
    records_.push_back({Record::kCurve, cx - x_, cy - y_, x - cx, y - cy});
    x_ = x;
    y_ = y;
    return *this;
}
ShapeBuilder& ShapeBuilder::Rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int fill, int line) {
    // Clockwise on screen (y down): the inside is on the right, fill1.
    Styles(0, fill, line);
    MoveTo(x0, y0);
    LineTo(x1, y0);
    LineTo(x1, y1);
    LineTo(x0, y1);
    LineTo(x0, y0);
    return *this;
}

namespace {

void WriteFill(BitWriter& w, const FillStyle& f, int version) {
    // Colours carry an alpha byte from shape version 3 on; earlier versions store only three
    // bytes, so the caller must pass the version of the tag being written.
    const bool alpha = version >= 3;
    switch (f.type) {
    case FillType::kSolid:
        w.U8(0x00);
        w.Color(f.color, alpha);
        return;
    case FillType::kLinear:
    case FillType::kRadial:
    case FillType::kFocal:
        w.U8(f.type == FillType::kLinear ? 0x10 : f.type == FillType::kRadial ? 0x12 : 0x13);
        w.Matrix(f.matrix);
        // Spread, interpolation and stop count share one byte as 2 + 2 + 4 bits, so a gradient can
        // hold at most 15 stops.
        w.Ub(f.spread == Spread::kReflect ? 1 : f.spread == Spread::kRepeat ? 2 : 0, 2);
        w.Ub(f.linear_rgb ? 1 : 0, 2);
        w.Ub(static_cast<uint32_t>(f.stops.size()), 4);
        for (const auto& s : f.stops) {
            w.U8(s.ratio);
            w.Color(s.color, alpha);
        }
        if (f.type == FillType::kFocal) w.U16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(f.focal * 256))));
        return;
    case FillType::kBitmap:
        // Bit 0 marks a clipped bitmap and bit 1 an unsmoothed one, both the inverse of the
        // style's flags. A repeating, unsmoothed fill gives 0x42.
        w.U8(static_cast<uint8_t>(0x40 + (f.repeat ? 0 : 1) + (f.smooth ? 0 : 2)));
        w.U16(f.bitmap_id);
        w.Matrix(f.matrix);
        return;
    }
}

// Counts below 255 take one byte. The byte 0xff announces a 16-bit count, which is why 255 itself
// already uses the long form: 0xff, 0xff, 0x00.
void WriteCount(BitWriter& w, size_t n) {
    if (n < 255) {
        w.U8(static_cast<uint8_t>(n));
    } else {
        w.U8(0xff);
        w.U16(static_cast<uint16_t>(n));
    }
}

// Gives the width needed to write any index from 0 to n. Three fills need 2 bits and four need 3,
// since indices start at 1 and 0 stands for none.
int UnsignedBits(size_t n) {
    int bits = 0;
    while ((n >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

flash::Rect ShapeBuilder::Bounds() const {
    // Bounds from the points (control points included), widened by lines.
    int32_t x = 0, y = 0;
    bool first = true;
    flash::Rect b;
    // The first point replaces the default rectangle, so a shape far from the origin is not
    // stretched to include (0,0).
    auto grow = [&](int32_t px, int32_t py) {
        if (first) b = {px, px, py, py};
        b.xmin = std::min(b.xmin, px);
        b.xmax = std::max(b.xmax, px);
        b.ymin = std::min(b.ymin, py);
        b.ymax = std::max(b.ymax, py);
        first = false;
    };
    for (const Record& r : records_) {
        if (r.kind == Record::kMove) x = r.a, y = r.b, grow(x, y);
        if (r.kind == Record::kLine) x += r.a, y += r.b, grow(x, y);
        // The control point is measured from the old pen position, so it must be added to the
        // bounds before x and y move on to the end point.
        if (r.kind == Record::kCurve) grow(x + r.a, y + r.b), x += r.a + r.c, y += r.b + r.d, grow(x, y);
    }
    int32_t pad = 0;
    // A stroke reaches half its width to each side of the path, and one more twip covers the
    // rounding. The widest line style pads the whole shape, whether or not an edge uses it.
    for (const auto& l : lines_) pad = std::max(pad, static_cast<int32_t>(l.width / 2 + 1));
    return {b.xmin - pad, b.xmax + pad, b.ymin - pad, b.ymax + pad};
}

std::vector<uint8_t> ShapeBuilder::Body(uint16_t id) const {
    const flash::Rect b = Bounds();
    BitWriter w;
    w.U16(id);
    w.Rect(b);
    // Version 4 has a second rectangle for the edges and a flags byte. The same padded bounds are
    // written for both.
    if (version_ >= 4) {
        w.Rect(b);
        w.U8(0);
    }
    WriteCount(w, fills_.size());
    for (const auto& f : fills_) WriteFill(w, f, version_);
    WriteCount(w, lines_.size());
    for (const auto& l : lines_) {
        w.U16(static_cast<uint16_t>(l.width));
        if (version_ >= 4) {
            const uint32_t cap = l.cap == LineStyle::kNone ? 1 : l.cap == LineStyle::kSquare ? 2 : 0;
            const uint32_t join = l.join == LineStyle::kBevel ? 1 : l.join == LineStyle::kMiter ? 2 : 0;
            // From here to the second cap field is exactly 16 bits: 2 + 2 + 1 + 3 + 5 + 1 + 2. Cap
            // appears twice because start and end have separate fields. The miter limit follows
            // only for join 2, as 8.8 fixed point.
            w.Ub(cap, 2);
            w.Ub(join, 2);
            w.Ub(l.fill ? 1 : 0, 1);
            w.Ub(0, 3);  // scaling and hinting
            w.Ub(0, 5);
            w.Ub(0, 1);
            w.Ub(cap, 2);
            if (join == 2) w.U16(static_cast<uint16_t>(std::lround(l.miter_limit * 256)));
            if (l.fill) WriteFill(w, *l.fill, version_);
            else w.Color(l.color, true);
        } else {
            w.Color(l.color, version_ >= 3);
        }
    }
    WriteRecords(w, true);
    return w.bytes();
}

void ShapeBuilder::WriteRecords(BitWriter& w, bool with_styles) const {
    // Without styles both index widths are 0 and style records are left out, though their moves
    // are kept. DefineMorphShape writes its end shape this way, as the styles are already stored
    // with the start shape.
    const int fill_bits = with_styles ? UnsignedBits(fills_.size()) : 0;
    const int line_bits = with_styles ? UnsignedBits(lines_.size()) : 0;
    w.Ub(static_cast<uint32_t>(fill_bits), 4);
    w.Ub(static_cast<uint32_t>(line_bits), 4);
    for (size_t i = 0; i < records_.size(); ++i) {
        const Record& r = records_[i];
        if (r.kind == Record::kStyle || r.kind == Record::kMove) {
            // A style record, with a move when the next record is one.
            const Record* style = r.kind == Record::kStyle && with_styles ? &r : nullptr;
            const Record* move = r.kind == Record::kMove ? &r : nullptr;
            if (r.kind == Record::kStyle && i + 1 < records_.size() && records_[i + 1].kind == Record::kMove)
                move = &records_[++i];
            // Writing a record with no flags set would be six zero bits, which is the end-of-shape
            // mark.
            if (!style && !move) continue;
            w.Ub(0, 1);
            w.Ub(0, 1);  // no new styles
            w.Ub(style ? 1 : 0, 1);
            // These flags stand for line, fill1 and fill0 in that order, while the indices below
            // follow as fill0, fill1 and line. All three are sent together, so a style record also
            // resets to 0 what it does not use.
            w.Ub(style ? 1 : 0, 1);
            w.Ub(style ? 1 : 0, 1);
            w.Ub(move ? 1 : 0, 1);
            if (move) {
                const int bits = std::max(1, SignedBits({move->a, move->b}));
                w.Ub(static_cast<uint32_t>(bits), 5);
                w.Sb(move->a, bits);
                w.Sb(move->b, bits);
            }
            if (style) {
                w.Ub(static_cast<uint32_t>(style->a), fill_bits);
                w.Ub(static_cast<uint32_t>(style->b), fill_bits);
                w.Ub(static_cast<uint32_t>(style->c), line_bits);
            }
            continue;
        }
        w.Ub(1, 1);
        if (r.kind == Record::kLine) {
            // Edge widths are stored less 2 in four bits, so they run from 2 to 17. A line of
            // (100, 0) needs 8 bits and is stored as 6.
            const int bits = std::max(2, SignedBits({r.a, r.b}));
            w.Ub(1, 1);
            w.Ub(static_cast<uint32_t>(bits - 2), 4);
            if (r.a != 0 && r.b != 0) {
                w.Ub(1, 1);
                w.Sb(r.a, bits);
                w.Sb(r.b, bits);
            } else {
                // A horizontal or vertical line saves one coordinate: a second flag tells which
                // axis the single value belongs to. A line of no length goes out as a vertical one
                // of 0.
                w.Ub(0, 1);
                w.Ub(r.a == 0 ? 1 : 0, 1);  // vertical
                w.Sb(r.a == 0 ? r.b : r.a, bits);
            }
        } else {
            const int bits = std::max(2, SignedBits({r.a, r.b, r.c, r.d}));
            w.Ub(0, 1);
            w.Ub(static_cast<uint32_t>(bits - 2), 4);
            w.Sb(r.a, bits);
            w.Sb(r.b, bits);
            w.Sb(r.c, bits);
            w.Sb(r.d, bits);
        }
    }
    w.Ub(0, 6);  // end of shape
    w.Align();
}

// ---------------------------------------------------------------------------
// Actions and tags
// ---------------------------------------------------------------------------
ActionBuilder& ActionBuilder::Op(uint8_t code, const std::vector<uint8_t>& payload) {
    bytes_.push_back(code);
    // Only codes from 0x80 up have a length and a payload in the format, so for a lower code the
    // payload is ignored.
    if (code >= 0x80) {
        bytes_.push_back(static_cast<uint8_t>(payload.size()));
        bytes_.push_back(static_cast<uint8_t>(payload.size() >> 8));
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    }
    return *this;
}
ActionBuilder& ActionBuilder::GotoFrame(uint16_t f) {
    return Op(0x81, {static_cast<uint8_t>(f), static_cast<uint8_t>(f >> 8)});
}
ActionBuilder& ActionBuilder::GotoLabel(const std::string& label) {
    std::vector<uint8_t> p(label.begin(), label.end());
    p.push_back(0);
    return Op(0x8c, p);
}
ActionBuilder& ActionBuilder::SetTarget(const std::string& target) {
    std::vector<uint8_t> p(target.begin(), target.end());
    p.push_back(0);
    return Op(0x8b, p);
}
ActionBuilder& ActionBuilder::GotoFrame2(int frame, bool play) {
    const auto v = static_cast<uint32_t>(frame);
    // Pushes the frame as an integer, type 7 with four little-endian bytes, because the action
    // that follows takes its target from the stack. The push must therefore come first.
    Op(0x96, {7, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)});
    return Op(0x9f, {static_cast<uint8_t>(play ? 1 : 0)});
}
std::vector<uint8_t> ActionBuilder::Bytes() const {
    // The closing zero byte goes on a copy, so more actions can be added after this call.
    auto b = bytes_;
    b.push_back(0);
    return b;
}

void TagList::Tag(uint16_t code, const std::vector<uint8_t>& body) {
    BitWriter w;
    // The header holds the code in the upper ten bits and the length in the lower six. ShowFrame,
    // code 1 with no body, becomes 0x0040. A body of 63 bytes already needs the long form, because
    // 63 is the marker for it.
    if (body.size() < 0x3f) {
        w.U16(static_cast<uint16_t>((code << 6) | body.size()));
    } else {
        w.U16(static_cast<uint16_t>((code << 6) | 0x3f));
        w.U32(static_cast<uint32_t>(body.size()));
    }
    w.Bytes(body);
    const auto& b = w.bytes();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
}

namespace {
std::vector<uint8_t> PlaceBody(const Place& p, bool v3) {
    BitWriter w;
    // The flags tell the reader which of the fields below exist, so every bit must match a write,
    // in the fixed order. An entry with only an id and a matrix has flags 0x06.
    const uint8_t flags = static_cast<uint8_t>((p.clip_depth ? 0x40 : 0) | (p.name ? 0x20 : 0) |
                                               (p.ratio ? 0x10 : 0) | (p.cxform ? 0x08 : 0) |
                                               (p.matrix ? 0x04 : 0) | (p.id ? 0x02 : 0) | (p.move ? 1 : 0));
    w.U8(flags);
    if (v3) w.U8(0);
    w.U16(p.depth);
    if (p.id) w.U16(*p.id);
    if (p.matrix) w.Matrix(*p.matrix);
    if (p.cxform) w.Cxform(*p.cxform, true);
    if (p.ratio) w.U16(*p.ratio);
    if (p.name) w.String(*p.name);
    if (p.clip_depth) w.U16(*p.clip_depth);
    return w.bytes();
}
}  // namespace

void TagList::PlaceObject2(const Place& p) { Tag(kPlaceObject2, PlaceBody(p, false)); }
void TagList::PlaceObject3(const Place& p) { Tag(kPlaceObject3, PlaceBody(p, true)); }
void TagList::PlaceObject(uint16_t id, uint16_t depth, const flash::Matrix& m,
                          const std::optional<ColorTransform>& cx) {
    BitWriter w;
    w.U16(id);
    w.U16(depth);
    w.Matrix(m);
    // This older tag has no flags: the transform is simply the last field, and a reader knows of
    // it from the bytes left in the tag. It has no alpha terms.
    if (cx) w.Cxform(*cx, false);
    Tag(kPlaceObject, w.bytes());
}
void TagList::RemoveObject2(uint16_t depth) {
    BitWriter w;
    w.U16(depth);
    Tag(kRemoveObject2, w.bytes());
}
void TagList::RemoveObject(uint16_t id, uint16_t depth) {
    BitWriter w;
    w.U16(id);
    w.U16(depth);
    Tag(kRemoveObject, w.bytes());
}
void TagList::ShowFrame() {
    Tag(kShowFrame, {});
    // The count ends up in the movie or sprite header, so frames must be closed through this
    // method and not by a bare Tag call.
    ++frames_;
}
void TagList::FrameLabel(const std::string& label) {
    BitWriter w;
    w.String(label);
    Tag(kFrameLabel, w.bytes());
}
void TagList::DoAction(const ActionBuilder& actions) { Tag(kDoAction, actions.Bytes()); }

// ---------------------------------------------------------------------------
// The movie
// ---------------------------------------------------------------------------
SwfWriter::SwfWriter(int width, int height, double frame_rate, int version)
    : version_(version), stage_{0, width * 20, 0, height * 20}, frame_rate_(frame_rate) {}

void SwfWriter::SetBackground(Rgba c) {
    BitWriter w;
    w.Color(c, false);
    Tag(kSetBackgroundColor, w.bytes());
}

void SwfWriter::DefineShape(uint16_t id, const ShapeBuilder& shape) {
    const int v = shape.version();
    // The same version picks the tag code and, inside Body, the layout, so the two cannot
    // disagree.
    Tag(v == 1 ? kDefineShape : v == 2 ? kDefineShape2 : v == 3 ? kDefineShape3 : kDefineShape4, shape.Body(id));
}

namespace {
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    // compressBound gives the worst-case size, so a single call is enough; compress2 then replaces
    // size with the real length.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK)
        throw std::runtime_error("zlib");
    out.resize(size);
    return out;
}
}  // namespace

void SwfWriter::DefineBitsLossless(uint16_t id, const Bitmap& bm, bool with_alpha) {
    std::vector<uint8_t> pixels;
    for (const Rgba& p : bm.pixels) {
        // Lossless2 stores premultiplied colours.
        const uint8_t a = with_alpha ? p.a : 255;
        // Adding 127 rounds the division to the nearest value: 200 at alpha 128 is (25600 + 127) /
        // 255 = 100. Without alpha the first byte of each pixel is just a zero filler.
        auto pre = [&](uint8_t v) { return static_cast<uint8_t>(with_alpha ? (v * a + 127) / 255 : v); };
        pixels.insert(pixels.end(), {with_alpha ? a : uint8_t{0}, pre(p.r), pre(p.g), pre(p.b)});
    }
    BitWriter w;
    w.U16(id);
    w.U8(5);
    w.U16(static_cast<uint16_t>(bm.width));
    w.U16(static_cast<uint16_t>(bm.height));
    w.Bytes(Deflate(pixels));
    Tag(with_alpha ? kDefineBitsLossless2 : kDefineBitsLossless, w.bytes());
}

void SwfWriter::DefineBitsJpeg(uint16_t id, const Bitmap& bm, bool with_alpha, int quality) {
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> alpha;
    for (const Rgba& p : bm.pixels) {
        rgb.insert(rgb.end(), {p.r, p.g, p.b});
        alpha.push_back(p.a);
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.data(), bm.width, 0, bm.height, TJPF_RGB, &jpeg, &size,
                               TJSAMP_444, quality, 0);
    // The data is copied out before tjFree releases the buffer, and the error is thrown only after
    // both resources are gone. On failure the copy is empty.
    std::vector<uint8_t> data(jpeg, jpeg + (rc == 0 ? size : 0));
    tjFree(jpeg);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("jpeg");
    BitWriter w;
    w.U16(id);
    // The alpha plane follows the JPEG data without a marker, so its length must come first for a
    // reader to find where the plane starts. The plane holds one deflated byte per pixel.
    if (with_alpha) w.U32(static_cast<uint32_t>(data.size()));
    w.Bytes(data);
    if (with_alpha) w.Bytes(Deflate(alpha));
    Tag(with_alpha ? kDefineBitsJpeg3 : kDefineBitsJpeg2, w.bytes());
}

void SwfWriter::DefineSprite(uint16_t id, const TagList& tags) {
    BitWriter w;
    w.U16(id);
    w.U16(static_cast<uint16_t>(tags.frames()));
    w.Bytes(tags.bytes());
    // A sprite holds a tag stream of its own and needs its own End tag, two zero bytes, besides
    // the one Finish writes for the movie.
    w.U16(0);  // End
    Tag(kDefineSprite, w.bytes());
}

void SwfWriter::DefineMorphShape(uint16_t id, const ShapeBuilder& start, const ShapeBuilder& end) {
    BitWriter styles;
    WriteCount(styles, start.fills().size());
    for (size_t i = 0; i < start.fills().size(); ++i) {
        const FillStyle& a = start.fills()[i];
        // Each start style is stored together with its end style. The start shape decides the
        // count, and where the end shape has fewer styles the start style is paired with itself,
        // so it stays constant. Lines and gradient stops follow the same rule.
        const FillStyle& b = i < end.fills().size() ? end.fills()[i] : a;
        if (a.type == FillType::kSolid) {
            styles.U8(0);
            styles.Color(a.color, true);
            styles.Color(b.color, true);
            continue;
        }
        styles.U8(a.type == FillType::kLinear ? 0x10 : 0x12);
        styles.Matrix(a.matrix);
        styles.Matrix(b.matrix);
        styles.U8(static_cast<uint8_t>(a.stops.size()));
        for (size_t k = 0; k < a.stops.size(); ++k) {
            const GradientStop& e = k < b.stops.size() ? b.stops[k] : a.stops[k];
            styles.U8(a.stops[k].ratio);
            styles.Color(a.stops[k].color, true);
            styles.U8(e.ratio);
            styles.Color(e.color, true);
        }
    }
    WriteCount(styles, start.lines().size());
    for (size_t i = 0; i < start.lines().size(); ++i) {
        const LineStyle& a = start.lines()[i];
        const LineStyle& b = i < end.lines().size() ? end.lines()[i] : a;
        styles.U16(static_cast<uint16_t>(a.width));
        styles.U16(static_cast<uint16_t>(b.width));
        styles.Color(a.color, true);
        styles.Color(b.color, true);
    }
    start.WriteRecords(styles, true);
    const std::vector<uint8_t>& first = styles.bytes();
    BitWriter w;
    w.U16(id);
    w.Rect(start.Bounds());
    w.Rect(end.Bounds());
    // This offset counts from just behind itself to the end edges, so the styles and start edges
    // are encoded into a separate writer first to learn their size.
    w.U32(static_cast<uint32_t>(first.size()));
    w.Bytes(first);
    BitWriter last;
    end.WriteRecords(last, false);
    w.Bytes(last.bytes());
    Tag(kDefineMorphShape, w.bytes());
}

std::vector<uint8_t> SwfWriter::Finish(Compression compression) const {
    BitWriter body;
    body.Rect(stage_);
    // 8.8 fixed point, the inverse of the division in ReadSwfBody: 12 frames per second is stored
    // as 3072.
    body.U16(static_cast<uint16_t>(std::lround(frame_rate_ * 256)));
    body.U16(static_cast<uint16_t>(frames()));
    body.Bytes(bytes());
    body.U16(0);  // End
    const std::vector<uint8_t>& plain = body.bytes();
    std::vector<uint8_t> file = {compression == Compression::kNone   ? uint8_t('F')
                                 : compression == Compression::kZlib ? uint8_t('C')
                                                                     : uint8_t('Z'),
                                 'W', 'S', static_cast<uint8_t>(version_)};
    // The length is that of the unpacked file including its 8 header bytes, whichever compression
    // is used.
    const auto length = static_cast<uint32_t>(plain.size() + 8);
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(length >> (8 * i)));
    if (compression == Compression::kNone) {
        file.insert(file.end(), plain.begin(), plain.end());
    } else if (compression == Compression::kZlib) {
        const auto z = Deflate(plain);
        file.insert(file.end(), z.begin(), z.end());
    } else {
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_alone_encoder(&s, &options) != LZMA_OK) throw std::runtime_error("lzma");
        // The encoder is called once with LZMA_FINISH, so the buffer must hold the entire output:
        // half as much again as the input plus 1024 bytes leaves room for data that does not
        // shrink. Anything but LZMA_STREAM_END is an error.
        std::vector<uint8_t> out(plain.size() + plain.size() / 2 + 1024);
        s.next_in = plain.data();
        s.avail_in = plain.size();
        s.next_out = out.data();
        s.avail_out = out.size();
        const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
        out.resize(out.size() - s.avail_out);
        lzma_end(&s);
        if (rc != LZMA_STREAM_END || out.size() < 13) throw std::runtime_error("lzma");
        // The alone format is 5 property bytes, an 8-byte size, the data.
        const auto packed = static_cast<uint32_t>(out.size() - 13);
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(packed >> (8 * i)));
        file.insert(file.end(), out.begin(), out.begin() + 5);
        file.insert(file.end(), out.begin() + 13, out.end());
    }
    return file;
}

}  // namespace lumora::flash
