/*
 * Turns the bytes of an SWF file into a Movie ready to play. LoadMovieFile reads the file,
 * ParseMovie checks the stage, and TimelineParser walks the tags, gathering display commands and
 * actions into frames and filing definitions under their ids. Shapes, glyphs, texts and morphs all
 * pass through lists of EdgeRecord, which BuildPaths cuts into paths. Definitions are read in file
 * order, so a text needs its font, and a DefineBits image its shared tables, to have come earlier.
 * A damaged definition is dropped and counted rather than ending the parse. MorphAt later makes a
 * plain shape between a morph's two states.
 */
#include "flash/movie.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lumora::flash {

// ---------------------------------------------------------------------------
// Matrices and colour transforms
// ---------------------------------------------------------------------------
Matrix Matrix::operator*(const Matrix& m) const {
    // The order matters: a scaling by 2 times a move by 10 gives tx = 2 * 10 = 20, while the move
    // times the scaling keeps tx = 10.
    return {a * m.a + c * m.b, b * m.a + d * m.b,       a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.tx + c * m.ty + tx, b * m.tx + d * m.ty + ty};
}

std::optional<Matrix> Matrix::Inverse() const {
    const double det = a * d - b * c;
    // A matrix that flattens the plane has no inverse. The threshold also refuses scales close to
    // zero: 1e-7 on both axes gives a determinant of 1e-14, and its inverse would enlarge
    // coordinates ten million times.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The new translation is the old one sent through the inverted linear part and negated: a = d
    // = 2 with tx = 10 gives ia = 0.5 and a tx of -5.
    return Matrix{ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

ColorTransform ColorTransform::operator*(const ColorTransform& in) const {
    ColorTransform out;
    for (int i = 0; i < 4; ++i) {
        // Multipliers count in 256ths, so one division brings the product back: 128 after 128
        // gives 64, a quarter. The inner add is scaled by the outer multiplier because the outer
        // transform acts on the inner one's result.
        out.mul[i] = static_cast<int16_t>(std::clamp(mul[i] * in.mul[i] / 256, -32768, 32767));
        out.add[i] = static_cast<int16_t>(std::clamp(add[i] + in.add[i] * mul[i] / 256, -32768, 32767));
    }
    return out;
}

Rgba ColorTransform::Apply(Rgba c) const {
    auto ch = [&](uint8_t v, int i) {
        // The sum is worked out in int and clamped only at the end, so a negative add can pull a
        // large product back into range: 200 with mul 512 and add -200 is 400 - 200 = 200.
        return static_cast<uint8_t>(std::clamp(v * mul[i] / 256 + add[i], 0, 255));
    };
    return {ch(c.r, 0), ch(c.g, 1), ch(c.b, 2), ch(c.a, 3)};
}

namespace {

// ---------------------------------------------------------------------------
// Records shared by several tags
// ---------------------------------------------------------------------------
Matrix ReadMatrix(BitReader& r) {
    // A matrix starts and ends on a byte boundary, hence the two Align calls. Parts whose flag is
    // 0 keep the identity's values.
    r.Align();
    Matrix m;
    if (r.Ub(1)) {
        const int bits = static_cast<int>(r.Ub(5));
        m.a = r.Fb(bits);
        m.d = r.Fb(bits);
    }
    // The first of the two skew values is b, which carries x into y, and the second is c. Swapping
    // them would turn rotations the other way.
    if (r.Ub(1)) {
        const int bits = static_cast<int>(r.Ub(5));
        m.b = r.Fb(bits);
        m.c = r.Fb(bits);
    }
    const int bits = static_cast<int>(r.Ub(5));
    m.tx = r.Sb(bits);
    m.ty = r.Sb(bits);
    r.Align();
    return m;
}

ColorTransform ReadCxform(BitReader& r, bool with_alpha) {
    r.Align();
    ColorTransform cx;
    // The flag for the add terms comes first, but the multipliers are stored before the add terms,
    // so the two loops below must keep their order. Without alpha the fourth channel stays at 256
    // and 0, which changes nothing.
    const bool has_add = r.Ub(1), has_mul = r.Ub(1);
    const int bits = static_cast<int>(r.Ub(4));
    const int channels = with_alpha ? 4 : 3;
    auto term = [&] { return static_cast<int16_t>(std::clamp(r.Sb(bits), -32768, 32767)); };
    if (has_mul)
        for (int i = 0; i < channels; ++i) cx.mul[i] = term();
    if (has_add)
        for (int i = 0; i < channels; ++i) cx.add[i] = term();
    r.Align();
    return cx;
}

Rgba ReadRgb(BitReader& r) {
    Rgba c;
    c.r = r.U8();
    c.g = r.U8();
    c.b = r.U8();
    return c;
}

Rgba ReadColor(BitReader& r, bool with_alpha) {
    Rgba c = ReadRgb(r);
    if (with_alpha) c.a = r.U8();
    return c;
}

std::optional<FillStyle> ReadFillStyle(BitReader& r, int version) {
    // Colours carry an alpha byte from shape version 3 on; before that ReadColor leaves alpha at
    // 255.
    const bool alpha = version >= 3;
    FillStyle f;
    const uint8_t type = r.U8();
    switch (type) {
    case 0x00:
        f.color = ReadColor(r, alpha);
        return f;
    case 0x10:
    case 0x12:
    case 0x13: {
        f.type = type == 0x10 ? FillType::kLinear : type == 0x12 ? FillType::kRadial : FillType::kFocal;
        f.matrix = ReadMatrix(r);
        const uint32_t spread = r.Ub(2);
        f.spread = spread == 1 ? Spread::kReflect : spread == 2 ? Spread::kRepeat : Spread::kPad;
        f.linear_rgb = r.Ub(2) == 1;
        const uint32_t count = r.Ub(4);
        for (uint32_t i = 0; i < count; ++i) {
            GradientStop s;
            s.ratio = r.U8();
            s.color = ReadColor(r, alpha);
            f.stops.push_back(s);
        }
        // The focal point is stored after the last stop, so it cannot be read with the other
        // gradient fields. It is held just short of the circle's edge on either side.
        if (f.type == FillType::kFocal) f.focal = std::clamp(r.Fixed8(), -0.98, 0.98);
        // FillStyle promises at least one stop for a gradient, so a gradient without any becomes a
        // fully transparent solid fill.
        if (f.stops.empty()) {
            f.type = FillType::kSolid;
            f.color = {0, 0, 0, 0};
        }
        return f;
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        f.type = FillType::kBitmap;
        f.bitmap_id = r.U16();
        f.matrix = ReadMatrix(r);
        f.repeat = type == 0x40 || type == 0x42;
        f.smooth = type == 0x40 || type == 0x41;
        return f;
    default:
        return std::nullopt;  // the rest of the shape cannot be read after it
    }
}

uint32_t ReadCount(BitReader& r, int version) {
    uint32_t count = r.U8();
    // 0xff announces a 16-bit count, except in version 1, where it is simply 255. The result can
    // reach 65535, so callers check it against their limit before they loop.
    if (count == 0xff && version >= 2) count = r.U16();
    return count;
}

bool ReadStyles(BitReader& r, int version, const Limits& limits, Shape* shape) {
    const uint32_t fills = ReadCount(r, version);
    // The limit covers what a shape gathers over all its style arrays, since ReadRecords calls
    // this again for styles that appear among the records. It is tested before any style of the
    // array is read.
    if (shape->fills.size() + fills > limits.max_styles) return false;
    // The loop ends at the first failed read. Reads past the end give 0, and a fill type of 0
    // would otherwise pass as a solid fill until the count ran out.
    for (uint32_t i = 0; i < fills && r.ok(); ++i) {
        auto f = ReadFillStyle(r, version);
        if (!f) return false;
        shape->fills.push_back(std::move(*f));
    }
    const uint32_t lines = ReadCount(r, version);
    if (shape->lines.size() + lines > limits.max_styles) return false;
    for (uint32_t i = 0; i < lines && r.ok(); ++i) {
        LineStyle l;
        l.width = r.U16();
        if (version >= 4) {
            // These fields make up 16 bits (2 + 2 + 1 + 3 + 5 + 1 + 2). The unused ones must be
            // read as well, or the miter limit and the colour behind them would be taken from the
            // wrong bits.
            const uint32_t start_cap = r.Ub(2);
            const uint32_t join = r.Ub(2);
            const bool has_fill = r.Ub(1);
            r.Ub(3);  // scaling and hinting flags: we always scale
            r.Ub(5);
            r.Ub(1);  // no-close
            r.Ub(2);  // end cap: drawn like the start cap
            l.cap = start_cap == 1 ? LineStyle::kNone : start_cap == 2 ? LineStyle::kSquare
                                                                        : LineStyle::kRound;
            l.join = join == 1 ? LineStyle::kBevel : join == 2 ? LineStyle::kMiter
                                                                : LineStyle::kRoundJoin;
            if (join == 2) l.miter_limit = std::clamp(r.Fixed8(), 1.0, 100.0);
            if (has_fill) {
                auto f = ReadFillStyle(r, version);
                if (!f) return false;
                // A solid fill is folded into the plain colour, so `fill` is set only for
                // gradients and bitmaps.
                if (f->type == FillType::kSolid) l.color = f->color;
                else l.fill = std::move(*f);
            } else {
                l.color = ReadColor(r, true);
            }
        } else {
            l.color = ReadColor(r, version >= 3);
        }
        shape->lines.push_back(std::move(l));
    }
    return r.ok();
}

}  // namespace

// ---------------------------------------------------------------------------
// Shapes
// ---------------------------------------------------------------------------
namespace {

// One shape record with absolute coordinates and resolved style indices.
struct EdgeRecord {
    // The order is the same as in MorphEdge::Kind. ParseMorphShape and MorphAt cast between the
    // two, so they must change together.
    enum Kind { kStyle, kMove, kLine, kCurve } kind;
    double cx = 0, cy = 0, x = 0, y = 0;  // curve control; end point (or move target)
    int fill0 = -1, fill1 = -1, line = -1;  // kStyle
};

// Reads shape records until their end. New styles inside the records are
// appended to `shape` (only when it is given); indices are resolved against
// the style arrays in force. False for a damaged or oversized shape.
bool ReadRecords(BitReader& r, int version, const Limits& limits, Shape* shape,
                 size_t fill_count, size_t line_count, std::vector<EdgeRecord>* out) {
    r.Align();
    int fill_bits = static_cast<int>(r.Ub(4));
    int line_bits = static_cast<int>(r.Ub(4));
    size_t fill_base = 0, line_base = 0;
    auto style = [](uint32_t index, size_t base, size_t count) {
        // Stored indices start at 1, with 0 for none, and the base turns them into places in the
        // shape's joined lists: index 2 with base 5 gives 6. An index beyond the array in force
        // becomes -1, which keeps the stored indices in range.
        return index == 0 || index > count ? -1 : static_cast<int>(base + index - 1);
    };
    EdgeRecord current{EdgeRecord::kStyle};
    double x = 0, y = 0;
    for (uint32_t records = 0;; ++records) {
        // A shape with too many records or too little data is refused whole; the callers keep no
        // half-read outline.
        if (records >= limits.max_shape_records || !r.ok()) return false;
        if (r.Ub(1) == 0) {
            const uint32_t flags = r.Ub(5);
            if (flags == 0) return r.ok();
            if (flags & 1) {
                const int bits = static_cast<int>(r.Ub(5));
                // A move gives a position from the shape's origin, unlike the edges below, which
                // add to the pen.
                x = r.Sb(bits);
                y = r.Sb(bits);
            }
            if (flags & 2) current.fill0 = style(r.Ub(fill_bits), fill_base, fill_count);
            if (flags & 4) current.fill1 = style(r.Ub(fill_bits), fill_base, fill_count);
            if (flags & 8) current.line = style(r.Ub(line_bits), line_base, line_count);
            if ((flags & 16) && version >= 2 && shape) {
                // New styles are appended and the bases move up, so the indices already handed out
                // stay valid: after a first array of 3 fills, index 1 of the next one resolves to
                // 3. The index widths are read again because they belong to the new arrays.
                fill_base = shape->fills.size();
                line_base = shape->lines.size();
                if (!ReadStyles(r, version, limits, shape)) return false;
                fill_count = shape->fills.size() - fill_base;
                line_count = shape->lines.size() - line_base;
                r.Align();
                fill_bits = static_cast<int>(r.Ub(4));
                line_bits = static_cast<int>(r.Ub(4));
                current.fill0 = current.fill1 = current.line = -1;
            }
            if (flags & 0x0e) out->push_back(current);
            out->push_back({EdgeRecord::kMove, 0, 0, x, y});
            continue;
        }
        const bool straight = r.Ub(1);
        // The stored width is 2 less than the real one: 0 stands for 2 bits and 15 for 17.
        const int bits = static_cast<int>(r.Ub(4)) + 2;
        if (straight) {
            double dx = 0, dy = 0;
            // The first flag marks a line with both deltas. Without it a second flag tells a
            // vertical line from a horizontal one, and the delta that is not stored stays 0.
            if (r.Ub(1)) {
                dx = r.Sb(bits);
                dy = r.Sb(bits);
            } else if (r.Ub(1)) {
                dy = r.Sb(bits);
            } else {
                dx = r.Sb(bits);
            }
            x += dx;
            y += dy;
            out->push_back({EdgeRecord::kLine, 0, 0, x, y});
        } else {
            // The control point counts from the pen, but the end point counts from the control
            // point. With the pen at 100, deltas of 20 and 30 give a control at 120 and an end at
            // 150.
            const double cx = x + r.Sb(bits), cy = y + r.Sb(bits);
            x = cx + r.Sb(bits);
            y = cy + r.Sb(bits);
            out->push_back({EdgeRecord::kCurve, cx, cy, x, y});
        }
    }
}

// Paths from records: a new path at every style change or move.
void BuildPaths(const std::vector<EdgeRecord>& records, Shape* shape) {
    // A path is opened only when an edge arrives, so moves and style changes in a row leave no
    // empty paths. It starts at the pen, which is why moves and edges both keep x and y up to
    // date.
    EdgeRecord styles{EdgeRecord::kStyle};
    ShapePath* path = nullptr;
    double x = 0, y = 0;
    for (const EdgeRecord& e : records) {
        switch (e.kind) {
        case EdgeRecord::kStyle:
            styles = e;
            path = nullptr;
            continue;
        case EdgeRecord::kMove:
            x = e.x;
            y = e.y;
            path = nullptr;
            continue;
        case EdgeRecord::kLine:
        case EdgeRecord::kCurve:
            if (!path) {
                shape->paths.push_back({styles.fill0, styles.fill1, styles.line, {{x, y}}, {0}});
                // Adding to `paths` may move its elements, so this pointer is taken again after
                // each push_back and dropped at every move or style change.
                path = &shape->paths.back();
            }
            if (e.kind == EdgeRecord::kCurve) {
                // `points` and `control` must stay the same length. A line adds one entry to each
                // and a curve two: its control point marked 1, then its end marked 0.
                path->points.push_back({e.cx, e.cy});
                path->control.push_back(1);
            }
            path->points.push_back({e.x, e.y});
            path->control.push_back(0);
            x = e.x;
            y = e.y;
        }
    }
}

}  // namespace

std::optional<Shape> ParseShape(BitReader r, int version, const Limits& limits) {
    Shape shape;
    shape.bounds = r.ReadRect();
    if (version >= 4) {
        r.ReadRect();  // edge bounds
        r.U8();        // winding and scaling flags
    }
    // The styles must be read first: their counts tell ReadRecords which indices are valid, and
    // the records begin where the styles end. Both take the reader by reference to carry that
    // position on.
    if (!ReadStyles(r, version, limits, &shape)) return std::nullopt;
    std::vector<EdgeRecord> records;
    if (!ReadRecords(r, version, limits, &shape, shape.fills.size(), shape.lines.size(), &records))
        return std::nullopt;
    BuildPaths(records, &shape);
    return shape;
}

// ---------------------------------------------------------------------------
// Morph shapes
// ---------------------------------------------------------------------------
namespace {

bool ReadMorphFill(BitReader& r, FillStyle* start, FillStyle* end) {
    const uint8_t type = r.U8();
    // Start and end get the same fill type in every case, so MixFill can copy the start and blend
    // only colours, matrices, focal points and stops.
    start->type = end->type = FillType::kSolid;
    switch (type) {
    case 0x00:
        start->color = ReadColor(r, true);
        end->color = ReadColor(r, true);
        return r.ok();
    case 0x10:
    case 0x12:
    case 0x13: {
        const FillType t = type == 0x10 ? FillType::kLinear : type == 0x12 ? FillType::kRadial : FillType::kFocal;
        start->type = end->type = t;
        start->matrix = ReadMatrix(r);
        end->matrix = ReadMatrix(r);
        const uint8_t head = r.U8();
        const uint32_t spread = head >> 6;
        start->spread = end->spread = spread == 1 ? Spread::kReflect : spread == 2 ? Spread::kRepeat : Spread::kPad;
        start->linear_rgb = end->linear_rgb = ((head >> 4) & 3) == 1;
        // Each stop is stored as a pair, start then end. Both lists therefore have the same
        // length, and MixFill can match them by index.
        for (int i = 0; i < (head & 15); ++i) {
            GradientStop a, b;
            a.ratio = r.U8();
            a.color = ReadColor(r, true);
            b.ratio = r.U8();
            b.color = ReadColor(r, true);
            start->stops.push_back(a);
            end->stops.push_back(b);
        }
        if (t == FillType::kFocal) {
            start->focal = std::clamp(r.Fixed8(), -0.98, 0.98);
            end->focal = std::clamp(r.Fixed8(), -0.98, 0.98);
        }
        if (start->stops.empty()) {
            start->type = end->type = FillType::kSolid;
            start->color = end->color = {0, 0, 0, 0};
        }
        return r.ok();
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        start->type = end->type = FillType::kBitmap;
        start->bitmap_id = end->bitmap_id = r.U16();
        start->matrix = ReadMatrix(r);
        end->matrix = ReadMatrix(r);
        start->repeat = end->repeat = type == 0x40 || type == 0x42;
        start->smooth = end->smooth = type == 0x40 || type == 0x41;
        return r.ok();
    default:
        return false;
    }
}

bool ReadMorphStyles(BitReader& r, int version, const Limits& limits, MorphShape* m) {
    // Passing 2 lets 0xff announce a 16-bit count whatever the morph version is.
    const uint32_t fills = ReadCount(r, 2);
    if (fills > limits.max_styles) return false;
    for (uint32_t i = 0; i < fills && r.ok(); ++i) {
        FillStyle a, b;
        if (!ReadMorphFill(r, &a, &b)) return false;
        m->start.fills.push_back(std::move(a));
        m->end.fills.push_back(std::move(b));
    }
    const uint32_t lines = ReadCount(r, 2);
    if (lines > limits.max_styles) return false;
    for (uint32_t i = 0; i < lines && r.ok(); ++i) {
        LineStyle a, b;
        a.width = r.U16();
        b.width = r.U16();
        if (version >= 2) {
            const uint32_t cap = r.Ub(2), join = r.Ub(2);
            const bool has_fill = r.Ub(1);
            // Eleven unused flag bits. With the five read just before they fill 16, so the miter
            // limit, fill or colour that follows starts on a whole byte.
            r.Ub(3 + 5 + 1 + 2);
            a.cap = b.cap = cap == 1 ? LineStyle::kNone : cap == 2 ? LineStyle::kSquare : LineStyle::kRound;
            a.join = b.join = join == 1 ? LineStyle::kBevel : join == 2 ? LineStyle::kMiter : LineStyle::kRoundJoin;
            if (join == 2) a.miter_limit = b.miter_limit = std::clamp(r.Fixed8(), 1.0, 100.0);
            if (has_fill) {
                FillStyle fa, fb;
                if (!ReadMorphFill(r, &fa, &fb)) return false;
                // Looking at one fill is enough, as ReadMorphFill gives both the same type.
                if (fa.type == FillType::kSolid) {
                    a.color = fa.color;
                    b.color = fb.color;
                } else {
                    a.fill = std::move(fa);
                    b.fill = std::move(fb);
                }
            } else {
                a.color = ReadColor(r, true);
                b.color = ReadColor(r, true);
            }
        } else {
            a.color = ReadColor(r, true);
            b.color = ReadColor(r, true);
        }
        m->start.lines.push_back(std::move(a));
        m->end.lines.push_back(std::move(b));
    }
    return r.ok();
}

}  // namespace

std::optional<MorphShape> ParseMorphShape(BitReader r, int version, const Limits& limits) {
    MorphShape m;
    m.start.bounds = r.ReadRect();
    m.end.bounds = r.ReadRect();
    if (version >= 2) {
        r.ReadRect();
        r.ReadRect();
        r.U8();
    }
    // The end edges start `offset` bytes after the offset field.
    const uint32_t offset = r.U32();
    // Sub moves `r` past the styles and the start's edges, so what is left is the end's edges. An
    // offset larger than the tag makes `r` fail, which the next check catches.
    BitReader styles_and_start = r.Sub(offset);
    BitReader end_edges(r.Rest());
    if (!r.ok() || !ReadMorphStyles(styles_and_start, version, limits, &m)) return std::nullopt;
    std::vector<EdgeRecord> start, end;
    const size_t fills = m.start.fills.size(), lines = m.start.lines.size();
    // Without a shape ReadRecords appends no styles, so the indices of both outlines are checked
    // against the counts of the start's arrays, which the end shares.
    if (!ReadRecords(styles_and_start, 3, limits, nullptr, fills, lines, &start) ||
        !ReadRecords(end_edges, 3, limits, nullptr, fills, lines, &end))
        return std::nullopt;
    // Edges are paired by position below. The end's own style records would push the two lists out
    // of step, and the styles are taken from the start anyway.
    std::erase_if(end, [](const EdgeRecord& e) { return e.kind == EdgeRecord::kStyle; });
    // The end holds the same edges as the start, in order: the start's styles
    // with the end's points. A line paired with a curve bends with a control
    // point halfway along it.
    size_t k = 0;
    Point start_pen, end_pen;
    for (const EdgeRecord& a : start) {
        MorphEdge edge;
        edge.kind = static_cast<MorphEdge::Kind>(a.kind);
        if (a.kind == EdgeRecord::kStyle) {
            edge.fill0 = a.fill0;
            edge.fill1 = a.fill1;
            edge.line = a.line;
            m.edges.push_back(edge);
            continue;
        }
        if (a.kind == EdgeRecord::kMove) {
            const bool paired = k < end.size() && end[k].kind == EdgeRecord::kMove;
            const EdgeRecord& b = paired ? end[k++] : a;
            edge.start_point = start_pen = {a.x, a.y};
            edge.end_point = end_pen = {b.x, b.y};
            m.edges.push_back(edge);
            continue;
        }
        while (k < end.size() && end[k].kind == EdgeRecord::kMove) end_pen = {end[k].x, end[k].y}, ++k;
        if (k >= end.size()) return std::nullopt;  // fewer end edges than start edges
        const EdgeRecord& b = end[k++];
        const bool curve = a.kind == EdgeRecord::kCurve || b.kind == EdgeRecord::kCurve;
        edge.kind = curve ? MorphEdge::kCurve : MorphEdge::kLine;
        // The midpoint is taken between the pen and the line's end, so the line stays straight in
        // its own state: from (0, 0) to (40, 20) the control is (20, 10). This is what the two
        // pens are kept for.
        edge.start_control = a.kind == EdgeRecord::kCurve ? Point{a.cx, a.cy}
                                                          : Point{(start_pen.x + a.x) / 2, (start_pen.y + a.y) / 2};
        edge.end_control = b.kind == EdgeRecord::kCurve ? Point{b.cx, b.cy}
                                                        : Point{(end_pen.x + b.x) / 2, (end_pen.y + b.y) / 2};
        edge.start_point = start_pen = {a.x, a.y};
        edge.end_point = end_pen = {b.x, b.y};
        m.edges.push_back(edge);
    }
    return m;
}

namespace {
double Mix(double a, double b, double t) { return a + (b - a) * t; }
// Rounds instead of cutting: halfway between 0 and 255 is 127.5, which becomes 128. With t within
// 0..1, as MorphAt ensures, the result cannot leave the range of a byte.
uint8_t MixByte(uint8_t a, uint8_t b, double t) { return static_cast<uint8_t>(std::lround(Mix(a, b, t))); }
Rgba MixColor(Rgba a, Rgba b, double t) {
    return {MixByte(a.r, b.r, t), MixByte(a.g, b.g, t), MixByte(a.b, b.b, t), MixByte(a.a, b.a, t)};
}
Matrix MixMatrix(const Matrix& a, const Matrix& b, double t) {
    return {Mix(a.a, b.a, t), Mix(a.b, b.b, t), Mix(a.c, b.c, t), Mix(a.d, b.d, t), Mix(a.tx, b.tx, t), Mix(a.ty, b.ty, t)};
}
FillStyle MixFill(const FillStyle& a, const FillStyle& b, double t) {
    FillStyle f = a;
    f.color = MixColor(a.color, b.color, t);
    f.matrix = MixMatrix(a.matrix, b.matrix, t);
    f.focal = Mix(a.focal, b.focal, t);
    for (size_t i = 0; i < f.stops.size() && i < b.stops.size(); ++i) {
        f.stops[i].ratio = MixByte(a.stops[i].ratio, b.stops[i].ratio, t);
        f.stops[i].color = MixColor(a.stops[i].color, b.stops[i].color, t);
    }
    return f;
}
Point MixPoint(Point a, Point b, double t) { return {Mix(a.x, b.x, t), Mix(a.y, b.y, t)}; }
}  // namespace

Shape MorphAt(const MorphShape& m, double t) {
    t = std::clamp(t, 0.0, 1.0);
    Shape shape;
    shape.bounds = m.start.bounds;
    // ReadMorphStyles adds fills and lines to start and end in pairs, so one index is valid in
    // both.
    for (size_t i = 0; i < m.start.fills.size(); ++i) shape.fills.push_back(MixFill(m.start.fills[i], m.end.fills[i], t));
    for (size_t i = 0; i < m.start.lines.size(); ++i) {
        LineStyle l = m.start.lines[i];
        const LineStyle& e = m.end.lines[i];
        l.width = Mix(l.width, e.width, t);
        l.color = MixColor(l.color, e.color, t);
        // The line's fill is blended only when both ends have one; the parser sets both or
        // neither.
        if (l.fill && e.fill) l.fill = MixFill(*l.fill, *e.fill, t);
        shape.lines.push_back(std::move(l));
    }
    std::vector<EdgeRecord> records;
    records.reserve(m.edges.size());
    // The blended points go back into EdgeRecords in their old order, moves and style changes
    // included, so that BuildPaths can cut them just as it does for a plain shape.
    for (const MorphEdge& e : m.edges) {
        EdgeRecord r{static_cast<EdgeRecord::Kind>(e.kind)};
        r.fill0 = e.fill0;
        r.fill1 = e.fill1;
        r.line = e.line;
        const Point c = MixPoint(e.start_control, e.end_control, t), p = MixPoint(e.start_point, e.end_point, t);
        r.cx = c.x;
        r.cy = c.y;
        r.x = p.x;
        r.y = p.y;
        records.push_back(r);
    }
    BuildPaths(records, &shape);
    return shape;
}

// ---------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------
namespace {

// Inflates exactly `size` bytes; nullopt when the data holds fewer.
std::optional<std::vector<uint8_t>> InflateExact(std::span<const uint8_t> in, size_t size) {
    // The whole buffer is allocated before any data is looked at, so callers must bound `size`
    // first; both do so through SideOk.
    std::vector<uint8_t> out(size);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(size);
    int rc = Z_OK;
    while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_SYNC_FLUSH);
    // What counts is a full buffer, not the return code. Data that goes on after `size` bytes is
    // accepted, while a stream that ends or breaks before that is refused.
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (!full) return std::nullopt;
    return out;
}

bool SideOk(int w, int h, const Limits& limits) {
    return w > 0 && h > 0 && w <= limits.max_bitmap_side && h <= limits.max_bitmap_side;
}

}  // namespace

std::optional<Bitmap> ParseLossless(BitReader r, bool alpha, const Limits& limits) {
    const uint8_t format = r.U8();
    Bitmap bm;
    bm.width = r.U16();
    bm.height = r.U16();
    if (!r.ok() || !SideOk(bm.width, bm.height, limits)) return std::nullopt;
    const size_t w = bm.width, h = bm.height;
    // Rows of the palette and 15-bit formats are padded to 4 bytes: 5 pixels take 8 bytes with a
    // palette and 12 with 15-bit colours. Format 5 has 4 bytes a pixel and needs no padding.
    size_t table = 0, stride = 0;
    if (format == 3) {
        // The size is stored as one less than it is, so a byte can express 1 to 256 colours.
        table = size_t{r.U8()} + 1;
        stride = (w + 3) & ~size_t{3};
    } else if (format == 4 && !alpha) {
        stride = (w * 2 + 3) & ~size_t{3};
    } else if (format == 5) {
        stride = w * 4;
    } else {
        return std::nullopt;
    }
    const size_t entry = alpha ? 4 : 3;
    // Palette and rows share one compressed stream, so they are inflated together, and the rows
    // start table * entry bytes in. Without a palette `table` is 0 and they start at the front.
    auto data = InflateExact(r.Rest(), table * entry + stride * h);
    if (!data) return std::nullopt;
    const uint8_t* d = data->data();
    bm.pixels.resize(w * h);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = d + table * entry + y * stride;
        for (size_t x = 0; x < w; ++x) {
            Rgba& px = bm.pixels[y * w + x];
            if (format == 3) {
                const size_t i = row[x];
                // An index beyond the palette gives a transparent pixel. Looking it up would read
                // from the pixel rows, which lie right behind the palette.
                if (i >= table) {
                    px = {0, 0, 0, 0};
                    continue;
                }
                const uint8_t* c = d + i * entry;
                px = {c[0], c[1], c[2], alpha ? c[3] : uint8_t{255}};
            } else if (format == 4) {
                const unsigned v = (row[x * 2] << 8) | row[x * 2 + 1];
                // Repeats the top three bits at the low end so that the whole range is reached: 31
                // becomes 255, 16 becomes 132 and 0 stays 0.
                auto five = [](unsigned f) { return static_cast<uint8_t>((f << 3) | (f >> 2)); };
                px = {five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31), 255};
            } else {
                const uint8_t* c = row + x * 4;
                // The first of the four bytes is the alpha, or unused when the tag has none; the
                // colours follow it.
                px = {c[1], c[2], c[3], alpha ? c[0] : uint8_t{255}};
            }
            // Bitmap holds straight colours, so each one is divided by the alpha: 64 at alpha 128
            // becomes 127. A colour larger than its alpha would pass 255 and is capped. Alpha 0
            // cannot be divided by and has its own branch, and 255 needs no change.
            if (alpha && format == 5 && px.a > 0 && px.a < 255) {
                // Stored premultiplied.
                auto un = [&](uint8_t v) { return static_cast<uint8_t>(std::min(255, v * 255 / px.a)); };
                px = {un(px.r), un(px.g), un(px.b), px.a};
            } else if (alpha && format == 5 && px.a == 0) {
                px = {0, 0, 0, 0};
            }
        }
    }
    return bm;
}

namespace {

bool StartsWith(std::span<const uint8_t> d, std::initializer_list<uint8_t> prefix) {
    return d.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), d.begin());
}

