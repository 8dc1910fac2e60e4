// CGifDecoder on small files built in the test: structure, graphic control,
// disposal, interlace, LZW and the endless repetition of both modes.
#include "overlay/gif_decoder.h"

#include <gtest/gtest.h>

#include "gif_fixture.h"

namespace lumora::overlay::test {
namespace {

// Feeds the decoder GIF files assembled byte by byte with GifBuilder and compares what comes out
// with colours and indices worked out by hand. The drawing tests open a decoder, size a Renderer
// from its screen and call Render repeatedly on one picture and mask, so what a frame leaves
// untouched shows up in the next check. The LZW tests pack chosen codes with CodeWriter, wrap them
// in a one-image file and read the indices back through NextFrame. The second argument of
// OpenMemory chooses between loading all frames and streaming, and several tests run both and
// expect the same results.
const std::vector<Rgb> kPalette = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {9, 9, 9}};

ImageSpec Solid(int left, int top, int w, int h, uint8_t index) {
    ImageSpec s;
    s.left = left;
    s.top = top;
    s.width = w;
    s.height = h;
    s.indices.assign(size_t(w) * h, index);
    return s;
}

// Renders frames of an opened decoder and keeps picture and mask like the
// overlay does (one picture reused from frame to frame).
struct Renderer {
    // The decoder must be open already, because the buffers get their size from its screen: three
    // bytes per pixel for the picture, one for the mask. Both start as zeros.
    explicit Renderer(const CGifDecoder& d)
        : width(d.screen_width()),
          picture(size_t(d.screen_width()) * d.screen_height() * 3),
          mask(size_t(d.screen_width()) * d.screen_height()) {}
    // The result is empty when the decoder refuses; otherwise it holds the delay, and a delay of 0
    // still counts as success.
    std::optional<uint32_t> Next(CGifDecoder& d) { return d.Render(picture, mask); }
    // Rows run from the top down without padding, so on a 4 pixel wide screen (3, 1) starts at
    // byte (1 * 4 + 3) * 3 = 21. Coordinates are not range checked.
    Rgb At(int x, int y) const {
        const uint8_t* p = &picture[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // 0 marks an opaque pixel, 1 one that the frame leaves uncovered.
    uint8_t MaskAt(int x, int y) const { return mask[size_t(y) * width + x]; }
    int width;
    Bytes picture;
    Bytes mask;
};

TEST(GifDecoder, Gif87aWithoutExtensionsHasNoDelayAndNoTransparency) {
    GifBuilder g(4, 2, kPalette, "87a");
    g.Image(Solid(0, 0, 4, 2, 1)).Image(Solid(0, 0, 4, 2, 2)).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    EXPECT_EQ(d.version(), "87a");
    EXPECT_EQ(d.frame_count(), 2u);
    Renderer r(d);
    EXPECT_EQ(r.Next(d), 0u);
    EXPECT_EQ(r.At(3, 1), (Rgb{255, 0, 0}));
    EXPECT_EQ(r.Next(d), 0u);
    EXPECT_EQ(r.At(0, 0), (Rgb{0, 255, 0}));
    for (uint8_t m : r.mask) EXPECT_EQ(m, 0);
}

TEST(GifDecoder, TransparencyFlagDecidesWhetherTheTransparentIndexIsDrawn) {
    for (bool flag : {false, true}) {
        GifBuilder g(2, 1, kPalette);
        g.Image(Solid(0, 0, 2, 1, 1));  // red base
        // The top image holds indices 3 and 2. Only the first equals the transparent index field,
        // so the second pixel must turn green whatever the flag says.
        ImageSpec top = Solid(0, 0, 2, 1, 3);
        top.indices[1] = 2;
        g.Control(1, flag, 0, 3).Image(top).Trailer();  // index 3 is the transparent index field
        CGifDecoder d;
        ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
        Renderer r(d);
        r.Next(d);
        r.Next(d);
        EXPECT_EQ(r.At(0, 0), flag ? (Rgb{255, 0, 0}) : (Rgb{0, 0, 255})) << "flag " << flag;
        EXPECT_EQ(r.At(1, 0), (Rgb{0, 255, 0}));
        EXPECT_EQ(r.MaskAt(0, 0), 0);  // disposal 1: everything opaque
    }
}

TEST(GifDecoder, Disposal2LeavesOnlyTheImagesOwnOpaquePixels) {
    GifBuilder g(4, 4, kPalette);
    g.Control(0, false, 10, 0).Image(Solid(0, 0, 4, 4, 1));
    ImageSpec part = Solid(1, 1, 2, 2, 2);
    // Entry 3 is the second pixel of the second row. With the image placed at (1, 1) it lands on
    // screen pixel (2, 2), the one left out of drawn below.
    part.indices[3] = 7;  // transparent
    g.Control(2, true, 20, 7).Image(part).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    Renderer r(d);
    // The file stores delays in hundredths of a second and Render reports milliseconds, so 10
    // becomes 100.
    EXPECT_EQ(r.Next(d), 100u);
    EXPECT_EQ(r.Next(d), 200u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool drawn = x >= 1 && x <= 2 && y >= 1 && y <= 2 && !(x == 2 && y == 2);
            EXPECT_EQ(r.MaskAt(x, y), drawn ? 0 : 1) << x << "," << y;
            // The picture keeps the previous frame where nothing was drawn.
            EXPECT_EQ(r.At(x, y), drawn ? (Rgb{0, 255, 0}) : (Rgb{255, 0, 0})) << x << "," << y;
        }
    }
}

TEST(GifDecoder, Disposal3KeepsPictureAndCanvasForItsDelay) {
    GifBuilder g(3, 1, kPalette);
    g.Control(0, false, 0, 0).Image(Solid(0, 0, 3, 1, 1));
    g.Control(3, false, 7, 0).Image(Solid(0, 0, 3, 1, 2));
    g.Control(0, false, 0, 0).Image(Solid(2, 0, 1, 1, 3)).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    Renderer r(d);
    r.Next(d);
    // A copy is needed, since the next call renders into the same picture.
    const Bytes first = r.picture;
    // 5 is neither of the mask values, so the zeros checked below can only come from Render
    // writing the whole mask.
    std::fill(r.mask.begin(), r.mask.end(), 5);
    EXPECT_EQ(r.Next(d), 70u);
    EXPECT_EQ(r.picture, first);
    for (uint8_t m : r.mask) EXPECT_EQ(m, 0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), d.canvas().begin()));
    // The next frame builds on the canvas of frame 1, not on frame 2's image.
    r.Next(d);
    EXPECT_EQ(r.At(0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(r.At(2, 0), (Rgb{0, 0, 255}));
}

TEST(GifDecoder, InterlacedRowsLandInPlaceAndBaseTheNextFrame) {
    // 21 is no multiple of 8, so the four passes differ in length: 3, 3, 5 and 10 rows. Stored row
    // 3, for example, opens the second pass and belongs at display row 4.
    const int h = 21;
    ImageSpec s;
    s.width = 2;
    s.height = h;
    s.interlaced = true;
    std::vector<Rgb> palette;
    for (int y = 0; y < h; ++y) {
        // Each row gets its own red value, 10 plus its number, so a row put in the wrong place is
        // noticed.
        palette.push_back({static_cast<uint8_t>(10 + y), 0, 0});
        s.indices.insert(s.indices.end(), 2, static_cast<uint8_t>(y));
    }
    palette.push_back({1, 2, 3});
    GifBuilder g(2, h, palette);
    // The second image covers the single pixel (1, 5) with the extra colour at index 21. Its
    // neighbours must still show rows 5 and 6 as 15 and 16, which proves that the frame was drawn
    // over the sorted rows.
    g.Image(s).Image(Solid(1, 5, 1, 1, static_cast<uint8_t>(h))).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    Renderer r(d);
    r.Next(d);
    for (int y = 0; y < h; ++y) EXPECT_EQ(r.At(0, y).r, 10 + y) << "row " << y;
    r.Next(d);
    EXPECT_EQ(r.At(1, 5), (Rgb{1, 2, 3}));
    EXPECT_EQ(r.At(0, 5).r, 15);
    EXPECT_EQ(r.At(1, 6).r, 16);
}

TEST(GifDecoder, ExtensionLabels) {
    struct Case {
        uint8_t label;
        bool loads;
    } cases[] = {{0x01, true}, {0xFE, true},  {0xFF, true},
                 {0xF9, true}, {0x02, false}, {0x00, false}};
    for (const Case& c : cases) {
        GifBuilder g(1, 1, kPalette);
        // Two sub-blocks make the decoder walk the chain up to the terminator. Label 0xF9 gets
        // them as well and must load although its first block has 13 bytes instead of the usual 4.
        g.Extension(c.label, {Bytes(13, 'x'), Bytes(3, 'y')}).Image(Solid(0, 0, 1, 1, 1)).Trailer();
        for (bool all : {true, false}) {
            CGifDecoder d;
            // No frame is requested here, so in streaming mode too the opening call itself has to
            // reject an unknown label.
            EXPECT_EQ(d.OpenMemory(g.bytes(), all), c.loads) << int(c.label) << " all " << all;
        }
    }
}

TEST(GifDecoder, GraphicControlAttachesToTheNextImageOnly) {
    GifBuilder g(1, 1, kPalette);
    // The comment extension stands between the control and its image and must not break the link
    // between them.
    g.Control(2, true, 33, 4).Extension(0xFE, {Bytes{'c'}}).Image(Solid(0, 0, 1, 1, 1));
    g.Image(Solid(0, 0, 1, 1, 2)).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    const GifFrame* f = d.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->has_control, 1);
    EXPECT_EQ(f->disposal, 2);
    EXPECT_EQ(f->transparent, 1);
    EXPECT_EQ(f->delay, 33);
    EXPECT_EQ(f->transparent_index, 4);
    f = d.NextFrame();
    EXPECT_EQ(f->has_control, 0);
    EXPECT_EQ(f->delay, 0);
}

TEST(GifDecoder, LastFrameIsFollowedByTheFirstInBothModes) {
    GifBuilder g(2, 1, kPalette);
    // This is the common looping extension with a count of 0, meaning endless.
    g.Extension(0xFF,
                {Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, Bytes{1, 0, 0}});
    g.Control(0, false, 1, 0).Image(Solid(0, 0, 2, 1, 1));
    g.Control(0, false, 2, 0).Image(Solid(0, 0, 2, 1, 2));
    g.Control(0, false, 3, 0).Image(Solid(0, 0, 1, 1, 3)).Trailer();
    for (bool all : {true, false}) {
        CGifDecoder d;
        ASSERT_TRUE(d.OpenMemory(g.bytes(), all));
        EXPECT_EQ(d.frame_count(), 3u);
        Renderer r(d);
        std::vector<uint32_t> delays;
        std::vector<Rgb> right;
        // Seven calls go through the three frames twice and then start a third round.
        for (int i = 0; i < 7; ++i) {
            // 999 stands for a failed call; it matches none of the expected delays, so a failure
            // shows up in the comparison.
            delays.push_back(r.Next(d).value_or(999));
            right.push_back(r.At(0, 0));
        }
        EXPECT_EQ(delays, (std::vector<uint32_t>{10, 20, 30, 10, 20, 30, 10})) << "all " << all;
        EXPECT_EQ(right[3], (Rgb{255, 0, 0}));
        EXPECT_EQ(right[5], (Rgb{0, 0, 255}));
    }
}

TEST(GifDecoder, StreamingEndsWithoutTrailerLikeAtTheTrailer) {
    GifBuilder g(1, 1, kPalette);
    g.Image(Solid(0, 0, 1, 1, 1)).Image(Solid(0, 0, 1, 1, 2));  // no trailer
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), false));
    Renderer r(d);
    // Green tells the two frames apart: 0 for the red one and 255 for the green one.
    std::vector<uint8_t> greens;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(r.Next(d));
        greens.push_back(r.At(0, 0).g);
    }
    EXPECT_EQ(greens, (std::vector<uint8_t>{0, 255, 0, 255, 0}));
}

