/*
 * Checks the Flash path from file bytes to pixels. The drawing and timeline tests assemble a small
 * SWF in memory, parse it into a shared movie, hand that to a player and rasterize the player's
 * current state over black, then compare single pixels. Others feed damaged files, call the bitmap
 * parsers directly, or exercise pacing, overlay compositing and the threaded renderer. Shape
 * coordinates are in twips, 20 to a pixel, so an edge at 200 falls exactly between pixel columns 9
 * and 10, and the expected values rely on that.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "flash/flash_render.h"
#include "flash/movie.h"
#include "flash/player.h"
#include "flash/rasterizer.h"
#include "flash/swf_writer.h"
#include "overlay/compositor.h"

#include <turbojpeg.h>
#include <zlib.h>

using namespace lumora::flash;

namespace {

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kBlack() { return {0, 0, 0, 255}; }

// A drawn picture and its pixels as red, green, blue, top-down.
struct Picture {
    int width, height;
    std::vector<uint8_t> data;
    Rgba At(int x, int y) const {
        // The rasterizer's rows are bottom-up and its bytes blue, green, red, so both are turned
        // round here and the tests can use top-down coordinates. The stored format has no alpha;
        // 255 is filled in so that results compare equal to the opaque colour constants.
        const uint8_t* p = data.data() + size_t(height - 1 - y) * PictureStride(width) + size_t(x) * 3;
        return {p[2], p[1], p[0], 255};
    }
};

std::shared_ptr<const Movie> Parse(const std::vector<uint8_t>& file) {
    // A refused file becomes a null pointer, which callers check before building a Player. The
    // movie is moved into shared, constant storage because the player takes it in that form.
    auto m = ParseMovie(file);
    if (!m) return nullptr;
    return std::make_shared<const Movie>(std::move(*m));
}

Picture Draw(Player& player, int w, int h) {
    Picture pic{w, h, std::vector<uint8_t>(PictureStride(w) * size_t(h))};
    Rasterizer r;
    // The background is opaque black, so a pixel that no shape covers reads as kBlack() in the
    // checks.
    r.Draw(player, {0, 0, 0, 255}, {pic.data, w, h});
    return pic;
}

Picture DrawFile(const std::vector<uint8_t>& file, int w, int h, int advances = 0) {
    auto movie = Parse(file);
    EXPECT_TRUE(movie);
    // A refused file yields a picture without data, and At must not be called on it. EXPECT_TRUE
    // has already marked the test as failed by then.
    if (!movie) return {w, h, {}};
    Player player(movie);
    for (int i = 0; i < advances; ++i) player.Advance();
    return Draw(player, w, h);
}

// A 20 x 20 pixel movie with one shape placed at depth 1.
std::vector<uint8_t> OneShape(const ShapeBuilder& s, Compression c = Compression::kNone,
                              std::optional<ColorTransform> cx = {}) {
    SwfWriter w(20, 20, 12);
    w.DefineShape(1, s);
    Place p = PlaceAt(1, 1, false, Matrix{});
    // An empty optional places the shape with no colour transform at all, rather than with an
    // identity one.
    p.cxform = cx;
    w.PlaceObject2(p);
    w.ShowFrame();
    return w.Finish(c);
}

ShapeBuilder RedSquare() {
    ShapeBuilder s(3);
    const int fill = s.AddFill(SolidFill(kRed));
    // Covers pixels 5 to 14 both ways: the edges at 100 and 300 twips fall on pixel borders, so no
    // pixel is partly covered and tests can ask for exact colours.
    s.Rectangle(5 * 20, 5 * 20, 15 * 20, 15 * 20, fill);
    return s;
}

TEST(FlashDraw, SolidFillIsExactUpToItsEdges) {
    const Picture pic = DrawFile(OneShape(RedSquare()), 20, 20);
    ASSERT_FALSE(pic.data.empty());
    EXPECT_EQ(pic.At(5, 5), kRed);
    EXPECT_EQ(pic.At(14, 14), kRed);
    // One pixel outside each side must stay pure background; smoothing that bled over an edge
    // would show up here.
    EXPECT_EQ(pic.At(4, 10), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pic.At(15, 10), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pic.At(10, 4), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pic.At(10, 15), (Rgba{0, 0, 0, 255}));
}

TEST(FlashDraw, CompressedBodiesAndWrongLengthsReadAlike) {
    const Picture plain = DrawFile(OneShape(RedSquare()), 20, 20);
    for (Compression c : {Compression::kZlib, Compression::kLzma}) {
        // The uncompressed drawing is the reference, so the pictures are compared byte for byte,
        // row padding included.
        auto file = OneShape(RedSquare(), c);
        EXPECT_EQ(DrawFile(file, 20, 20).data, plain.data);
        // Byte 4 is the lowest byte of the header's little-endian length. The reader has to go by
        // the data it really finds, since the picture must not change.
        file[4] ^= 0x55;  // the length field lies
        EXPECT_EQ(DrawFile(file, 20, 20).data, plain.data);
    }
}

TEST(FlashDraw, MovieIsScaledKeepingItsAspectAndCentred) {
    // 20 x 20 stage in 40 x 20: scale 1, 10 pixels of border each side.
    const Picture pic = DrawFile(OneShape(RedSquare()), 40, 20);
    // The square's columns 5 to 14 move right by the 10-pixel border, to 15 to 24; rows stay where
    // they were.
    EXPECT_EQ(pic.At(15, 5), kRed);
    EXPECT_EQ(pic.At(14, 5), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pic.At(24, 14), kRed);
    EXPECT_EQ(pic.At(25, 14), (Rgba{0, 0, 0, 255}));
}

TEST(FlashDraw, ColourTransformMultipliesAndAdds) {
    ColorTransform cx;
    // Multipliers are in 256ths, so 128 halves the red: 255 * 128 / 256 is 127.5, cut to 127.
    // Green becomes 0 + 40, and blue, 0 - 10, is clamped to 0 instead of wrapping round.
    cx.mul[0] = 128;
    cx.add[1] = 40;
    cx.add[2] = -10;
    const Picture pic = DrawFile(OneShape(RedSquare(), Compression::kNone, cx), 20, 20);
    EXPECT_EQ(pic.At(10, 10), (Rgba{127, 40, 0, 255}));
}

TEST(FlashDraw, LinearAndRadialGradientsRunBetweenTheirStops) {
    ShapeBuilder s(3);
    // The gradient square (-16384..16384) mapped onto the 20-pixel stage.
    const Matrix m{400.0 / 32768, 0, 0, 400.0 / 32768, 200, 200};
    const int fill = s.AddFill(GradientFill(FillType::kLinear, m, {{0, kRed}, {255, kBlue}}));
    s.Rectangle(0, 0, 400, 400, fill);
    const Picture pic = DrawFile(OneShape(s), 20, 20);
    // Colours are taken near pixel centres, so the end columns come close to the stops without
    // reaching them: column 0 is centred on 10 of 400 twips, giving red of about 249.
    EXPECT_GT(pic.At(0, 10).r, 230);
    EXPECT_LT(pic.At(0, 10).b, 25);
    EXPECT_GT(pic.At(19, 10).b, 230);
    // Column 10 is centred on 210 of 400 twips, 0.525 of the way, which leaves red at 255 * 0.475,
    // about 121.
    EXPECT_NEAR(pic.At(10, 3).r, 121, 14);
    EXPECT_EQ(pic.At(10, 3), pic.At(10, 17));  // no change along y

    ShapeBuilder r(3);
    const int radial = r.AddFill(GradientFill(FillType::kRadial, m, {{0, kGreen}, {255, kRed}}));
    r.Rectangle(0, 0, 400, 400, radial);
    const Picture rad = DrawFile(OneShape(r), 20, 20);
    // The centre of pixel (10, 10) is about 14 twips from the middle, 0.07 of the 200-twip radius,
    // so green is still near 237.
    EXPECT_GT(rad.At(10, 10).g, 220);
    EXPECT_GT(rad.At(0, 0).r, 245);  // past the radius: padded with the last stop
    // Round: pixels at the same distance from the centre match.
    EXPECT_EQ(rad.At(5, 10), rad.At(14, 10));
    // The same distance along the other axis: the two scales of the matrix must be applied alike.
    EXPECT_EQ(rad.At(5, 10), rad.At(10, 5));
}

TEST(FlashDraw, SpreadModesRepeatAndReflect) {
    const Matrix half{200.0 / 32768, 0, 0, 1, 100, 0};  // one run over pixels 0..10
    auto draw = [&](Spread spread) {
        ShapeBuilder s(3);
        FillStyle f = GradientFill(FillType::kLinear, half, {{0, kBlack()}, {255, kRed}});
        f.spread = spread;
        s.Rectangle(0, 0, 400, 400, s.AddFill(f));
        return DrawFile(OneShape(s), 20, 20);
    };
    const Picture pad = draw(Spread::kPad), repeat = draw(Spread::kRepeat), reflect = draw(Spread::kReflect);
    EXPECT_GT(pad.At(15, 5).r, 250);
    // Column 12 is centred at 12.5 pixels, 1.25 runs in. Repeating keeps the fraction 0.25, which
    // is column 2; reflecting folds it back to 0.75, which is column 7.
    EXPECT_NEAR(repeat.At(12, 5).r, repeat.At(2, 5).r, 3);
    EXPECT_NEAR(reflect.At(12, 5).r, reflect.At(7, 5).r, 14);
}

TEST(FlashDraw, BitmapFillsNearestLosslessAndJpeg) {
    // Pixels go row by row from the top: red and green above, blue and white below. Four different
    // corners reveal a flipped or transposed bitmap.
    Bitmap bm{2, 2, {kRed, kGreen, kBlue, {255, 255, 255, 255}}};
    // The same picture travels through both lossless variants and then JPEG, and must draw alike
    // each time.
    for (int kind = 0; kind < 3; ++kind) {
        SwfWriter w(20, 20, 12);
        if (kind == 0) w.DefineBitsLossless(7, bm, false);
        if (kind == 1) w.DefineBitsLossless(7, bm, true);
        if (kind == 2) w.DefineBitsJpeg(7, bm, true, 100);
        ShapeBuilder s(3);
        // Each bitmap pixel 10 x 10 screen pixels (200 twips).
        s.Rectangle(0, 0, 400, 400, s.AddFill(BitmapFill(7, {200, 0, 0, 200, 0, 0}, false)));
        w.DefineShape(1, s);
        w.PlaceObject2(PlaceAt(1, 1, false, Matrix{}));
        w.ShowFrame();
        const Picture pic = DrawFile(w.Finish(), 20, 20);
        // JPEG is lossy, so its colours may drift; the lossless kinds must come back exactly.
        const int tol = kind == 2 ? 40 : 0;
        SCOPED_TRACE(kind);
        // Samples sit well inside each 10-pixel block, away from the borders where neighbouring
        // bitmap pixels meet.
        EXPECT_NEAR(pic.At(2, 2).r, 255, tol);
        EXPECT_NEAR(pic.At(2, 2).g, 0, tol);
        EXPECT_NEAR(pic.At(17, 2).g, 255, tol);
        EXPECT_NEAR(pic.At(2, 17).b, 255, tol);
        EXPECT_NEAR(pic.At(17, 17).r, 255, tol);
        EXPECT_NEAR(pic.At(17, 17).b, 255, tol);
    }
}

TEST(FlashDraw, StrokesCoverTheirWidthOnly) {
    ShapeBuilder s(4);
    LineStyle line = SolidLine(40, kGreen);  // 2 pixels
    // With a square or round cap the line would reach one more pixel, half its width, to the left
    // of its start at x = 2, and the last check looks at just that pixel.
    line.cap = LineStyle::kNone;
    const int l = s.AddLine(line);
    // The stroke is centred on its path: 200 twips plus and minus 20 runs from 180 to 220, which
    // is whole pixel rows, so the colours are exact.
    s.Styles(0, 0, l).MoveTo(40, 200).LineTo(360, 200);  // y = 10 px: covers rows 9 and 10
    const Picture pic = DrawFile(OneShape(s), 20, 20);
    EXPECT_EQ(pic.At(10, 9), kGreen);
    EXPECT_EQ(pic.At(10, 10), kGreen);
    EXPECT_EQ(pic.At(10, 8), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pic.At(10, 11), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pic.At(1, 10), (Rgba{0, 0, 0, 255}));  // butt cap: nothing before the start
}

TEST(FlashDraw, ClipDepthMasksOnlyTheDepthsUpToIt) {
    SwfWriter w(20, 20, 12);
    ShapeBuilder left(3);
    left.Rectangle(0, 0, 200, 400, left.AddFill(SolidFill(kBlue)));
    w.DefineShape(1, left);
    ShapeBuilder all(3);
    all.Rectangle(0, 0, 400, 400, all.AddFill(SolidFill(kRed)));
    w.DefineShape(2, all);
    ShapeBuilder bottom(3);
    bottom.Rectangle(0, 300, 400, 400, bottom.AddFill(SolidFill(kGreen)));
    w.DefineShape(3, bottom);
    Place clip = PlaceAt(1, 1, false, Matrix{});
    // Turns the placement into a mask for depths 2 up to 2. The blue shape itself is not drawn;
    // its left half only decides where the red one shows.
    clip.clip_depth = 2;
    w.PlaceObject2(clip);
    w.PlaceObject2(PlaceAt(2, 2, false, Matrix{}));
    w.PlaceObject2(PlaceAt(3, 3, false, Matrix{}));  // above the mask
    w.ShowFrame();
    const Picture pic = DrawFile(w.Finish(), 20, 20);
    EXPECT_EQ(pic.At(5, 5), kRed);
    EXPECT_EQ(pic.At(15, 5), (Rgba{0, 0, 0, 255}));
    // Depth 3 lies past the clip depth, so green appears in the right half, where the mask cut the
    // red away.
    EXPECT_EQ(pic.At(15, 17), kGreen);
}

TEST(FlashDraw, MorphShapesFollowTheRatio) {
    ShapeBuilder start(3), end(3);
    start.Rectangle(0, 0, 200, 400, start.AddFill(SolidFill(kRed)));
    end.Rectangle(0, 0, 400, 400, end.AddFill(SolidFill(kBlue)));
    // The ratio runs from 0 for the start shape to 65535 for the end shape. At 32768 the right
    // edge is halfway between 200 and 400 twips, at 300, so column 14 is the last one covered, and
    // the colour is an even mix of red and blue.
    struct Case {
        uint16_t ratio;
        int last_covered;  // the last column drawn
        Rgba color;
    };
    for (const Case& c : {Case{0, 9, kRed}, Case{65535, 19, kBlue}, Case{32768, 14, {127, 0, 128, 255}}}) {
        SwfWriter w(20, 20, 12);
        w.DefineMorphShape(1, start, end);
        Place p = PlaceAt(1, 1, false, Matrix{});
        p.ratio = c.ratio;
        w.PlaceObject2(p);
        w.ShowFrame();
        const Picture pic = DrawFile(w.Finish(), 20, 20);
        SCOPED_TRACE(c.ratio);
        // A tolerance of 1 leaves the rounding of the mixed colour open.
        EXPECT_NEAR(pic.At(c.last_covered, 10).r, c.color.r, 1);
        EXPECT_NEAR(pic.At(c.last_covered, 10).b, c.color.b, 1);
        // The end shape fills the stage, so there is no column beyond it to look at.
        if (c.last_covered < 19) {
            EXPECT_EQ(pic.At(c.last_covered + 1, 10), kBlack());
        }
    }
}

TEST(FlashDraw, TextIsDrawnWithItsFontsGlyphs) {
    // One glyph: a square filling the em above the baseline.
    ShapeBuilder glyph(1);
    // Glyph y runs downwards with the baseline at 0, hence the negative top. The em is 1024 units,
    // so the square scales to exactly the text height. Its red fill must not show: the text record
    // supplies the colour.
    glyph.Rectangle(0, -1024, 1024, 0, glyph.AddFill(SolidFill(kRed)));
    BitWriter records;
    glyph.WriteRecords(records, true);
    // Both font tags carry the same outline; only the tables around it differ, so one set of pixel
    // checks serves both.
    for (uint16_t code : {kDefineFont, kDefineFont2}) {
        SCOPED_TRACE(code);
        SwfWriter w(40, 20, 12);
        BitWriter font;
        font.U16(4);
        // The newer layout starts with flags, language and a name of one letter. Zero flags mean
        // 16-bit offsets, so the offset table holds two 2-byte entries, one for the glyph and one
        // for the code table.
        if (code == kDefineFont2) {
            font.U8(0);
            font.U8(0);
            font.U8(1);
            font.U8('F');
            font.U16(1);  // glyphs
            font.U16(4);  // offset of glyph 0 past the two offsets
            font.U16(static_cast<uint16_t>(4 + records.bytes().size()));  // code table
        } else {
            // The older layout has only the glyph offsets. The single 2-byte entry points just
            // past itself, at the outline.
            font.U16(2);
        }
        font.Bytes(records.bytes());
        if (code == kDefineFont2) font.U16('A');
        w.Tag(code, font.bytes());
        BitWriter text;
        text.U16(5);
        text.Rect({0, 800, 0, 400});
        text.Matrix({});
        text.U8(1);   // glyph bits
        text.U8(10);  // advance bits
        // The flag bits announce the font, the colour and the y offset; the fields that follow
        // must be written in exactly that order, with the text height last.
        text.U8(0x80 | 0x08 | 0x04 | 0x02);
        text.U16(4);
        text.Color(kGreen, false);
        text.U16(200);  // baseline 10 pixels down
        text.U16(200);  // 10 pixels high
        text.U8(2);
        text.Ub(0, 1);
        // The advance is 300 twips, 15 pixels, for a glyph 10 pixels wide. It fits a signed 10-bit
        // field, whose largest value is 511.
        text.Sb(300, 10);
        text.Ub(0, 1);
        text.Sb(300, 10);
        // A zero flag byte ends the text records.
        text.U8(0);
        w.Tag(kDefineText, text.bytes());
        w.PlaceObject2(PlaceAt(1, 5));
        w.ShowFrame();
        const Picture pic = DrawFile(w.Finish(), 40, 20);
        // The first glyph covers columns 0 to 9 and rows 0 to 9, the second starts at column 15,
        // and between them and below the baseline nothing is drawn.
        EXPECT_EQ(pic.At(0, 0), kGreen);
        EXPECT_EQ(pic.At(9, 9), kGreen);
        EXPECT_EQ(pic.At(12, 5), kBlack());
        EXPECT_EQ(pic.At(15, 5), kGreen);
        EXPECT_EQ(pic.At(5, 12), kBlack());
    }
}

TEST(FlashDraw, ButtonsShowTheirUpState) {
    SwfWriter w(20, 20, 12);
    ShapeBuilder up(3), over(3);
    // The up shape is half as wide as the over shape, so column 15 stays black only if the over
    // state is left out.
    up.Rectangle(0, 0, 200, 400, up.AddFill(SolidFill(kRed)));
    over.Rectangle(0, 0, 400, 400, over.AddFill(SolidFill(kGreen)));
    w.DefineShape(1, up);
    w.DefineShape(2, over);
    BitWriter b;
    b.U16(9);
    b.U8(0);
    // A zero action offset means that no actions follow the button's records.
    b.U16(0);
    for (auto [state, id] : {std::pair{0x01, 1}, std::pair{0x02, 2}}) {
        // Each record gives its state bits, character, depth, matrix and colour transform; here
        // the id doubles as the depth. The zero byte after the loop ends the list.
        b.U8(static_cast<uint8_t>(state));
        b.U16(static_cast<uint16_t>(id));
        b.U16(static_cast<uint16_t>(id));
        b.Matrix({});
        b.Cxform({}, true);
    }
    b.U8(0);
    w.Tag(kDefineButton2, b.bytes());
    w.PlaceObject2(PlaceAt(1, 9));
    w.ShowFrame();
    const Picture pic = DrawFile(w.Finish(), 20, 20);
    EXPECT_EQ(pic.At(5, 5), kRed);
    EXPECT_EQ(pic.At(15, 5), kBlack());
}

// A sprite of two frames (red, then green) on a root of three frames.
std::vector<uint8_t> SpriteMovie(const ActionBuilder& root_frame0, int root_frames = 3) {
    SwfWriter w(20, 20, 12);
    ShapeBuilder red(3), green(3);
    red.Rectangle(0, 0, 100, 100, red.AddFill(SolidFill(kRed)));
    green.Rectangle(0, 0, 100, 100, green.AddFill(SolidFill(kGreen)));
    w.DefineShape(1, red);
    w.DefineShape(2, green);
    TagList sprite;
    sprite.PlaceObject2(PlaceAt(1, 1));
    sprite.ShowFrame();
    // The third argument makes this a change to what already sits at depth 1: green takes the
    // place of red instead of joining it.
    sprite.PlaceObject2(PlaceAt(1, 2, true));
    sprite.ShowFrame();
    w.DefineSprite(3, sprite);
    Place p = PlaceAt(1, 3, false, Matrix{});
    // SetTarget finds the sprite by this name.
    p.name = "spr";
    w.PlaceObject2(p);
    w.DoAction(root_frame0);
    w.ShowFrame();
    for (int f = 1; f < root_frames; ++f) {
        // Frames count from 0, so the label belongs to the third frame and exists only when
        // root_frames is at least 3.
        if (f == 2) w.FrameLabel("last");
        w.ShowFrame();
    }
    return w.Finish();
}

TEST(FlashTimeline, SpritesPlayTheirOwnTimelineWhileTheRootStops) {
    auto movie = Parse(SpriteMovie(ActionBuilder().Stop()));
    ASSERT_TRUE(movie);
    Player player(movie);
    // No Advance has been called yet: building the player already enters frame 0 and runs its
    // actions.
    EXPECT_FALSE(player.root().playing());
    EXPECT_EQ(Draw(player, 20, 20).At(2, 2), kRed);
    // One tick moves every running timeline, so the sprite reaches green although its parent stays
    // on frame 0.
    player.Advance();
    EXPECT_EQ(player.root().frame(), 0);
    EXPECT_EQ(Draw(player, 20, 20).At(2, 2), kGreen);
    player.Advance();  // the sprite loops
    EXPECT_EQ(Draw(player, 20, 20).At(2, 2), kRed);
}

TEST(FlashTimeline, ActionsJumpAndTargetSprites) {
    struct Case {
        const char* name;
        ActionBuilder actions;
        int root_frame_after_one;  // root frame after one advance
        bool sprite_playing;
    };
    // GotoFrame counts from 0 but GotoFrame2 from 1, so the constant 2 lands on index 1, and its
    // false flag leaves the root stopped there. In the target case the Stop after the second
    // SetTarget acts on the root. In the last case a root still on frame 0 shows that the Stop
    // behind the skipped actions was reached.
    const Case cases[] = {
        {"goto label", ActionBuilder().GotoLabel("last").Stop(), 2, true},
        {"gotoFrame2 constant", ActionBuilder().GotoFrame2(2, false), 1, true},
        {"gotoFrame", ActionBuilder().GotoFrame(2).Stop(), 2, true},
        {"set target stops the sprite",
         ActionBuilder().SetTarget("spr").Stop().SetTarget("").Stop(), 0, false},
        {"unknown actions skipped", ActionBuilder().Op(0x17).Op(0x99, {1, 2}).Stop(), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto movie = Parse(SpriteMovie(c.actions));
        ASSERT_TRUE(movie);
        Player player(movie);
        player.Advance();
        EXPECT_EQ(player.root().frame(), c.root_frame_after_one);
        // The sprite was placed at depth 1, which is the key into the root's display list.
        const auto& sprite = player.root().list().at(1)->sprite;
        ASSERT_TRUE(sprite);
        EXPECT_EQ(sprite->playing(), c.sprite_playing);
    }
}

TEST(FlashTimeline, RootLoopsButAOneFrameMovieStays) {
    auto movie = Parse(SpriteMovie(ActionBuilder(), 3));
    Player player(movie);
    // Frames go 0, 1, 2 and back to 0.
    for (int i = 0; i < 3; ++i) player.Advance();
    EXPECT_EQ(player.root().frame(), 0);
    auto one = Parse(OneShape(RedSquare()));
    Player still(one);
    still.Advance();
    EXPECT_EQ(still.root().frame(), 0);
    // Staying on the frame must also keep its objects: the square is still there after the tick.
    EXPECT_EQ(Draw(still, 20, 20).At(10, 10), kRed);
}


std::vector<uint8_t> WithBody(const std::vector<uint8_t>& tags) {
    SwfWriter w(20, 20, 12);
    // Wraps raw bytes as a shape tag and then places character 1. The bodies used below start with
    // that id, so when the tag is skipped the placement names a character that was never defined,
    // and the player has to cope.
    w.Tag(kDefineShape3, tags);
    w.PlaceObject2(PlaceAt(1, 1, false, Matrix{}));
    w.ShowFrame();
    return w.Finish();
}

TEST(FlashMalformed, BadFilesAreRefusedOrTheirTagsSkipped) {
    auto good = OneShape(RedSquare());
    auto zlib = OneShape(RedSquare(), Compression::kZlib);
    auto lzma = OneShape(RedSquare(), Compression::kLzma);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // Faults in the header, the stage or the start of the compressed stream refuse the file;
        // damage further in loses tags but still gives a movie.
        bool parses;
    };
    std::vector<Case> cases = {
        {"empty", {}, false},
        {"short header", {'F', 'W', 'S', 8}, false},
        {"bad signature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, false},
        {"version 0", {'F', 'W', 'S', 0, 30, 0, 0, 0, 0, 0, 0}, false},
        {"no stage", {'F', 'W', 'S', 8, 30, 0, 0, 0, 0x08, 0, 0, 0}, false},
        {"zlib garbage", {'C', 'W', 'S', 8, 30, 0, 0, 0, 1, 2, 3, 4, 5}, false},
        {"lzma huge dictionary", {'Z', 'W', 'S', 8, 30, 0, 0, 0, 4, 0, 0, 0, 0x5d, 0xff, 0xff, 0xff, 0x7f, 0, 0}, false},
        {"shape body cut", WithBody({1, 0, 0x50}), true},
        {"shape bad fill type", WithBody({1, 0, 0x00, 1, 0x77, 0, 0}), true},
    };
    auto cut = good;
    cut.resize(cut.size() - 9);
    cases.push_back({"truncated tags", cut, true});
    auto zcut = zlib;
    // The zlib checksum takes the last four bytes, so cutting six also removes compressed data.
    // What was unpacked before the cut must still be used.
    zcut.resize(zcut.size() - 6);
    cases.push_back({"truncated zlib", zcut, true});
    auto lcut = lzma;
    lcut.resize(lcut.size() / 2 + 10);
    cases.push_back({"truncated lzma", lcut, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto movie = ParseMovie(c.file);
        EXPECT_EQ(movie.has_value(), c.parses);
        if (!movie) continue;
        auto shared = std::make_shared<const Movie>(std::move(*movie));
        Player player(shared);
        // Whatever parsed is also played and drawn. No pixels are compared; the point is that
        // half-read movies get through both steps.
        player.Advance();
        Draw(player, 16, 16);
    }
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& in) {
    // compressBound gives the largest possible result for the input. compress then writes the real
    // length into size, and the buffer is trimmed to it so that no stray bytes follow the stream.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
    out.resize(size);
    return out;
}

TEST(FlashBitmaps, ColourTableAndFifteenBitFormats) {
    // Format 3: two table entries, rows of 3 indices padded to 4; an index
    // past the table is transparent.
    BitWriter t;
    t.U8(3);
    t.U16(3);
    t.U16(2);
    t.U8(1);  // two entries
    t.Bytes(Deflated({10, 20, 30, 200, 100, 50, /*row 0*/ 0, 1, 0, 9, /*row 1*/ 1, 1, 7, 9}));
    auto table = ParseLossless(BitReader(t.bytes()), false, {});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->pixels[0], (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(table->pixels[1], (Rgba{200, 100, 50, 255}));
    // Pixel 5 is the last of row 1, whose index 7 lies beyond the two table entries. The 9s are
    // row padding and must not become pixels.
    EXPECT_EQ(table->pixels[5], (Rgba{0, 0, 0, 0}));
    // Format 4: 0RRRRRGGGGGBBBBB big-endian, rows padded to 4 bytes.
    BitWriter f;
    f.U8(4);
    f.U16(1);
    f.U16(1);
    f.Bytes(Deflated({0x7c, 0x1f, 0, 0}));  // red 31, green 0, blue 31
    auto fifteen = ParseLossless(BitReader(f.bytes()), false, {});
    ASSERT_TRUE(fifteen);
    // Five-bit 31 has to widen to a full 255, not to 248 as a plain shift by three would give.
    EXPECT_EQ(fifteen->pixels[0], (Rgba{255, 0, 255, 255}));
    // Too little pixel data: refused.
    BitWriter cut;
    cut.U8(5);
    cut.U16(4);
    cut.U16(4);
    // A 4 x 4 picture at 4 bytes a pixel needs 64 bytes; the stream unpacks cleanly but holds only
    // 60.
    cut.Bytes(Deflated(std::vector<uint8_t>(60, 1)));
    EXPECT_FALSE(ParseLossless(BitReader(cut.bytes()), true, {}));
}

