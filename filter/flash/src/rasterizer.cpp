/*
 * Draws a player's display tree into a 24-bit BGR picture with the AGG library. Draw clears the
 * picture and hands the root timeline to DrawList, which carries matrix, colour transform and
 * current mask down through nested sprites. Each shape is flattened and loaded into the compound
 * rasteriser by Build, then rendered with StyleHandler supplying the colours; a clip object goes
 * through the same Build but lands in an 8-bit mask instead. The rasteriser, point list, styles
 * and masks in Impl are scratch state reused from shape to shape, so one Rasterizer can serve only
 * one Draw at a time.
 */
#include "flash/rasterizer.h"

#include <agg_alpha_mask_u8.h>
#include <agg_basics.h>
#include <agg_color_gray.h>
#include <agg_color_rgba.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_amask_adaptor.h>
#include <agg_pixfmt_gray.h>
#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_compound_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_bin.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>
#include <vector>

namespace lumora::flash {

// Scales the stage uniformly to fit and centres it. An 8000 by 8000 stage at the origin on a 400
// by 300 picture gives k = min(0.05, 0.0375) = 0.0375, so it covers 300 pixels each way and x0 is
// 50. An empty stage or picture yields the zero matrix, which avoids dividing by zero.
Matrix StageToPicture(const Rect& stage, int width, int height) {
    const double sw = double(stage.xmax) - stage.xmin, sh = double(stage.ymax) - stage.ymin;
    if (sw <= 0 || sh <= 0 || width <= 0 || height <= 0) return {0, 0, 0, 0, 0, 0};
    const double k = std::min(width / sw, height / sh);
    const double x0 = (width - sw * k) / 2 - stage.xmin * k;
    const double y0 = (height - sh * k) / 2 - stage.ymin * k;
    return {k, 0, 0, k, x0, y0};
}

namespace {

using Color = agg::rgba8;
using PixFmt = agg::pixfmt_bgr24;
using Mask = agg::amask_no_clip_gray8;
using MaskedPixFmt = agg::pixfmt_amask_adaptor<PixFmt, Mask>;
using Compound = agg::rasterizer_compound_aa<agg::rasterizer_sl_clip_dbl>;

// Masks deeper than this draw what they clip unmasked.
constexpr size_t kMaxMaskLevels = 16;

Color ToAgg(Rgba c) { return Color(c.r, c.g, c.b, c.a); }

// Approximates linear light with a 2.2 power curve. Halfway between 0 and 255 comes back as 186,
// where plain mixing gives 128.
double ToLinear(double v) { return std::pow(v / 255.0, 2.2); }
uint8_t FromLinear(double v) {
    return static_cast<uint8_t>(std::clamp(std::pow(v, 1 / 2.2) * 255.0 + 0.5, 0.0, 255.0));
}

// A fill as the span generator needs it, for one object on one picture.
struct Prepared {
    // While this is true only color matters; Prepare clears it once the inverse matrix and the
    // table or bitmap are in place.
    bool solid = true;
    Color color;
    FillType type = FillType::kSolid;
    Matrix inverse;  // picture pixel -> gradient square or bitmap pixel
    std::array<Color, 256> lut;
    // Borrowed from the movie, which must outlive the drawing of this style.
    const Bitmap* bitmap = nullptr;
    bool repeat = true, smooth = true;
    Spread spread = Spread::kPad;
    double focal = 0;
    // Applied per sample for bitmaps only; gradients already have it in their table.
    ColorTransform cx;
    bool cx_identity = true;
};

// Fills the table with final colours, so sampling a gradient is a single lookup. The fill needs at
// least one stop. The sort is stable, so stops with equal ratios keep their given order and form a
// hard edge.
void BuildLut(const FillStyle& f, const ColorTransform& cx, std::array<Color, 256>* lut) {
    std::vector<GradientStop> stops = f.stops;
    std::stable_sort(stops.begin(), stops.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.ratio < b.ratio; });
    for (auto& s : stops) s.color = cx.Apply(s.color);
    size_t k = 0;
    // k is the last stop whose ratio lies below i, or the first stop if there is none. With black
    // at 0 and white at 100, entry 50 mixes to 128, entry 100 is white, and later entries find no
    // next stop and stay white.
    for (int i = 0; i < 256; ++i) {
        while (k + 1 < stops.size() && stops[k + 1].ratio < i) ++k;
        const GradientStop& a = stops[k];
        const GradientStop& b = stops[std::min(k + 1, stops.size() - 1)];
        Rgba c = a.color;
        if (i <= a.ratio || a.ratio == b.ratio) {
            c = i <= a.ratio ? a.color : b.color;
        } else if (i >= b.ratio) {
            c = b.color;
        } else {
            // The branches above have excluded equal ratios, so the divisor is never zero and t
            // lies strictly between 0 and 1.
            const double t = double(i - a.ratio) / (b.ratio - a.ratio);
            auto mix = [&](uint8_t x, uint8_t y) {
                if (!f.linear_rgb) return static_cast<uint8_t>(x + (y - x) * t + 0.5);
                return FromLinear(ToLinear(x) + (ToLinear(y) - ToLinear(x)) * t);
            };
            // Alpha is mixed directly even for linear_rgb, since the power curve applies to colour
            // channels only.
            c = {mix(a.color.r, b.color.r), mix(a.color.g, b.color.g), mix(a.color.b, b.color.b),
                 static_cast<uint8_t>(a.color.a + (b.color.a - a.color.a) * t + 0.5)};
        }
        (*lut)[static_cast<size_t>(i)] = ToAgg(c);
    }
}

FillStyle SolidOf(Rgba c) {
    FillStyle f;
    f.color = c;
    return f;
}

// Maps a gradient position to a table index. For t = 1.25, pad gives 255, repeat uses 0.25 and
// gives 64, and reflect uses 0.75 and gives 191. NaN and infinity are caught first because
// converting them to int is undefined.
int SpreadIndex(double t, Spread spread) {
    if (!std::isfinite(t)) return 0;
    switch (spread) {
    case Spread::kPad: t = std::clamp(t, 0.0, 1.0); break;
    case Spread::kRepeat: t -= std::floor(t); break;
    case Spread::kReflect:
        t = std::fmod(std::fabs(t), 2.0);
        if (t > 1) t = 2 - t;
        break;
    }
    return std::clamp(static_cast<int>(t * 255 + 0.5), 0, 255);
}

// C++ keeps the sign of the dividend in %, so for n = 4 a v of -1 stays -1 and needs n added to
// become 3; without repeat it clamps to 0. n must be positive.
int Wrap(int v, int n, bool repeat) {
    if (!repeat) return std::clamp(v, 0, n - 1);
    v %= n;
    return v < 0 ? v + n : v;
}

// The style interface that AGG's compound renderer calls: color for solid styles, generate_span
// for the others. The style number is an index into the vector, so its order must match the
// numbers Build gave the rasteriser. The vector is held by reference and must outlive the handler.
class StyleHandler {
public:
    explicit StyleHandler(const std::vector<Prepared>& styles) : styles_(styles) {}
    bool is_solid(unsigned s) const { return styles_[s].solid; }
    const Color& color(unsigned s) const { return styles_[s].color; }