std::optional<Bitmap> DecodeJpeg(std::span<const uint8_t> jpeg, const Limits& limits) {
    if (jpeg.empty()) return std::nullopt;
    tjhandle tj = tjInitDecompress();
    if (!tj) return std::nullopt;
    std::optional<Bitmap> result;
    int w = 0, h = 0, sub = 0, space = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    // The sides come from the JPEG's own header and are checked before the pixel buffer is
    // allocated from them.
    if (tjDecompressHeader3(tj, data, size, &w, &h, &sub, &space) == 0 && SideOk(w, h, limits)) {
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        // A pitch of 0 asks for rows without padding, so pixel i starts at byte i * 3 in the loop
        // below.
        if (tjDecompress2(tj, data, size, rgb.data(), w, 0, h, TJPF_RGB, 0) == 0) {
            Bitmap bm;
            bm.width = w;
            bm.height = h;
            bm.pixels.resize(size_t(w) * h);
            for (size_t i = 0; i < bm.pixels.size(); ++i)
                bm.pixels[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255};
            result = std::move(bm);
        }
    }
    // Failures above fall through to this line instead of returning, so that the handle is
    // released on them as well.
    tjDestroy(tj);
    return result;
}

// Old writers put an end-of-image and a new start-of-image (FF D9 FF D8)
// before the data or between the tables and the image; decoders refuse that.
std::vector<uint8_t> CleanJpeg(std::span<const uint8_t> d) {
    std::vector<uint8_t> out(d.begin(), d.end());
    if (StartsWith(d, {0xff, 0xd9, 0xff, 0xd8})) out.erase(out.begin(), out.begin() + 4);
    // The search begins behind the first two bytes, the image's own start marker, and stops after
    // one removal.
    for (size_t i = 2; i + 4 <= out.size(); ++i) {
        if (out[i] == 0xff && out[i + 1] == 0xd9 && out[i + 2] == 0xff && out[i + 3] == 0xd8) {
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i),
                      out.begin() + static_cast<std::ptrdiff_t>(i) + 4);
            break;
        }
    }
    return out;
}

}  // namespace