TEST(FlashBitmaps, DefineBitsTakesTheSharedTables) {
    // A JPEG split the old way: tables alone, then the image without them.
    std::vector<uint8_t> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 250;
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A null buffer makes TurboJPEG allocate the output itself, which is why it is copied out and
    // released with tjFree. The pitch of 0 means tightly packed rows.
    ASSERT_EQ(tjCompress2(tj, rgb.data(), 8, 0, 8, TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, 0), 0);
    std::vector<uint8_t> whole(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    // Everything up to the frame header goes to the tables, "FF D9" closes them.
    size_t sof = 2;
    while (sof + 4 < whole.size() && !(whole[sof] == 0xff && whole[sof + 1] == 0xc0)) {
        sof += 2 + ((whole[sof + 2] << 8) | whole[sof + 3]);
    }
    ASSERT_LT(sof + 4, whole.size());
    std::vector<uint8_t> tables(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sof));
    tables.insert(tables.end(), {0xff, 0xd9});
    // The image part needs its own start marker, because the original one went to the tables.
    std::vector<uint8_t> image = {0xff, 0xd8};
    image.insert(image.end(), whole.begin() + static_cast<std::ptrdiff_t>(sof), whole.end());
    auto bm = ParseJpeg(BitReader(image), 1, tables, {});
    ASSERT_TRUE(bm);
    EXPECT_EQ(bm->width, 8);
    // Pixel 27 is row 3, column 3 of the 8 x 8 picture; the margin of 8 allows for JPEG loss.
    EXPECT_NEAR(bm->pixels[27].r, 250, 8);
    EXPECT_NEAR(bm->pixels[27].g, 0, 8);
    // The erroneous header some writers put first is tolerated.
    std::vector<uint8_t> junk = {0xff, 0xd9, 0xff, 0xd8};
    junk.insert(junk.end(), whole.begin(), whole.end());
    EXPECT_TRUE(ParseJpeg(BitReader(junk), 2, {}, {}));
}