    void generate_span(Color* span, int x, int y, unsigned len, unsigned s) const {
        const Prepared& p = styles_[s];
        const Matrix& m = p.inverse;
        // Samples at pixel centres, hence the 0.5. The mapping is affine, so one pixel to the
        // right always adds m.a and m.b, and the full product is needed only once per span.
        double u = m.a * (x + 0.5) + m.c * (y + 0.5) + m.tx;
        double v = m.b * (x + 0.5) + m.d * (y + 0.5) + m.ty;
        for (unsigned i = 0; i < len; ++i, u += m.a, v += m.b) span[i] = Sample(p, u, v);
    }

private:
    static Color Sample(const Prepared& p, double u, double v) {
        switch (p.type) {
        case FillType::kLinear:
            // The gradient square runs from -16384 to 16384, so u = 0 lands at 0.5, table entry
            // 128.
            return p.lut[static_cast<size_t>(SpreadIndex((u + 16384) / 32768, p.spread))];
        case FillType::kRadial:
            return p.lut[static_cast<size_t>(SpreadIndex(std::hypot(u, v) / 16384, p.spread))];
        case FillType::kFocal: {
            // The point lies at t along the ray from the focus to the circle.
            const double fx = p.focal * 16384, r2 = 16384.0 * 16384.0;
            const double dx = u - fx, dy = v;
            const double dd = dx * dx + dy * dy;
            // At the focus itself the ray has no direction and t would be 0/0.
            if (dd < 1e-9) return p.lut[0];
            const double fd = fx * dx;
            // Solves for where the ray through the point meets the circle of radius 16384; t is
            // the inverse of that root. With focal 0 this reduces to distance / 16384, the radial
            // case. With focal 0.5 the point u = 16384, v = 0 gives t = 1. The max below keeps the
            // square root real.
            const double disc = fd * fd - dd * (fx * fx - r2);
            const double t = dd / (-fd + std::sqrt(std::max(disc, 0.0)));
            return p.lut[static_cast<size_t>(SpreadIndex(t, p.spread))];
        }
        case FillType::kBitmap: return SampleBitmap(p, u, v);
        case FillType::kSolid: break;
        }
        return p.color;
    }

