// A parsed SWF movie: the characters it defines (shapes, bitmaps, sprites)
// and the timelines that place them. Parsing checks everything; what is
// stored here is consistent (indices in range, bitmaps of their stated size),
// so the player and the rasteriser trust it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "flash/swf_reader.h"

namespace lumora::flash {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty (twips).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    // this applied after `inner`.
    Matrix operator*(const Matrix& inner) const;
    std::optional<Matrix> Inverse() const;
    bool operator==(const Matrix&) const = default;
};

// c' = c x mul + add per channel (mul in 1/256, add in 0..255 units).
struct ColorTransform {
    int16_t mul[4] = {256, 256, 256, 256};  // r, g, b, a
    int16_t add[4] = {0, 0, 0, 0};
    ColorTransform operator*(const ColorTransform& inner) const;
    Rgba Apply(Rgba c) const;
    bool operator==(const ColorTransform&) const = default;
};

struct GradientStop {
    uint8_t ratio = 0;
    Rgba color;
};

enum class FillType { kSolid, kLinear, kRadial, kFocal, kBitmap };
enum class Spread { kPad, kReflect, kRepeat };

struct FillStyle {
    FillType type = FillType::kSolid;
    Rgba color;                       // solid
    Matrix matrix;                    // gradient square or bitmap pixels -> shape
    std::vector<GradientStop> stops;  // gradients, at least one
    Spread spread = Spread::kPad;
    bool linear_rgb = false;  // interpolate in linear light
    double focal = 0;         // focal: -1..1 along the x axis
    uint16_t bitmap_id = 0;
    bool repeat = true;   // bitmap: tile (else clamp to the edge)
    bool smooth = true;   // bitmap: bilinear (else nearest)
};

struct LineStyle {
    double width = 20;  // twips
    Rgba color;
    std::optional<FillStyle> fill;  // LineStyle2 with a fill
    enum Cap { kRound, kNone, kSquare } cap = kRound;
    enum Join { kRoundJoin, kBevel, kMiter } join = kRoundJoin;
    double miter_limit = 3;
};

struct Point {
    double x = 0, y = 0;
};

// One edge run with one set of styles: fill0/fill1 are indices into the
// shape's fills (-1 none), line into its lines. Curves are flattened later,
// at the scale they are drawn at, so points carry a control flag.
struct ShapePath {
    int fill0 = -1, fill1 = -1, line = -1;
    std::vector<Point> points;    // points[0] is the start
    std::vector<uint8_t> control;  // control[i] != 0: points[i] is a quadratic control point
};

struct Shape {
    Rect bounds;
    std::vector<FillStyle> fills;
    std::vector<LineStyle> lines;
    std::vector<ShapePath> paths;
};

// A shape between two states: the start's styles and edges, each edge
// paired with its end position; drawn at the placement's ratio.
struct MorphEdge {
    enum Kind { kStyle, kMove, kLine, kCurve } kind = kStyle;
    int fill0 = -1, fill1 = -1, line = -1;  // kStyle
    Point start_control, start_point, end_control, end_point;
};
struct MorphShape {
    Shape start;  // bounds, and the styles' start values
    Shape end;    // the styles' end values
    std::vector<MorphEdge> edges;
};
// The morph at t (0 = start, 1 = end).
Shape MorphAt(const MorphShape& morph, double t);

// Straight, non-premultiplied colours, rows top-down.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;
};

struct PlaceCommand {
    uint16_t depth = 0;
    bool move = false;  // modifies (or, with an id, replaces) what is at depth
    std::optional<uint16_t> id;
    std::optional<Matrix> matrix;
    std::optional<ColorTransform> cxform;
    std::optional<uint16_t> ratio;
    std::optional<uint16_t> clip_depth;
    std::optional<std::string> name;
};
struct RemoveCommand {
    uint16_t depth = 0;
};

// The actions we carry out; anything else in a DoAction is skipped.
struct Action {
    enum Op { kStop, kPlay, kNextFrame, kPrevFrame, kGotoFrame, kGotoLabel, kSetTarget } op;
    int frame = 0;      // goto: zero-based
    std::string text;   // label or target
    bool sets_play = false;  // gotoFrame2: the jump also sets playing to `play`
    bool play = false;
};

struct Frame {
    std::vector<std::variant<PlaceCommand, RemoveCommand>> commands;
    std::vector<Action> actions;
};

struct Timeline {
    std::vector<Frame> frames;  // at least one
    std::map<std::string, int> labels;
};

struct Sprite {
    Timeline timeline;
};

using Character = std::variant<Shape, std::shared_ptr<const Bitmap>, Sprite, MorphShape>;

struct Movie {
    SwfHeader header;
    Rgba background{0, 0, 0, 255};
    std::map<uint16_t, Character> characters;
    std::map<uint16_t, std::shared_ptr<const Bitmap>> bitmaps;
    Timeline root;
    int skipped_tags = 0;  // damaged or over a limit
};

// Parses a whole SWF file. nullopt when it is no readable SWF file.
std::optional<Movie> ParseMovie(std::span<const uint8_t> file, const Limits& limits = {});
// Reads and parses a file; nullopt when it cannot be read or parsed.
std::shared_ptr<const Movie> LoadMovieFile(const std::string& path, const Limits& limits = {});

// Parsers of single tag bodies (exposed for the tests). nullopt: skipped.
std::optional<Shape> ParseShape(BitReader r, int shape_version, const Limits& limits);
std::optional<MorphShape> ParseMorphShape(BitReader r, int morph_version, const Limits& limits);
std::optional<Bitmap> ParseLossless(BitReader r, bool with_alpha, const Limits& limits);
std::optional<Bitmap> ParseJpeg(BitReader r, int jpeg_version, std::span<const uint8_t> tables,
                                const Limits& limits);

}  // namespace lumora::flash