TEST(FlashMalformed, OversizedBitmapsAreSkipped) {
    SwfWriter w(20, 20, 12);
    BitWriter b;
    b.U16(5);
    b.U8(5);
    b.U16(5000);  // over the side limit
    b.U16(2);
    w.Tag(kDefineBitsLossless, b.bytes());
    w.ShowFrame();
    auto movie = ParseMovie(w.Finish());
    ASSERT_TRUE(movie);
    EXPECT_FALSE(movie->bitmaps.contains(5));
    // Only the tag is dropped. The movie stays usable, and the loss can be seen in the count and
    // in the missing map entry.
    EXPECT_EQ(movie->skipped_tags, 1);
}

TEST(FlashMalformed, SelfPlacingSpritesStopAtTheLimits) {
    // Sprite 1 places itself twice: without limits that doubles each level.
    SwfWriter w(20, 20, 12);
    ShapeBuilder s(3);
    s.Rectangle(0, 0, 100, 100, s.AddFill(SolidFill(kRed)));
    w.DefineShape(2, s);
    TagList sprite;
    sprite.PlaceObject2(PlaceAt(1, 2));
    // Depths 2 and 3 hold the sprite that is being defined, so ten levels down there would be 1024
    // copies.
    sprite.PlaceObject2(PlaceAt(2, 1));
    sprite.PlaceObject2(PlaceAt(3, 1));
    sprite.ShowFrame();
    w.DefineSprite(1, sprite);
    w.PlaceObject2(PlaceAt(1, 1));
    w.ShowFrame();
    auto movie = Parse(w.Finish());
    ASSERT_TRUE(movie);
    Limits limits;
    // The limit may cut off nested copies but not the movie: the shape at depth 1 must still be
    // drawn.
    limits.max_objects_per_list = 64;
    Player player(movie, limits);
    player.Advance();
    EXPECT_EQ(Draw(player, 20, 20).At(2, 2), kRed);
}