std::optional<Bitmap> ParseJpeg(BitReader r, int jpeg_version, std::span<const uint8_t> tables,
                                const Limits& limits) {
    size_t alpha_offset = 0;
    if (jpeg_version == 3) alpha_offset = r.U32();
    std::span<const uint8_t> rest = r.Rest();
    if (!r.ok()) return std::nullopt;
    std::span<const uint8_t> image = rest;
    if (jpeg_version == 3) {
        // The offset counts from the end of its own field, so it is also the length of the JPEG
        // data, with the alpha behind it. It must be checked before `first`, which requires that
        // many bytes to be there.
        if (alpha_offset > rest.size()) return std::nullopt;
        image = rest.first(alpha_offset);
    }
    // PNG and GIF data in these tags are not read.
    if (StartsWith(image, {0x89, 'P', 'N', 'G'}) || StartsWith(image, {'G', 'I', 'F'}))
        return std::nullopt;
    std::vector<uint8_t> jpeg;
    if (jpeg_version == 1) {
        // The shared tables (without their end) before the image (without its start).
        std::vector<uint8_t> t = CleanJpeg(tables);
        std::vector<uint8_t> i = CleanJpeg(image);
        if (t.size() >= 2 && t[t.size() - 2] == 0xff && t.back() == 0xd9) t.resize(t.size() - 2);
        jpeg = std::move(t);
        // The image loses its start marker only when tables come before it and supply one. Without
        // tables it has to keep its own.
        const size_t skip = i.size() >= 2 && i[0] == 0xff && i[1] == 0xd8 && !jpeg.empty() ? 2 : 0;
        jpeg.insert(jpeg.end(), i.begin() + static_cast<std::ptrdiff_t>(skip), i.end());
    } else {
        jpeg = CleanJpeg(image);
    }
    auto bm = DecodeJpeg(jpeg, limits);
    if (!bm) return std::nullopt;
    if (jpeg_version == 3) {
        // The alpha is one byte per decoded pixel, so its size is known only after the JPEG is
        // decoded. If it cannot be inflated in full, the picture stays opaque instead of being
        // lost.
        auto alpha = InflateExact(rest.subspan(alpha_offset), bm->pixels.size());
        if (alpha)
            for (size_t i = 0; i < bm->pixels.size(); ++i) bm->pixels[i].a = (*alpha)[i];
    }
    return bm;
}