    static Color SampleBitmap(const Prepared& p, double u, double v) {
        const Bitmap& bm = *p.bitmap;
        // Bounds the coordinates so that the conversions to int below stay in range; anything
        // outside becomes transparent.
        if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > 1e7 || std::fabs(v) > 1e7)
            return Color(0, 0, 0, 0);
        Rgba c;
        if (!p.smooth) {
            const int x = Wrap(static_cast<int>(std::floor(u)), bm.width, p.repeat);
            const int y = Wrap(static_cast<int>(std::floor(v)), bm.height, p.repeat);
            c = bm.pixels[size_t(y) * bm.width + x];
        } else {
            // Bitmap pixel centres lie at half units, so u = 2.5 hits column 2 exactly, while u =
            // 3.0 blends columns 2 and 3 equally. Each neighbour is wrapped separately, so at the
            // right edge it is column 0 when repeating and the edge column itself otherwise.
            const double fu = u - 0.5, fv = v - 0.5;
            const int x0 = static_cast<int>(std::floor(fu)), y0 = static_cast<int>(std::floor(fv));
            const double ax = fu - x0, ay = fv - y0;
            auto at = [&](int x, int y) {
                return bm.pixels[size_t(Wrap(y, bm.height, p.repeat)) * bm.width +
                                 Wrap(x, bm.width, p.repeat)];
            };
            const Rgba c00 = at(x0, y0), c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
            auto mix = [&](uint8_t a, uint8_t b, uint8_t cc, uint8_t d) {
                const double top = a + (b - a) * ax, bottom = cc + (d - cc) * ax;
                return static_cast<uint8_t>(top + (bottom - top) * ay + 0.5);
            };
            c = {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
                 mix(c00.b, c10.b, c01.b, c11.b), mix(c00.a, c10.a, c01.a, c11.a)};
        }
        if (!p.cx_identity) c = p.cx.Apply(c);
        return ToAgg(c);
    }

    const std::vector<Prepared>& styles_;
};

// Every style solid white: the coverage of a clip mask.
struct MaskStyles {
    bool is_solid(unsigned) const { return true; }
    const agg::gray8& color(unsigned) const { return white; }
    // Must exist for AGG's renderer template to compile, although is_solid returns true for every
    // style.
    void generate_span(agg::gray8* span, int, int, unsigned len, unsigned) const {
        std::fill(span, span + len, white);
    }
    agg::gray8 white{255, 255};
};

}  // namespace

struct Rasterizer::Impl {
    Compound rasc;
    agg::scanline_u8 sl;
    agg::scanline_bin sl_bin;
    agg::span_allocator<Color> alloc;
    agg::span_allocator<agg::gray8> gray_alloc;
    std::vector<Prepared> styles;
    std::vector<Point> flat;
    // One picture-sized buffer per level. Entries below mask_levels are in use; the rest keep
    // their memory for later clips.
    std::vector<std::vector<uint8_t>> masks;
    size_t mask_levels = 0;
    // Borrowed from the player and set anew by each Draw.
    const Movie* movie = nullptr;
    PictureView picture;
    agg::rendering_buffer rbuf;