TEST(FlashMalformed, JumpsBackAndForthStopAtTheFrameBudget) {
    // Frame 0 jumps to the far end and back thousands of times per tick.
    SwfWriter w(20, 20, 12);
    ShapeBuilder s(3);
    s.Rectangle(0, 0, 100, 100, s.AddFill(SolidFill(kRed)));
    w.DefineShape(1, s);
    w.PlaceObject2(PlaceAt(1, 1));
    ActionBuilder jumps;
    // Frame 5999 is the last of the 6000 written below. Each forward jump spans 5999 frames, so
    // 2000 of them would come to about 12 million frames for a single run of the actions.
    for (int i = 0; i < 2000; ++i) jumps.GotoFrame(5999).GotoFrame(0);
    w.DoAction(jumps);
    w.ShowFrame();
    for (int f = 1; f < 6000; ++f) w.ShowFrame();
    auto movie = Parse(w.Finish(Compression::kZlib));
    ASSERT_TRUE(movie);
    Player player(movie);
    for (int i = 0; i < 3; ++i) player.Advance();
    EXPECT_EQ(Draw(player, 20, 20).At(2, 2), kRed);
}

TEST(FlashPacing, FastMoviesAreShownAtTwentyPicturesASecondAtMost) {
    Pacer pacer(60);
    int pictures = 0, frames = 0;
    // Polls every 10 ms for one second. Time counts from the first call, not from zero, or the
    // 1000 at the start would add another 60 frames.
    for (uint64_t t = 1000; t <= 2000; t += 10) {
        const auto step = pacer.At(t);
        pictures += step.draw;
        frames += step.advance;
    }
    EXPECT_LE(pictures, 21);  // the first picture and 20 a second
    EXPECT_GE(pictures, 19);
    // All 60 frames are still advanced although about a third as many pictures are drawn, so the
    // movie keeps its speed and a single step may advance several frames.
    EXPECT_EQ(frames, 60);
    // A slow movie draws only when it has a new frame.
    Pacer slow(5);
    pictures = 0;
    for (uint64_t t = 0; t <= 1000; t += 10) pictures += slow.At(t).draw;
    // Five frames a second means a new one every 200 ms: pictures at 0, 200, 400, 600, 800 and
    // 1000.
    EXPECT_EQ(pictures, 6);
}