// ---------------------------------------------------------------------------
// Timelines and the movie
// ---------------------------------------------------------------------------
namespace {

// Reads a DoAction body into the actions we carry out. Pushed constants are
// followed so that gotoFrame2 with a constant frame works; anything that may
// use the stack in ways we do not follow forgets what was pushed.
void ReadActions(BitReader r, const Limits& limits, std::vector<Action>* out) {
    std::optional<std::variant<double, std::string>> pushed;
    // `n` limits the actions read from this tag, while `add` limits what the frame holds, since
    // several DoAction tags may add to the same frame.
    for (uint32_t n = 0; n < limits.max_actions_per_frame && r.ok() && r.BytesLeft(); ++n) {
        const uint8_t code = r.U8();
        if (code == 0) break;
        BitReader body;
        // Codes from 0x80 up carry a 16-bit length and a body. Reading the body through its own
        // reader keeps the loop in step even when the action is unknown or its body is only partly
        // used.
        if (code >= 0x80) body = r.Sub(r.U16());
        if (!r.ok()) break;
        auto add = [&](Action a) {
            if (out->size() < limits.max_actions_per_frame) out->push_back(std::move(a));
        };
        switch (code) {
        case 0x04: add({Action::kNextFrame, 0, {}, false, false}); break;
        case 0x05: add({Action::kPrevFrame, 0, {}, false, false}); break;
        case 0x06: add({Action::kPlay, 0, {}, false, false}); break;
        case 0x07: add({Action::kStop, 0, {}, false, false}); break;
        case 0x81: add({Action::kGotoFrame, body.U16(), {}, false, false}); break;
        case 0x8c: add({Action::kGotoLabel, 0, body.String(), false, false}); break;
        case 0x8b: add({Action::kSetTarget, 0, body.String(), false, false}); break;
        case 0x96: {  // push: keep the last constant
            pushed.reset();
            while (body.ok() && body.BytesLeft()) {
                const uint8_t type = body.U8();
                if (type == 0) pushed = body.String();
                else if (type == 1) pushed = static_cast<double>(body.Float());
                else if (type == 6) pushed = body.Double();
                else if (type == 7) pushed = static_cast<double>(static_cast<int32_t>(body.U32()));
                else break;  // registers, constants pool entries and the rest: not followed
            }
            if (!body.ok()) pushed.reset();
            // Goes on without reaching the reset at the end of the loop, which would forget the
            // constant before the action that uses it is read.
            continue;
        }
        case 0x9f: {
            const uint8_t flags = body.U8();
            const int bias = (flags & 2) ? body.U16() : 0;
            const bool play = flags & 1;
            if (pushed && std::holds_alternative<double>(*pushed)) {
                const double f = std::get<double>(*pushed);
                // Pushed frame numbers start at 1 and Action::frame at 0: 5 with a bias of 10
                // gives 5 - 1 + 10 = 14. The range is tested before the cast because converting a
                // double that does not fit an int is undefined.
                if (std::isfinite(f) && f >= 1 && f <= 1e6)
                    add({Action::kGotoFrame, static_cast<int>(f) - 1 + bias, {}, true, play});
            } else if (pushed) {
                const std::string& label = std::get<std::string>(*pushed);
                char* end = nullptr;
                const long number = std::strtol(label.c_str(), &end, 10);
                // A string that parses as a number to its very end is a frame number, so "12"
                // jumps to frame 11. Any other string, "0" included, is kept as a label.
                if (!label.empty() && end && *end == 0 && number >= 1 && number <= 1000000)
                    add({Action::kGotoFrame, static_cast<int>(number) - 1 + bias, {}, true, play});
                else
                    add({Action::kGotoLabel, 0, label, true, play});
            }
            break;
        }
        default:
            break;
        }
        pushed.reset();
    }
}

// Filters have fixed sizes but for the gradient and convolution ones.
void SkipFilter(BitReader& r) {
    switch (r.U8()) {
    case 0: r.Bytes(23); return;  // drop shadow
    case 1: r.Bytes(9); return;   // blur
    case 2: r.Bytes(15); return;  // glow
    case 3: r.Bytes(27); return;  // bevel
    case 4:
    case 7: {  // gradient glow and gradient bevel
        const uint8_t n = r.U8();
        // Each colour takes four bytes and one for its ratio, and 19 fixed bytes follow: 2 colours
        // make 29.
        r.Bytes(size_t{n} * 5 + 19);
        return;
    }
    case 5: {  // convolution
        const uint8_t x = r.U8(), y = r.U8();
        // Divisor and bias take 8 bytes, each matrix entry 4, and colour and flags 5: a 3 x 3
        // matrix makes 8 + 36 + 5 = 49.
        r.Bytes(8 + size_t{x} * y * 4 + 5);
        return;
    }
    case 6: r.Bytes(80); return;  // colour matrix
    // The length of an unknown filter cannot be told, so nothing after it could be read in step.
    // Failing the reader makes ReadDefinition drop the button.
    default: r.Fail(); return;
    }
}

std::optional<PlaceCommand> ReadPlace(uint16_t code, BitReader r) {
    PlaceCommand p;
    if (code == kPlaceObject) {
        p.id = r.U16();
        p.depth = r.U16();
        p.matrix = ReadMatrix(r);
        // This oldest form of the tag has no flag for the colour transform; bytes left over after
        // the matrix are the only sign of one.
        if (r.ok() && r.BytesLeft()) p.cxform = ReadCxform(r, false);
        if (!r.ok()) return std::nullopt;
        return p;
    }
    const uint8_t flags = r.U8();
    const uint8_t flags2 = code == kPlaceObject3 ? r.U8() : 0;
    p.depth = r.U16();
    p.move = flags & 0x01;
    if (flags2 & 0x08 || ((flags2 & 0x10) && (flags & 0x02))) r.String();  // class name
    // The flagged fields follow each other without any marks, so this order is part of the format.
    // A field that is not flagged stays unset, which says that the tag gave no value and is not
    // the same as a default one.
    if (flags & 0x02) p.id = r.U16();
    if (flags & 0x04) p.matrix = ReadMatrix(r);
    if (flags & 0x08) p.cxform = ReadCxform(r, true);
    if (flags & 0x10) p.ratio = r.U16();
    if (flags & 0x20) p.name = r.String();
    if (flags & 0x40) p.clip_depth = r.U16();
    // Filters, blend modes and clip actions that follow are not used.
    if (!r.ok()) return std::nullopt;
    return p;
}

// A font's glyph outlines, in its em square (1024 units, 20480 for DefineFont3).
struct Font {
    std::vector<std::vector<EdgeRecord>> glyphs;
    double em = 1024;
};

// Glyph shapes are SHAPE records whose fill 1 is the text's colour. The
// glyph offsets count from the start of the offset table; a glyph that does
// not fit its tag is left empty.
std::optional<Font> ParseFont(std::span<const uint8_t> body, uint16_t code, const Limits& limits) {
    BitReader r(body);
    r.U16();  // id
    Font font;
    size_t count = 0;
    bool wide = false;
    if (code != kDefineFont) {
        wide = r.U8() & 0x08;
        r.U8();           // language
        r.Bytes(r.U8());  // name
        count = r.U16();
        if (code == kDefineFont3) font.em = 20480;
    }
    const size_t table = r.BytePos();
    std::vector<size_t> offsets;
    if (code == kDefineFont) {
        // The first offset also says how long the table is.
        const size_t first = r.U16();
        // Each entry takes two bytes and the glyphs follow the table, so a first offset of 8 means
        // 4 glyphs.
        count = first / 2;
        if (count) offsets.push_back(first);
        for (size_t i = 1; i < count && r.ok(); ++i) offsets.push_back(r.U16());
    } else {
        for (size_t i = 0; i < count && r.ok(); ++i) offsets.push_back(wide ? r.U32() : r.U16());
    }
    size_t end = body.size() - std::min(body.size(), table);
    // The later font tags store one more offset behind the table. It ends the last glyph, which
    // would otherwise run on to the end of the tag.
    if (code != kDefineFont && count) end = std::min<size_t>(end, wide ? r.U32() : r.U16());
    // This has to come before the loop: only when all reads succeeded does `offsets` hold `count`
    // entries.
    if (!r.ok()) return std::nullopt;
    const auto glyphs = body.subspan(std::min(body.size(), table));
    for (size_t i = 0; i < count; ++i) {
        const size_t from = offsets[i], to = i + 1 < count ? offsets[i + 1] : end;
        // The empty glyph is added before the checks, so that a glyph that cannot be read still
        // takes its place and the numbers used by texts keep matching.
        font.glyphs.emplace_back();
        if (from >= to || to > glyphs.size()) continue;
        BitReader g(glyphs.subspan(from, to - from));
        // Glyphs have no style arrays of their own. A count of 1 lets the stored index 1 through
        // as 0, which ParseText replaces with the text's colour.
        if (!ReadRecords(g, 1, limits, nullptr, 1, 1, &font.glyphs.back())) font.glyphs.back().clear();
    }
    return font;
}

// A text becomes a shape: each glyph's outline placed, scaled and moved by
// the text matrix, filled with its record's colour.
std::optional<Shape> ParseText(BitReader r, uint16_t code, const std::map<uint16_t, Font>& fonts,
                               const Limits& limits) {
    Shape shape;
    shape.bounds = r.ReadRect();
    const Matrix text = ReadMatrix(r);
    const int glyph_bits = r.U8(), advance_bits = r.U8();
    // Font, colour, height and position carry over from one text record to the next until a flag
    // changes them, so they live outside the loop.
    const Font* font = nullptr;
    double height = 0, x = 0, y = 0;
    int fill = -1;
    std::vector<EdgeRecord> records;
    while (r.ok()) {
        const uint8_t flags = r.U8();
        if (flags == 0) break;
        if (flags & 0x08) {
            const auto f = fonts.find(r.U16());
            // With an unknown font nothing is drawn, but the glyph entries are still read to stay
            // in step. The pointer stays valid because `fonts` does not change during this call.
            font = f == fonts.end() ? nullptr : &f->second;
        }
        if (flags & 0x04) {
            if (shape.fills.size() >= limits.max_styles) return std::nullopt;
            FillStyle colour;
            colour.color = ReadColor(r, code == kDefineText2);
            shape.fills.push_back(colour);
            fill = static_cast<int>(shape.fills.size()) - 1;
        }
        if (flags & 0x01) x = r.S16();
        if (flags & 0x02) y = r.S16();
        // The height belongs to the same flag as the font but is stored after the colour and the
        // offsets, hence the second test of 0x08.
        if (flags & 0x08) height = r.U16();
        const uint8_t glyphs = r.U8();
        for (uint8_t i = 0; i < glyphs && r.ok(); ++i) {
            const uint32_t index = r.Ub(glyph_bits);
            const int32_t advance = r.Sb(advance_bits);
            if (font && index < font->glyphs.size()) {
                // Scales from the font's em square to the text height: 512 units of a 1024 em at
                // height 240 become 120. The glyph is scaled and moved to x, y first, and the text
                // matrix is applied to the result.
                const double k = height / font->em;
                const Matrix place = text * Matrix{k, 0, 0, k, x, y};
                auto map = [&](double* px, double* py) {
                    const double ox = place.a * *px + place.c * *py + place.tx;
                    *py = place.b * *px + place.d * *py + place.ty;
                    *px = ox;
                };
                for (EdgeRecord e : font->glyphs[index]) {
                    if (e.kind == EdgeRecord::kStyle) {
                        // Index 0 is a glyph's only style. Until a record has set a colour `fill`
                        // is -1, and the glyph gets no fill.
                        e.fill0 = e.fill0 == 0 ? fill : -1;
                        e.fill1 = e.fill1 == 0 ? fill : -1;
                        e.line = -1;
                    } else {
                        map(&e.cx, &e.cy);
                        map(&e.x, &e.y);
                    }
                    if (records.size() >= limits.max_shape_records) return std::nullopt;
                    records.push_back(e);
                }
                // The next glyph starts with no fill until its own styles.
                records.push_back({EdgeRecord::kStyle});
            }
            // The position moves on even when the glyph was not drawn, so the rest of the line
            // keeps its place.
            x += advance;
        }
        // Glyph entries are packed by bits, but the next record starts on a whole byte.
        r.Align();
    }
    if (!r.ok()) return std::nullopt;
    BuildPaths(records, &shape);
    return shape;
}

// Holds what the tags of one movie share while it is parsed. It refers to the caller's Movie and
// Limits, and jpeg_tables points into the decoded body, so it must not outlive any of them.
struct TimelineParser {
    const Limits& limits;
    Movie& movie;
    std::span<const uint8_t> jpeg_tables;
    uint64_t bitmap_bytes = 0;
    std::map<uint16_t, Font> fonts;