    // Quadratic curves become straight pieces no further than about a
    // quarter pixel from the curve.
    void Flatten(const ShapePath& path, const Matrix& m) {
        flat.clear();
        auto map = [&](const Point& p) {
            return Point{m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty};
        };
        // A path must have at least one point, and flat is therefore never empty afterwards.
        Point last = map(path.points[0]);
        flat.push_back(last);
        for (size_t i = 1; i < path.points.size(); ++i) {
            // A curve uses two entries, the control point and its end, hence the extra increment
            // below. A control point in last place has no end and is treated as a plain corner.
            if (path.control[i] && i + 1 < path.points.size()) {
                const Point c = map(path.points[i]), e = map(path.points[i + 1]);
                // With n pieces the gap between curve and chord is at most dev / (4 n²). For dev =
                // 8, n is 5 and the gap 0.08 pixel. The cap of 64 limits the work for huge curves,
                // at the price of precision once dev exceeds about 2000.
                const double dev = std::hypot(last.x - 2 * c.x + e.x, last.y - 2 * c.y + e.y);
                const int n = std::isfinite(dev) ? std::clamp(static_cast<int>(std::sqrt(dev * 2)) + 1, 1, 64) : 1;
                for (int k = 1; k <= n; ++k) {
                    const double t = double(k) / n, s = 1 - t;
                    flat.push_back({s * s * last.x + 2 * s * t * c.x + t * t * e.x,
                                    s * s * last.y + 2 * s * t * c.y + t * t * e.y});
                }
                last = e;
                ++i;
            } else {
                last = map(path.points[i]);
                flat.push_back(last);
            }
        }
    }

    void AddFlat() {
        rasc.move_to_d(flat[0].x, flat[0].y);
        for (size_t i = 1; i < flat.size(); ++i) rasc.line_to_d(flat[i].x, flat[i].y);
    }

    // AGG turns coordinates into integers, which has no defined result for NaN or infinity, so
    // Build drops the shape first.
    bool Sane(const Matrix& m) const {
        return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
               std::isfinite(m.tx) && std::isfinite(m.ty);
    }

    // Resolves a fill for one object. Each early return leaves solid set, so the style draws with
    // p.color and the sampling fields are never read.
    Prepared Prepare(const FillStyle& f, const Matrix& m, const ColorTransform& cx) {
        Prepared p;
        p.type = f.type;
        p.cx = cx;
        p.cx_identity = cx == ColorTransform{};
        if (f.type == FillType::kSolid) {
            p.color = ToAgg(cx.Apply(f.color));
            return p;
        }
        // The product takes fill space to the picture; sampling needs the way back. There is no
        // inverse when an object is squashed to a line or point.
        const auto inverse = (m * f.matrix).Inverse();
        if (f.type == FillType::kBitmap) {
            const auto found = movie->bitmaps.find(f.bitmap_id);
            if (found == movie->bitmaps.end() || !inverse) {
                p.color = Color(0, 0, 0, 0);  // an unknown bitmap fills nothing
                return p;
            }
            p.bitmap = found->second.get();
            p.repeat = f.repeat;
            p.smooth = f.smooth;
        } else {
            BuildLut(f, cx, &p.lut);
            if (!inverse) {
                // A collapsed gradient is painted in its last colour.
                p.color = p.lut[255];
                return p;
            }
            p.spread = f.spread;
            p.focal = f.focal;
        }
        p.solid = false;
        p.inverse = *inverse;
        return p;
    }