TEST(FlashComposite, MatchesThePixelRuleOnSparseAndDenseRows) {
    // Widths around the eight-pixel step, black runs broken by single bytes.
    for (int w : {1, 7, 8, 9, 37, 64}) {
        const int h = 5;
        const size_t stride = PictureStride(w);
        std::vector<uint8_t> flash(stride * h, 0), video(stride * h), expected;
        // The generator is seeded from the width alone, so a failure repeats exactly.
        uint32_t seed = 12345u + static_cast<uint32_t>(w);
        for (size_t i = 0; i < video.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            video[i] = static_cast<uint8_t>(seed >> 16);
            // About one byte in seven is set, to a value from 1 to 255. Padding bytes at the row
            // ends may be set too, but expected keeps the video's bytes there, so a compositor
            // that writes into padding fails.
            if ((seed >> 8) % 7 == 0) flash[i] = static_cast<uint8_t>(1 + (seed >> 24) % 255);
        }
        expected = video;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t o = y * stride + size_t(x) * 3;
                // One non-black byte makes the whole pixel opaque: all three bytes come from the
                // Flash picture, zeros included.
                if (flash[o] | flash[o + 1] | flash[o + 2])
                    std::copy_n(flash.begin() + static_cast<std::ptrdiff_t>(o), 3,
                                expected.begin() + static_cast<std::ptrdiff_t>(o));
            }
        lumora::overlay::CompositeFlashOverlay(flash, {video, w, h});
        EXPECT_EQ(video, expected) << w;
    }
}