TEST(GifDecoder, OpenOnALoadedDecoderFailsUntilReset) {
    GifBuilder g(1, 1, kPalette);
    g.Image(Solid(0, 0, 1, 1, 1)).Trailer();
    CGifDecoder d;
    EXPECT_EQ(d.NextFrame(), nullptr);
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    // The refused second call must leave the loaded file in place.
    EXPECT_FALSE(d.OpenMemory(g.bytes(), true));
    EXPECT_TRUE(d.loaded());
    d.Reset();
    EXPECT_FALSE(d.loaded());
    EXPECT_EQ(d.NextFrame(), nullptr);
    EXPECT_TRUE(d.canvas().empty());
    d.Reset();  // empty: nothing happens
    EXPECT_TRUE(d.OpenMemory(g.bytes(), false));
}

TEST(GifDecoder, OpenReadsFilesAndRefusesWhatIsNoFile) {
    GifBuilder g(1, 1, kPalette);
    g.Image(Solid(0, 0, 1, 1, 1)).Trailer();
    TempDir dir;
    const std::string path = dir.Write("a.gif", g.bytes());
    for (bool all : {true, false}) {
        CGifDecoder d;
        ASSERT_TRUE(d.Open(path, all));
        Renderer r(d);
        EXPECT_EQ(r.Next(d), 0u);
        EXPECT_EQ(r.At(0, 0), (Rgb{255, 0, 0}));
        EXPECT_EQ(r.Next(d), 0u);  // streaming reads the file again from the start
    }
    CGifDecoder d;
    EXPECT_FALSE(d.Open((dir.path() / "missing.gif").string(), true));
    EXPECT_FALSE(d.Open(dir.path().string(), true));  // a folder
    EXPECT_FALSE(d.Open("", true));
}