    void Define(uint16_t id, Character c) {
        // The first definition of an id wins. A later one is dropped without being counted in
        // skipped_tags.
        if (!movie.characters.contains(id)) movie.characters.emplace(id, std::move(c));
    }

    // Reads tags into `timeline`; definitions only when `top` (sprites hold
    // control tags alone).
    void Read(std::span<const uint8_t> data, bool top, Timeline* timeline) {
        // Commands and actions gather in `frame` until a ShowFrame tag closes it. The recursion is
        // one level deep: a sprite's tags are read with `top` false and so cannot reach
        // ReadDefinition, which is what calls Read again.
        TagReader tags(data);
        Tag tag;
        Frame frame;
        bool frame_open = false;
        while (tags.Next(&tag)) {
            // A timeline that reaches the limit is cut there, and the frames read so far are kept.
            if (timeline->frames.size() >= limits.max_frames) break;
            if (TagVersion(tag.code) > kMaxSwfVersion) continue;
            BitReader r(tag.body);
            switch (tag.code) {
            case kShowFrame:
                timeline->frames.push_back(std::move(frame));
                frame = {};
                frame_open = false;
                continue;
            case kPlaceObject:
            case kPlaceObject2:
            case kPlaceObject3:
                if (auto p = ReadPlace(tag.code, r); p && frame.commands.size() < limits.max_objects_per_list) {
                    frame.commands.emplace_back(std::move(*p));
                    frame_open = true;
                } else {
                    ++movie.skipped_tags;
                }
                continue;
            case kRemoveObject:
            case kRemoveObject2: {
                if (tag.code == kRemoveObject) r.U16();
                RemoveCommand rm{r.U16()};
                if (r.ok() && frame.commands.size() < limits.max_objects_per_list) {
                    frame.commands.emplace_back(rm);
                    frame_open = true;
                } else {
                    ++movie.skipped_tags;
                }
                continue;
            }
            case kDoAction:
                ReadActions(r, limits, &frame.actions);
                frame_open = true;
                continue;
            case kFrameLabel: {
                const std::string label = r.String();
                // A label names the frame still being gathered, so its index is the number of
                // frames finished so far: after two ShowFrame tags it is 2. The first use of a
                // label wins.
                if (r.ok()) timeline->labels.emplace(label, static_cast<int>(timeline->frames.size()));
                continue;
            }
            default:
                break;
            }
            if (top) ReadDefinition(tag, r);
        }
        // Commands or actions after the last ShowFrame tag still make a frame of their own.
        if (frame_open) timeline->frames.push_back(std::move(frame));
            // Timeline promises at least one frame, so one without any gets an empty frame.
            if (timeline->frames.empty()) timeline->frames.emplace_back();
    }