std::filesystem::path WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / name;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(FlashRender, ThumbnailIsRgbTopDownAtTheAskedSize) {
    // Red over the top half, blue below.
    SwfWriter w(112, 80, 12);
    ShapeBuilder s(3);
    s.Rectangle(0, 0, 112 * 20, 40 * 20, s.AddFill(SolidFill(kRed)));
    s.Rectangle(0, 40 * 20, 112 * 20, 80 * 20, s.AddFill(SolidFill(kBlue)));
    w.DefineShape(1, s);
    w.PlaceObject2(PlaceAt(1, 1));
    w.ShowFrame();
    const auto path = WriteTemp("lumora_flash_thumb.swf", w.Finish());
    // Filled with 7, a value neither colour contains, so bytes that were never written stand out.
    std::vector<uint8_t> buffer(112 * 80 * 3, 7);
    EXPECT_EQ(MakeFlashThumbnail(path.string(), 112, 80, buffer.data()), S_OK);
    // Red comes first and the top row first, the reverse of the rasterizer's own layout in both
    // respects.
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[2], 0);
    const size_t last = (size_t(79) * 112 + 111) * 3;
    EXPECT_EQ(buffer[last], 0);
    EXPECT_EQ(buffer[last + 2], 255);
    // A file that is no movie leaves the buffer as it was.
    const auto bad = WriteTemp("lumora_flash_bad.swf", {'F', 'W', 'S'});
    std::vector<uint8_t> untouched(112 * 80 * 3, 7);
    // The result is S_OK here as well, so the caller cannot learn from it that nothing was drawn.
    EXPECT_EQ(MakeFlashThumbnail(bad.string(), 112, 80, untouched.data()), S_OK);
    EXPECT_EQ(untouched, std::vector<uint8_t>(112 * 80 * 3, 7));
    std::filesystem::remove(path);
    std::filesystem::remove(bad);
}

