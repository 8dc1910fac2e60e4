// A small SWF writer: enough of the format to write our sample frames and
// the movies of the player's tests (shapes with every fill kind, bitmaps,
// sprites, the display list tags and a few actions), plain or compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash/movie.h"

namespace lumora::flash {

class BitWriter {
public:
    void Ub(uint32_t value, int bits);
    void Sb(int32_t value, int bits) { Ub(static_cast<uint32_t>(value), bits); }
    void Align();
    void U8(uint8_t v);
    void U16(uint16_t v);
    void U32(uint32_t v);
    void Bytes(const std::vector<uint8_t>& b);
    void String(const std::string& s);
    void Rect(const flash::Rect& r);
    void Matrix(const flash::Matrix& m);
    void Cxform(const ColorTransform& cx, bool with_alpha);
    void Color(Rgba c, bool with_alpha);
    std::vector<uint8_t>& bytes() {
        Align();
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    int free_bits_ = 0;  // unused low bits of the last byte
};

// Bits a signed field needs for every value.
int SignedBits(std::initializer_list<int64_t> values);

// Shape records in twips. Style indices are 1-based, 0 for none.
class ShapeBuilder {
public:
    explicit ShapeBuilder(int version = 3) : version_(version) {}
    int AddFill(const FillStyle& fill);  // returns its index
    int AddLine(const LineStyle& line);
    ShapeBuilder& Styles(int fill0, int fill1, int line);
    ShapeBuilder& MoveTo(int32_t x, int32_t y);
    ShapeBuilder& LineTo(int32_t x, int32_t y);
    ShapeBuilder& CurveTo(int32_t cx, int32_t cy, int32_t x, int32_t y);
    // A closed axis-aligned rectangle with `fill` on its inside.
    ShapeBuilder& Rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int fill, int line = 0);
    // The DefineShape tag body for character `id`.
    std::vector<uint8_t> Body(uint16_t id) const;
    // The bounds of the points, widened by the widest line.
    flash::Rect Bounds() const;
    // The style bit counts and the records (a SHAPE).
    void WriteRecords(BitWriter& w, bool with_styles) const;
    const std::vector<FillStyle>& fills() const { return fills_; }
    const std::vector<LineStyle>& lines() const { return lines_; }
    int version() const { return version_; }

private:
    struct Record {
        enum Kind { kStyle, kMove, kLine, kCurve } kind;
        int32_t a = 0, b = 0, c = 0, d = 0;  // style: fill0, fill1, line
    };
    int version_;
    std::vector<FillStyle> fills_;
    std::vector<LineStyle> lines_;
    std::vector<Record> records_;
    int32_t x_ = 0, y_ = 0;
};

// Action bytes for a DoAction tag.
class ActionBuilder {
public:
    ActionBuilder& Stop() { return Op(0x07); }
    ActionBuilder& Play() { return Op(0x06); }
    ActionBuilder& NextFrame() { return Op(0x04); }
    ActionBuilder& PrevFrame() { return Op(0x05); }
    ActionBuilder& GotoFrame(uint16_t zero_based);
    ActionBuilder& GotoLabel(const std::string& label);
    ActionBuilder& SetTarget(const std::string& target);
    // Pushes a constant frame number (1-based) and jumps with gotoFrame2.
    ActionBuilder& GotoFrame2(int one_based, bool play);
    ActionBuilder& Op(uint8_t code, const std::vector<uint8_t>& payload = {});
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> bytes_;
};

struct Place {
    uint16_t depth = 1;
    std::optional<uint16_t> id;
    bool move = false;
    std::optional<flash::Matrix> matrix;
    std::optional<ColorTransform> cxform;
    std::optional<uint16_t> ratio;
    std::optional<std::string> name;
    std::optional<uint16_t> clip_depth;
};

inline FillStyle SolidFill(Rgba c) {
    FillStyle f;
    f.color = c;
    return f;
}
inline FillStyle GradientFill(FillType type, const flash::Matrix& m, std::vector<GradientStop> stops) {
    FillStyle f;
    f.type = type;
    f.matrix = m;
    f.stops = std::move(stops);
    return f;
}
inline FillStyle BitmapFill(uint16_t id, const flash::Matrix& m, bool smooth) {
    FillStyle f;
    f.type = FillType::kBitmap;
    f.bitmap_id = id;
    f.matrix = m;
    f.smooth = smooth;
    return f;
}
inline LineStyle SolidLine(double width, Rgba c) {
    LineStyle l;
    l.width = width;
    l.color = c;
    return l;
}
// Places a new `id` at `depth` or (with `move`) changes what is there.
inline Place PlaceAt(uint16_t depth, std::optional<uint16_t> id, bool move = false,
                     std::optional<flash::Matrix> m = {}) {
    Place p;
    p.depth = depth;
    p.id = id;
    p.move = move;
    p.matrix = m;
    return p;
}

// A list of tags: the root's or a sprite's.
class TagList {
public:
    void Tag(uint16_t code, const std::vector<uint8_t>& body);
    void PlaceObject2(const Place& place);
    void PlaceObject3(const Place& place);
    void PlaceObject(uint16_t id, uint16_t depth, const flash::Matrix& m,
                     const std::optional<ColorTransform>& cx = {});
    void RemoveObject2(uint16_t depth) ;
    void RemoveObject(uint16_t id, uint16_t depth);
    void ShowFrame();
    void FrameLabel(const std::string& label);
    void DoAction(const ActionBuilder& actions);
    int frames() const { return frames_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int frames_ = 0;
};

enum class Compression { kNone, kZlib, kLzma };

class SwfWriter : public TagList {
public:
    // Stage of width x height pixels.
    SwfWriter(int width, int height, double frame_rate, int version = 8);
    void SetBackground(Rgba c);
    void DefineShape(uint16_t id, const ShapeBuilder& shape);
    // Straight colours, rows top-down.
    void DefineBitsLossless(uint16_t id, const Bitmap& bitmap, bool with_alpha);
    // JPEG of the colours; the alpha (if any) goes zlib-compressed beside it.
    void DefineBitsJpeg(uint16_t id, const Bitmap& bitmap, bool with_alpha, int quality = 95);
    void DefineSprite(uint16_t id, const TagList& tags);
    // A DefineMorphShape from two shapes of the same edges and styles (solid
    // or gradient fills, plain lines): the start's records, the end's points.
    void DefineMorphShape(uint16_t id, const ShapeBuilder& start, const ShapeBuilder& end);
    // The file, ended with an End tag.
    std::vector<uint8_t> Finish(Compression compression = Compression::kNone) const;

private:
    int version_;
    flash::Rect stage_;
    double frame_rate_;
};

}  // namespace lumora::flash