TEST(GifDecoder, RenderRefusesBuffersSmallerThanTheScreen) {
    GifBuilder g(4, 4, kPalette);
    g.Image(Solid(0, 0, 4, 4, 1)).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    // The picture is one byte short of 48 while the mask has exactly the 16 bytes needed, so the
    // refusal can only be due to the picture. The 0xAB filling shows that nothing was written
    // before the refusal.
    Bytes picture(4 * 4 * 3 - 1, 0xAB), mask(16, 0xAB);
    EXPECT_FALSE(d.Render(picture, mask));
    EXPECT_EQ(picture, Bytes(47, 0xAB));
    // Now the picture fits and the mask is one byte short.
    Bytes small_mask(15, 0xAB), full(48);
    EXPECT_FALSE(d.Render(full, small_mask));
}

// --- LZW ---------------------------------------------------------------

Bytes WithImageData(const Bytes& data, int w, int h) {
    ImageSpec s;
    s.width = w;
    s.height = h;
    // Given data replace the encoder's output, so the indices can stay empty and broken codes
    // reach the file unchanged. They must begin with the code size byte, as the result of Finish
    // does.
    s.data = data;
    GifBuilder g(w, h, kPalette);
    g.Image(s).Trailer();
    return g.bytes();
}

// The codes are not checked, but their width follows the table growth a decoder would see, so a
// wrong code is still read as the number given here.
Bytes Codes(int min_code_size, std::initializer_list<int> codes) {
    CodeWriter w(min_code_size);
    for (int c : codes) w.Put(c);
    return w.Finish();
}