    void AddBitmap(uint16_t id, std::optional<Bitmap> bm) {
        if (!bm) {
            ++movie.skipped_tags;
            return;
        }
        // The budget runs over the whole movie. A bitmap of 4096 x 4096 pixels at 4 bytes each
        // takes 64 MiB, so four of them use up the default of 256 MiB.
        const uint64_t bytes = uint64_t{bm->pixels.size()} * sizeof(Rgba);
        if (bitmap_bytes + bytes > limits.max_bitmap_bytes) {
            ++movie.skipped_tags;
            return;
        }
        bitmap_bytes += bytes;
        // Both maps hold the same pixels through one shared pointer, so they are stored and
        // counted once.
        auto shared = std::make_shared<const Bitmap>(std::move(*bm));
        movie.bitmaps.emplace(id, shared);
        Define(id, shared);
    }

    void ReadDefinition(const Tag& tag, BitReader r) {
        switch (tag.code) {
        case kSetBackgroundColor:
            movie.background = ReadRgb(r);
            return;
        case kDefineShape:
        case kDefineShape2:
        case kDefineShape3:
        case kDefineShape4: {
            const int version = tag.code == kDefineShape ? 1 : tag.code == kDefineShape2 ? 2
                              : tag.code == kDefineShape3 ? 3 : 4;
            const uint16_t id = r.U16();
            auto shape = ParseShape(r, version, limits);
            // ParseShape works on a copy of the reader, so r.ok() tells only whether the id could
            // be read; damage in the shape itself shows as nullopt.
            if (shape && r.ok()) Define(id, std::move(*shape));
            else ++movie.skipped_tags;
            return;
        }
        case kDefineFont:
        case kDefineFont2:
        case kDefineFont3: {
            const uint16_t id = r.U16();
            // ParseFont gets the whole body, not `r`, and reads past the id itself.
            auto font = ParseFont(tag.body, tag.code, limits);
            if (font && !fonts.contains(id)) fonts.emplace(id, std::move(*font));
            else if (!font) ++movie.skipped_tags;
            return;
        }
        case kDefineText:
        case kDefineText2: {
            const uint16_t id = r.U16();
            auto text = ParseText(r, tag.code, fonts, limits);
            if (text) Define(id, std::move(*text));
            else ++movie.skipped_tags;
            return;
        }
        case kJpegTables:
            // Only the place of the tables is kept. ParseJpeg joins them to each DefineBits image
            // that follows, and a later tables tag replaces them for the images after it.
            jpeg_tables = tag.body;
            return;
        case kDefineBits:
        case kDefineBitsJpeg2:
        case kDefineBitsJpeg3: {
            const uint16_t id = r.U16();
            const int version = tag.code == kDefineBits ? 1 : tag.code == kDefineBitsJpeg2 ? 2 : 3;
            AddBitmap(id, ParseJpeg(r, version, jpeg_tables, limits));
            return;
        }
        case kDefineBitsLossless:
        case kDefineBitsLossless2: {
            const uint16_t id = r.U16();
            AddBitmap(id, ParseLossless(r, tag.code == kDefineBitsLossless2, limits));
            return;
        }
        case kDefineMorphShape:
        case kDefineMorphShape2: {
            const uint16_t id = r.U16();
            auto morph = ParseMorphShape(r, tag.code == kDefineMorphShape ? 1 : 2, limits);
            if (morph) Define(id, std::move(*morph));
            else ++movie.skipped_tags;
            return;
        }
        case kDefineButton:
        case kDefineButton2: {
            // A button is drawn in its up state: a sprite of one frame.
            const uint16_t id = r.U16();
            if (tag.code == kDefineButton2) {
                r.U8();   // track as menu
                r.U16();  // where the actions start
            }
            Sprite button;
            button.timeline.frames.emplace_back();
            Frame& frame = button.timeline.frames.back();
            while (r.ok() && frame.commands.size() < limits.max_objects_per_list) {
                const uint8_t flags = r.U8();
                if (flags == 0 || !r.ok()) break;
                PlaceCommand p;
                p.id = r.U16();
                p.depth = r.U16();
                p.matrix = ReadMatrix(r);
                if (tag.code == kDefineButton2) {
                    p.cxform = ReadCxform(r, true);
                    if (flags & 0x10) {  // filters: not drawn, but read past
                        const uint8_t filters = r.U8();
                        for (uint8_t i = 0; i < filters && r.ok(); ++i) SkipFilter(r);
                    }
                    if (flags & 0x20) r.U8();  // blend mode
                }
                // Records of the other button states have to be read in full to find the next one,
                // but only those with flag 0x01, the up state, are placed.
                if ((flags & 0x01) && r.ok()) frame.commands.emplace_back(std::move(p));
            }
            if (!r.ok()) {
                ++movie.skipped_tags;
                return;
            }
            Define(id, std::move(button));
            return;
        }
        case kDefineSprite: {
            const uint16_t id = r.U16();
            const uint16_t frames = r.U16();
            if (!r.ok()) {
                ++movie.skipped_tags;
                return;
            }
            Sprite sprite;
            Read(r.Rest(), false, &sprite.timeline);
            (void)frames;  // the tags say how many frames there are
            Define(id, std::move(sprite));
            return;
        }
        default:
            return;  // tags we do not read
        }
    }
};

}  // namespace