    // Puts the shape's fills (and, for pictures, its strokes) into the
    // compound rasteriser; false when nothing is to be drawn.
    bool Build(const Shape& shape, const Matrix& m, const ColorTransform* cx) {
        if (!Sane(m)) return false;
        rasc.reset();
        rasc.clip_box(0, 0, picture.width, picture.height);
        bool any = false;
        for (const ShapePath& path : shape.paths) {
            // A negative index means no fill on that side. Paths skipped here may still be stroked
            // below.
            if (path.fill0 < 0 && path.fill1 < 0) continue;
            Flatten(path, m);
            // The styles must be set before the edges, because AGG tags each edge with the styles
            // current when it is added.
            rasc.styles(path.fill0, path.fill1);
            AddFlat();
            any = true;
        }
        // A null transform marks a mask: strokes do not clip, and MaskStyles needs no entries in
        // styles.
        if (!cx) return any;
        styles.clear();
        for (const FillStyle& f : shape.fills) styles.push_back(Prepare(f, m, *cx));
        // The square root of the area scale stands for both axes: scaling by 2 and 8 gives 4, so a
        // line of width 0.5 becomes 2 pixels wide.
        const double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
        for (size_t l = 0; l < shape.lines.size(); ++l) {
            const LineStyle& line = shape.lines[l];
            styles.push_back(line.fill ? Prepare(*line.fill, m, *cx) : Prepare(SolidOf(line.color), m, *cx));
            agg::path_storage storage;
            for (const ShapePath& path : shape.paths) {
                if (path.line != static_cast<int>(l)) continue;
                Flatten(path, m);
                storage.move_to(flat[0].x, flat[0].y);
                for (size_t i = 1; i < flat.size(); ++i) storage.line_to(flat[i].x, flat[i].y);
            }
            if (storage.total_vertices() == 0) continue;
            agg::conv_stroke<agg::path_storage> stroke(storage);
            // Hairlines and thin lines stay one pixel wide at any scale.
            stroke.width(std::max(1.0, line.width * scale));
            stroke.line_cap(line.cap == LineStyle::kNone ? agg::butt_cap
                            : line.cap == LineStyle::kSquare ? agg::square_cap : agg::round_cap);
            stroke.line_join(line.join == LineStyle::kBevel ? agg::bevel_join
                             : line.join == LineStyle::kMiter ? agg::miter_join : agg::round_join);
            stroke.miter_limit(line.miter_limit);
            rasc.styles(static_cast<int>(shape.fills.size() + l), -1);
            rasc.add_path(stroke);
            any = true;
        }
        return any;
    }

    // A negative mask means unmasked; otherwise it is an index into masks. The styles built here
    // must stay untouched until rendering ends, as the handler refers to them.
    void DrawShape(const Shape& shape, const Matrix& m, const ColorTransform& cx, int mask) {
        if (!Build(shape, m, &cx)) return;
        PixFmt pixf(rbuf);
        StyleHandler handler(styles);
        if (mask < 0) {
            agg::renderer_base<PixFmt> ren(pixf);
            agg::render_scanlines_compound(rasc, sl, sl_bin, ren, alloc, handler);
            return;
        }
        // Mask row 0 is the top row, as in rbuf, so both are addressed with the same coordinates.
        // This mask type does no bounds checks of its own: the buffer must match the picture size,
        // and renderer_base does the clipping.
        agg::rendering_buffer mbuf(masks[static_cast<size_t>(mask)].data(), picture.width,
                                   picture.height, picture.width);
        Mask amask(mbuf);
        MaskedPixFmt masked(pixf, amask);
        agg::renderer_base<MaskedPixFmt> ren(masked);
        agg::render_scanlines_compound(rasc, sl, sl_bin, ren, alloc, handler);
    }