TEST(FlashRender, PureBlackShowsTheVideoAndNearBlackCoversIt) {
    SwfWriter w(20, 20, 12);
    ShapeBuilder s(3);
    s.Rectangle(0, 0, 200, 400, s.AddFill(SolidFill({0, 0, 0, 255})));
    s.Rectangle(200, 0, 400, 400, s.AddFill(SolidFill({1, 1, 1, 255})));
    w.DefineShape(1, s);
    w.PlaceObject2(PlaceAt(1, 1));
    w.ShowFrame();
    CFlashRender render;
    render.Prepare();
    ASSERT_TRUE(render.Load(Parse(w.Finish()), 20, 20));
    // The renderer owns this buffer. It is read only before Stop, after which picture_bytes() is
    // 0.
    uint8_t* picture = render.CreatePicture(20, 20);
    ASSERT_NE(picture, nullptr);
    render.SetBackground(0);
    // The renderer's thread draws the first picture at once; Redraw hands it over.
    for (int i = 0; i < 2000 && render.pictures_drawn() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait gives up after 2000 sleeps of at least a millisecond, so a thread that never draws
    // fails here instead of hanging the test.
    ASSERT_GT(render.pictures_drawn(), 0u);
    render.Redraw();
    std::vector<uint8_t> video(PictureStride(20) * 20, 200);
    lumora::overlay::CompositeFlashOverlay({picture, render.picture_bytes()}, {video, 20, 20});
    // Columns 5 and 15 of the first stored row, one in each half; both halves run the full height,
    // so the row order does not matter.
    EXPECT_EQ(video[5 * 3], 200);       // pure black: the video
    EXPECT_EQ(video[15 * 3], 1);        // near black covers it
    render.Stop();
    EXPECT_EQ(render.picture_bytes(), 0u);
}

}  // namespace