std::optional<Movie> ParseMovie(std::span<const uint8_t> file, const Limits& limits) {
    auto body = ReadSwfBody(file, limits);
    if (!body) return std::nullopt;
    const Rect& f = body->header.frame;
    // A stage of no area, or of more than 100000 pixels a side, is no movie.
    const int64_t w = int64_t{f.xmax} - f.xmin, h = int64_t{f.ymax} - f.ymin;
    // The differences are taken in 64 bits because two int32_t edges far apart would overflow 32.
    // At 20 twips a pixel, 2000000 twips are the 100000 pixels.
    if (w <= 0 || h <= 0 || w > 2000000 || h > 2000000) return std::nullopt;
    Movie movie;
    movie.header = body->header;
    TimelineParser parser{limits, movie, {}, 0, {}};
    parser.Read(std::span(body->bytes).subspan(body->tags_offset), true, &movie.root);
    // JPEG tables point into the body, which goes now.
    return movie;
}

std::shared_ptr<const Movie> LoadMovieFile(const std::string& path, const Limits& limits) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The size of the file itself is held to the limit for decoded bytes before a buffer of that
    // size is allocated. A negative size means that the position could not be read.
    if (size < 0 || static_cast<uint64_t>(size) > limits.max_decoded_bytes) return nullptr;
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
    auto movie = ParseMovie(bytes, limits);
    if (!movie) return nullptr;
    return std::make_shared<const Movie>(std::move(*movie));
}

}  // namespace lumora::flash