// An empty result means that the file did not load. The indices are copied because the decoder
// that owns the frame ends with this function.
std::optional<Bytes> DecodeIndices(const Bytes& file) {
    CGifDecoder d;
    if (!d.OpenMemory(file, true)) return std::nullopt;
    const GifFrame* f = d.NextFrame();
    return Bytes(f->indices.get(), f->indices.get() + size_t(f->width) * f->height);
}

TEST(GifLzw, StringsAndTheCodeAboutToBeDefined) {
    // min size 2: clear 4, end 5. 1, then 6 (= 1 1, the code being defined),
    // 6 again, 7 (= 1 1 1, defined by the second 6), then 2.
    auto got = DecodeIndices(WithImageData(Codes(2, {4, 1, 6, 6, 7, 2, 5}), 9, 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 2}));
}

TEST(GifLzw, ClearCodeRestartsTheTableAndTheCodeWidth) {
    CodeWriter w(2);
    w.Put(w.clear());
    for (int i = 0; i < 10; ++i) w.Put(i % 4);  // widens to 4 bits
    // Before this clear code entry 6 means 0 1 and codes have 4 bits. Afterwards they have 3 bits
    // again, and 6 is the entry about to be defined.
    w.Put(w.clear());
    w.Put(3);
    w.Put(6);  // 3 3 after the clear
    w.Put(w.end());
    auto got = DecodeIndices(WithImageData(w.Finish(), 13, 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 3, 3, 3}));
}