    // The coverage of a clip shape intersected with the mask above it; the
    // new level, or -1 when there are too many.
    int MakeMask(const DisplayObject& clip, const Matrix& m, int parent) {
        // At the limit the parent level is returned, so the clipped objects are still drawn under
        // the mask above, or unmasked when parent is -1.
        if (mask_levels >= kMaxMaskLevels) return parent;
        const size_t level = mask_levels++;
        const size_t bytes = size_t(picture.width) * picture.height;
        if (masks.size() <= level) masks.emplace_back();
        // Starts at zero coverage, so a clip whose id is unknown, or whose character is neither a
        // shape nor a morph, hides everything under it.
        masks[level].assign(bytes, 0);
        const auto c = movie->characters.find(clip.id);
        if (c != movie->characters.end()) {
            std::optional<Shape> morphed;
            if (const auto* morph = std::get_if<MorphShape>(&c->second))
                morphed = MorphAt(*morph, clip.ratio / 65535.0);
            // Points into morphed when that is set, so morphed has to live until rendering is
            // done.
            const Shape* shape = morphed ? &*morphed : std::get_if<Shape>(&c->second);
            if (shape && Build(*shape, m, nullptr)) {
                agg::rendering_buffer mbuf(masks[level].data(), picture.width, picture.height, picture.width);
                agg::pixfmt_gray8 pixf(mbuf);
                agg::renderer_base<agg::pixfmt_gray8> ren(pixf);
                MaskStyles handler;
                agg::render_scanlines_compound(rasc, sl, sl_bin, ren, gray_alloc, handler);
            }
        }
        if (parent >= 0) {
            const auto& above = masks[static_cast<size_t>(parent)];
            auto& mine = masks[level];
            // Multiplies coverages as fractions of 255, rounded to nearest: 255 with 128 stays
            // 128, and 128 with 128 gives 64.
            for (size_t i = 0; i < bytes; ++i) mine[i] = static_cast<uint8_t>((mine[i] * above[i] + 127) / 255);
        }
        return static_cast<int>(level);
    }

    void DrawList(const TimelineState& timeline, const Matrix& m, const ColorTransform& cx, int mask) {
        struct Clip {
            uint16_t until;
            int level;
        };
        std::vector<Clip> clips;
        // Restored at the end, which frees this list's levels for its siblings. A clip popped
        // earlier keeps its level until then, so the limit counts every clip met so far in this
        // list and in the lists enclosing it.
        const size_t levels_at_entry = mask_levels;
        // Relies on ascending depths. With a clip at depth 2 until 10 and another at 4 until 6, an
        // object at 5 is drawn through both, one at 7 through the first only, and one at 11
        // through neither.
        for (const auto& [depth, object] : timeline.list()) {
            while (!clips.empty() && depth > clips.back().until) clips.pop_back();
            const int current = clips.empty() ? mask : clips.back().level;
            // The object's own matrix applies first, then those of its parents, and the stage fit
            // last.
            const Matrix om = m * object->matrix;
            if (object->clip_depth) {
                clips.push_back({object->clip_depth, MakeMask(*object, om, current)});
                continue;
            }
            const ColorTransform ocx = cx * object->cxform;
            // A sprite that was denied a timeline by the nesting limit passes this test by,
            // matches neither shape type below and draws nothing.
            if (object->sprite) {
                DrawList(*object->sprite, om, ocx, current);
                continue;
            }
            const auto c = movie->characters.find(object->id);
            if (c == movie->characters.end()) continue;
            if (const auto* shape = std::get_if<Shape>(&c->second)) {
                DrawShape(*shape, om, ocx, current);
            } else if (const auto* morph = std::get_if<MorphShape>(&c->second)) {
                DrawShape(MorphAt(*morph, object->ratio / 65535.0), om, ocx, current);
            }
        }
        mask_levels = levels_at_entry;
    }
};

Rasterizer::Rasterizer() : impl_(std::make_unique<Impl>()) {}
Rasterizer::~Rasterizer() = default;

void Rasterizer::Draw(const Player& player, Rgba background, PictureView picture) {
    if (picture.width <= 0 || picture.height <= 0) return;
    const size_t stride = PictureStride(picture.width);
    // Dividing instead of multiplying avoids overflow; a buffer too small for the picture is left
    // untouched.
    if (picture.data.size() / stride < static_cast<size_t>(picture.height)) return;
    Impl& d = *impl_;
    d.movie = &player.movie();
    d.picture = picture;
    // Row 0 of the drawing is the top row, the last one in memory.
    d.rbuf.attach(picture.data.data(), static_cast<unsigned>(picture.width),
                  static_cast<unsigned>(picture.height), -static_cast<int>(stride));
    PixFmt pixf(d.rbuf);
    agg::renderer_base<PixFmt> ren(pixf);
    ren.clear(Color(background.r, background.g, background.b));
    // An exception thrown during an earlier draw would have skipped the restore in DrawList.
    d.mask_levels = 0;
    d.DrawList(player.root(), StageToPicture(player.movie().header.frame, picture.width, picture.height),
               ColorTransform{}, -1);
}

}  // namespace lumora::flash