TEST(GifLzw, SubBlocksOfAnySizeGiveTheSameIndices) {
    std::vector<uint8_t> indices;
    // 700 literals raise the code width from 4 to 10 bits, so codes straddle the block borders at
    // many different positions.
    for (int i = 0; i < 700; ++i) indices.push_back(static_cast<uint8_t>((i * 7) % 5));
    CodeWriter w(3);
    w.Put(w.clear());
    for (uint8_t i : indices) w.Put(i);
    w.Put(w.end());
    for (size_t block : {1, 2, 5, 255}) {
        CodeWriter copy = w;
        auto got = DecodeIndices(WithImageData(copy.Finish(block), 700, 1));
        ASSERT_TRUE(got) << block;
        EXPECT_EQ(*got, indices) << block;
    }
}

TEST(GifLzw, FullTableKeepsDecodingUntilAClearCode) {
    // 4091 literals fill the table; then 12-bit codes go on naming the
    // entries there are (6 = "0 1"), with or without a clear code between.
    for (bool clear_before_more : {false, true}) {
        CodeWriter w(2);
        w.Put(w.clear());
        Bytes want;
        // The first literal after a clear code adds no entry and each later one adds one. Counting
        // from 6 to 4096 therefore takes 1 + 4090 literals.
        while (w.next() < 4096) {
            want.push_back(static_cast<uint8_t>(want.size() % 4));
            w.Put(want.back());
        }
        ASSERT_EQ(want.size(), 4091u);
        if (clear_before_more) w.Put(w.clear());
        w.Put(1);
        if (!clear_before_more) {
            w.Put(6);
            w.Put(4095);  // the last entry: literals 4089 and 4090
            // Literal 1 gives 1, entry 6 gives 0 1, and entry 4095 gives 1 2, because 4089 % 4 is
            // 1 and 4090 % 4 is 2.
            want.insert(want.end(), {1, 0, 1, 1, 2});
        } else {
            want.push_back(1);
        }
        w.Put(w.end());
        // Without the clear code 4091 + 5 indices fill the 4096 pixels exactly; with it there are
        // 4092, and the last four are padding.
        want.resize(64 * 64, 0);  // pixels the data leave out stay 0
        auto got = DecodeIndices(WithImageData(w.Finish(), 64, 64));
        ASSERT_TRUE(got) << clear_before_more;
        EXPECT_EQ(*got, want) << clear_before_more;
    }
}

TEST(GifLzw, ErrorsAndCleanEnds) {
    struct Case {
        const char* name;
        Bytes data;
        // The image is one row high, so this is also the number of pixels the codes may fill.
        int width;
        bool loads;
    } cases[] = {
        {"first code above the clear code", Codes(2, {4, 6, 5}), 4, false},
        {"code beyond the next one", Codes(2, {4, 1, 7, 5}), 4, false},
        {"output past the image", Codes(2, {4, 1, 2, 3, 1, 5}), 3, false},
        {"end code first", Codes(2, {4, 5}), 3, true},
        {"no clear code at the start", Codes(2, {1, 2, 5}), 2, true},
        {"data end without end code", Codes(2, {4, 1, 2}), 10, true},
        {"code size 11 with a literal below 256", Codes(11, {2048, 200, 2049}), 1, true},
        {"code size 11 with a literal above 255", Codes(11, {2048, 300, 2049}), 1, false},
        {"code size 12", Codes(12, {4096, 1, 4097}), 1, false},
    };
    for (const Case& c : cases) {
        // Only success or failure is compared here, not the indices.
        EXPECT_EQ(DecodeIndices(WithImageData(c.data, c.width, 1)).has_value(), c.loads) << c.name;
    }
}

TEST(GifLzw, ShortDataLeaveIndexZeroForTheRest) {
    auto got = DecodeIndices(WithImageData(Codes(2, {4, 3, 3, 5}), 5, 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{3, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace lumora::overlay::test
