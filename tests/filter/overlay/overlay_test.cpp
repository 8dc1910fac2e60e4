// The overlay work of the filter: bitmap loading, the compositors with their
// anchoring and clipping, GIF timing, the setters' failure rules and the
// first-frame thumbnail.
#include "overlay/overlay_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "gif_fixture.h"
#include "overlay/compositor.h"
#include "overlay/gif_thumbnail.h"
#include "overlay/still_bitmap.h"

namespace lumora::overlay::test {
namespace {

// A video picture filled with a per-pixel pattern, so that every changed
// byte is noticed.
struct Picture {
    Picture(int w, int h) : width(w), height(h), data(FrameStride(w) * h) {
        // 7 is odd, so the values repeat only after 256 bytes: 3, 10, 17 and so on. A byte written
        // to the wrong place rarely matches by chance.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
        original = data;
    }
    // The view refers to data, so compositors write straight into this Picture, which has to
    // outlive the view.
    FrameView view() { return {data, width, height}; }
    // Pixel at memory row r (0 = bottom), column c, as blue, green, red.
    std::array<uint8_t, 3> At(int c, int r) const { return Get(data, c, r); }
    // The same pixel before anything was drawn, the expected value wherever the overlay must leave
    // the video alone.
    std::array<uint8_t, 3> Was(int c, int r) const { return Get(original, c, r); }
    // Rows are FrameStride apart, not width * 3. With a width of 5 the stride is 16, so pixel (2,
    // 1) starts at byte 16 + 6 = 22.
    std::array<uint8_t, 3> Get(const Bytes& d, int c, int r) const {
        const uint8_t* p = &d[size_t(r) * FrameStride(width) + c * 3];
        return {p[0], p[1], p[2]};
    }
    // Compares the bytes between the last pixel and the stride, such as byte 15 of each row at
    // width 5. A width divisible by 4 has none, and the result is then true.
    bool PaddingKept() const {
        const size_t stride = FrameStride(width);
        for (int r = 0; r < height; ++r)
            for (size_t i = size_t(width) * 3; i < stride; ++i)
                if (data[r * stride + i] != original[r * stride + i]) return false;
        return true;
    }
    int width, height;
    Bytes data, original;
};

// Bitmap rows bottom-up; pixel (c, r) = (blue, green, red[, alpha]).
Bytes BitmapRows(int w, int h, int bits, uint8_t alpha) {
    // Blue holds the column and green the row, so a drawn pixel tells which bitmap pixel it came
    // from. Tests compute their expected values from this instead of looking into the rows.
    const size_t stride = BitmapStride(w, bits);
    Bytes rows(stride * h, 0xCC);  // padding bytes carry no meaning
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            uint8_t* p = &rows[r * stride + c * (bits / 8)];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(r);
            p[2] = 200;
            if (bits == 32) p[3] = alpha;
        }
    return rows;
}

// --- bitmap loader -------------------------------------------------------

TEST(StillBitmap, ReadsRowsAsStored) {
    for (int bits : {24, 32}) {
        BmpLayout s = Bmp(5, 3, uint16_t(bits), 0, BitmapRows(5, 3, bits, 9));
        auto b = ParseStillBitmap(BuildBmp(s));
        ASSERT_TRUE(b) << bits;
        EXPECT_EQ(b->width, 5);
        EXPECT_EQ(b->height, 3);
        EXPECT_EQ(b->bit_count, bits);
        // Compares whole rows, so the 0xCC padding of the 24-bit case and the alpha 9 of the
        // 32-bit case must come through unchanged.
        EXPECT_EQ(b->pixels, s.pixels);
    }
}

TEST(StillBitmap, PixelArrayPositionAndHeaderSize) {
    const Bytes rows = BitmapRows(2, 2, 24, 0);
    BmpLayout big_header = Bmp(2, 2, 24, 0, rows);
    // 14 bytes of file header and 124 of info header put the pixels at 138. A loader that assumed
    // 54 would take header bytes for pixels.
    big_header.off_bits = 138;
    big_header.header_size = 124;
    auto b = ParseStillBitmap(BuildBmp(big_header));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixels, rows);
    BmpLayout zero_offset = Bmp(2, 2, 24, 0, rows);
    Bytes file = BuildBmp(zero_offset);
    // The offset is a little-endian field whose value 54 fits its lowest byte, so clearing that
    // one byte makes it 0.
    file[10] = 0;  // bfOffBits 0: the pixels follow the 54 header bytes
    b = ParseStillBitmap(file);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixels, rows);
}

TEST(StillBitmap, ShortPixelDataAreZeroFilledToEveryRow) {
    const Bytes rows = BitmapRows(3, 4, 24, 0);  // stride 12, 48 bytes
    // The bytes read are the smallest of what the rows need, what the file holds and a non-zero
    // size_image. With 48 bytes present and size_image 24, the two lower rows are read and the two
    // upper ones become zero.
    struct Case {
        const char* name;
        uint32_t size_image;
        size_t present;
        size_t read;
    } cases[] = {
        {"cut file", 0, 20, 20},
        {"biSizeImage below the rows", 24, 48, 24},
        {"biSizeImage above the rows", 4000, 48, 48},
        {"pixel array beyond the end", 0, 0, 0},
    };
    for (const Case& c : cases) {
        BmpLayout s = Bmp(3, 4);
        s.size_image = c.size_image;
        // The file ends after the bytes present, so a present of 0 leaves nothing behind the
        // headers.
        s.pixels.assign(rows.begin(), rows.begin() + c.present);
        auto b = ParseStillBitmap(BuildBmp(s));
        ASSERT_TRUE(b) << c.name;
        // The size follows from width and height, never from the data found, so later code can
        // rely on complete rows.
        ASSERT_EQ(b->pixels.size(), 48u) << c.name;
        EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + c.read, b->pixels.begin())) << c.name;
        EXPECT_TRUE(std::all_of(b->pixels.begin() + c.read, b->pixels.end(), [](uint8_t v) {
            return v == 0;
        })) << c.name;
    }
}

// A colour table of blue, green, red, 0 quads.
Bytes ColourTable(std::initializer_list<std::array<uint8_t, 3>> bgr) {
    Bytes out;
    for (const auto& c : bgr) out.insert(out.end(), {c[0], c[1], c[2], 0});
    return out;
}

// Values are written in the order given, which a bitmap reads as red, green, blue and, in the
// larger headers, alpha.
Bytes Masks(std::initializer_list<uint32_t> masks) {
    Bytes out;
    for (uint32_t m : masks) Put32(out, m);
    return out;
}

BmpLayout WithTail(BmpLayout s, Bytes tail, uint32_t colours_used = 0) {
    // The size has to be read before the tail is moved away on the next line. A table of two
    // colours takes 8 bytes and puts the pixels at 62.
    s.off_bits = uint32_t(54 + tail.size());
    s.header_tail = std::move(tail);
    s.colours_used = colours_used;
    return s;
}

// A V5 header (124 bytes) with ImageMagick's masks: red, green, blue, alpha.
BmpLayout ImageMagick32(int32_t w, int32_t h, Bytes pixels) {
    BmpLayout s = Bmp(w, h, 32, 3, std::move(pixels));
    s.header_size = 124;
    Bytes tail = Masks({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
    // A 124-byte header goes on for 84 bytes after the first 40. The masks fill 16 of them and the
    // rest stay zero.
    tail.resize(124 - 40, 0);
    return WithTail(s, tail);
}

TEST(StillBitmap, CommonKindsBecomeTheFramePicture) {
    const Bytes pal16 = [] {
        Bytes t;
        // Entry i is (10i, 10i + 1, 10i + 2), so a wrong index or a swapped channel shows in the
        // numbers: index 15 gives 150, 151, 152.
        for (uint8_t i = 0; i < 16; ++i)
            t.insert(t.end(), {uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2), 0});
        return t;
    }();
    const Bytes pal3 = ColourTable({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}});
    const Bytes idx8 = {0, 1, 2, 0, 2, 5, 1, 0};  // two rows of 3, padded to 4
    // Packed indices are read from the high bits down. In the 1-bit case 0xA0 is 101, the indices
    // 1 0 1, and 0x60 is 011. In the 4-bit case 0x12 0xF0 gives 1, 2 and 15, and the low half of
    // the second byte is unused.
    struct Case {
        const char* name;
        // For 16 bits each channel is spread over 0 to 255. In 5-5-5 the pixel 0x4210 has 16 of 31
        // in every channel, which gives 132. In 5-6-5 the pixel 0x8410 has 32 of 63 in green,
        // which gives 130 beside 132 for the other two.
        BmpLayout layout;
        // Indexed and 16-bit files become 24 bits, while 32-bit files stay 32 so that the fourth
        // byte reaches the compositor. That holds without an alpha mask as well: 1, 2, 3, 77 with
        // red in the lowest byte becomes 3, 2, 1, 77.
        int bits;                 // of the picture
        std::vector<Bytes> rows;  // bottom row first, pixels without padding
    } cases[] = {
        {"1 bit",
         WithTail(Bmp(3, 2, 1, 0, {0xA0, 0, 0, 0, 0x60, 0, 0, 0}),
                  ColourTable({{10, 20, 30}, {40, 50, 60}})),
         24,
         {{40, 50, 60, 10, 20, 30, 40, 50, 60}, {10, 20, 30, 40, 50, 60, 40, 50, 60}}},
        {"4 bits",
         WithTail(Bmp(3, 2, 4, 0, {0x12, 0xF0, 0, 0, 0x30, 0x40, 0, 0}), pal16),
         24,
         {{10, 11, 12, 20, 21, 22, 150, 151, 152}, {30, 31, 32, 0, 1, 2, 40, 41, 42}}},
        {"8 bits, 3 colours used, index past them black",
         WithTail(Bmp(3, 2, 8, 0, idx8), pal3, 3),
         24,
         {{10, 20, 30, 40, 50, 60, 70, 80, 90}, {70, 80, 90, 0, 0, 0, 40, 50, 60}}},
        {"8 bits top-down",
         WithTail(Bmp(3, -2, 8, 0, idx8), pal3, 3),
         24,
         {{70, 80, 90, 0, 0, 0, 40, 50, 60}, {10, 20, 30, 40, 50, 60, 70, 80, 90}}},
        {"16 bits 5-5-5",
         Bmp(3, 2, 16, 0,
             {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0, 0x00, 0x00, 0xFF, 0x7F, 0x10, 0x42, 0, 0}),
         24,
         {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {0, 0, 0, 255, 255, 255, 132, 132, 132}}},
        {"16 bits 5-6-5 bit fields",
         WithTail(Bmp(3, 2, 16, 3,
                      {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0x84,
                       0, 0}),
                  Masks({0xF800, 0x07E0, 0x001F})),
         24,
         {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {0, 0, 0, 255, 255, 255, 132, 130, 132}}},
        {"32 bits, ImageMagick's V5 bit fields",
         ImageMagick32(3, 1, {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}),
         32,
         {{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}}},
        {"32 bits, masks after a 40-byte header",
         WithTail(Bmp(2, 1, 32, 3, {1, 2, 3, 77, 9, 8, 7, 0}), Masks({0xFF, 0xFF00, 0xFF0000})),
         32,
         {{3, 2, 1, 77, 7, 8, 9, 0}}},
        {"32 bits top-down",
         Bmp(1, -2, 32, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
         32,
         {{5, 6, 7, 8}, {1, 2, 3, 4}}},
        {"24 bits top-down",
         Bmp(1, -3, 24, 0, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}),
         24,
         {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}}},
        // 3 x 1; end of line; 3 absolute (2 0 1) + pad; end of line; delta (1, 0);
        // 2 x 2; end.
        {"RLE8",
         WithTail(Bmp(4, 3, 8, 1, {3, 1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 1, 0, 2, 2, 0, 1}),
                  pal3),
         24,
         {{40, 50, 60, 40, 50, 60, 40, 50, 60, 0, 0, 0},
          {70, 80, 90, 10, 20, 30, 40, 50, 60, 0, 0, 0},
          {0, 0, 0, 70, 80, 90, 70, 80, 90, 0, 0, 0}}},
        // 5 of 1 2 alternating; end of line; 3 absolute nibbles 3 4 5; end.
        {"RLE4",
         WithTail(Bmp(5, 2, 4, 2, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}), pal16),
         24,
         {{10, 11, 12, 20, 21, 22, 10, 11, 12, 20, 21, 22, 10, 11, 12},
          {30, 31, 32, 40, 41, 42, 50, 51, 52, 0, 0, 0, 0, 0, 0}}},
        // A run far past the row, a delta far past the picture, an absolute run
        // cut by the end of the data: nothing is written outside.
        {"RLE8 runs and deltas beyond the picture",
         WithTail(Bmp(2, 2, 8, 1, {255, 1, 0, 2, 255, 255, 0, 200, 2}), pal3),
         24,
         {{40, 50, 60, 40, 50, 60}, {0, 0, 0, 0, 0, 0}}},
        {"RLE8 absolute run past the row",
         WithTail(Bmp(2, 1, 8, 1, {0, 5, 1, 2, 1, 2, 1, 0}), pal3),
         24,
         {{40, 50, 60, 70, 80, 90}}},
    };
    // Top-down files are expected with their rows turned round, since the result is stored bottom
    // row first whatever the sign of the height. In the run-length cases, pixels that no code
    // reaches are black.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = ParseStillBitmap(BuildBmp(c.layout));
        ASSERT_TRUE(b);
        ASSERT_EQ(b->bit_count, c.bits);
        // The cast also catches a negative height left over from a top-down file, because it would
        // turn into a huge number.
        ASSERT_EQ(size_t(b->height), c.rows.size());
        const size_t stride = BitmapStride(b->width, b->bit_count);
        ASSERT_EQ(b->pixels.size(), stride * c.rows.size());
        for (size_t r = 0; r < c.rows.size(); ++r) {
            // Checks the table of cases itself, and keeps the slice below inside one row.
            ASSERT_EQ(size_t(b->width) * size_t(c.bits / 8), c.rows[r].size());
            EXPECT_EQ(Bytes(b->pixels.begin() + ptrdiff_t(r * stride),
                            b->pixels.begin() + ptrdiff_t(r * stride + c.rows[r].size())),
                      c.rows[r])
                << "row " << r;
        }
    }
}

TEST(StillBitmap, RefusedFiles) {
    auto file = [](int32_t w, int32_t h, uint16_t bits = 24, uint32_t compression = 0) {
        // 64 pixel bytes are more than a 2 x 2 picture needs, so those cases cannot fail for lack
        // of data.
        return BuildBmp(Bmp(w, h, bits, compression, Bytes(64, 1)));
    };
    Bytes not_bm = file(2, 2);
    not_bm[0] = 'X';
    Bytes short_header = file(2, 2);
    // The file header is 14 bytes and the smallest info header 40, so this is one byte short.
    short_header.resize(14 + 39);
    const Bytes bitfields = file(2, 2, 32, 3);
    // The cut bit fields end at byte 60, after 6 of the 12 mask bytes. The height -2^31 is there
    // because its positive counterpart does not fit in 32 bits. At 65535 bits, a row of 4096
    // pixels would take 33553920 bytes.
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"not BM", not_bm},
        {"file header only", Bytes(short_header.begin(), short_header.begin() + 14)},
        {"info header of 39 bytes", short_header},
        {"2 bits", file(2, 2, 2)},
        {"12 bits", file(2, 2, 12)},
        {"23 bits", file(2, 2, 23)},
        {"RLE8 of 24 bits", file(2, 2, 24, 1)},
        {"RLE4 of 8 bits", file(2, 2, 8, 2)},
        {"RLE8 top-down", file(2, -2, 8, 1)},
        {"bit fields of 24 bits", file(2, 2, 24, 3)},
        {"JPEG", file(2, 2, 24, 4)},
        {"bit fields cut", Bytes(bitfields.begin(), bitfields.begin() + 60)},
        {"height of -2^31", file(2, INT32_MIN)},
        {"zero height", file(2, 0)},
        {"zero width", file(0, 2)},
        {"negative width", file(-2, 2)},
        {"absurd size", file(100000, 100000)},
        {"row bytes beyond the limit", file(4096, 4096, 65535)},
    };
    for (const Case& c : cases) EXPECT_FALSE(ParseStillBitmap(c.data)) << c.name;
}

TEST(StillBitmap, LoadsFromFiles) {
    TempDir dir;
    BmpLayout s = Bmp(2, 2, 24, 0, BitmapRows(2, 2, 24, 0));
    auto b = LoadStillBitmap(dir.Write("f.bmp", BuildBmp(s)));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixels, s.pixels);
    EXPECT_FALSE(LoadStillBitmap((dir.path() / "none.bmp").string()));
    // A directory exists but has no bytes to read as a file, so it must fail like a missing one.
    EXPECT_FALSE(LoadStillBitmap(dir.path().string()));
}

// --- compositors ---------------------------------------------------------

TEST(CompositeStill, Bitmap24OfFrameSizeHidesTheVideo) {
    Picture p(5, 3);  // stride 16: one padding byte per row
    const Bytes rows = BitmapRows(5, 3, 24, 0);
    // Frame and bitmap both store the bottom row first, so row r goes to row r without a flip.
    CompositeStill({rows, 5, 3, 24}, 0, 0, p.view());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(p.At(c, r), (std::array<uint8_t, 3>{uint8_t(c), uint8_t(r), 200}));
    EXPECT_TRUE(p.PaddingKept());
}

// The alpha byte works the opposite way to the usual one: 255 keeps the video and 0 shows the
// bitmap. For red of pixel (0, 0) at alpha 100, the video has 17 and the bitmap 200, so (17 * 100
// + 200 * 155) / 255 = 128, rounded down.
TEST(CompositeStill, AlphaByteBlendsVideoAndBitmap) {
    for (uint8_t alpha : {uint8_t{255}, uint8_t{0}, uint8_t{100}}) {
        Picture p(4, 2);
        const Bytes rows = BitmapRows(4, 2, 32, alpha);
        CompositeStill({rows, 4, 2, 32}, 0, 0, p.view());
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c) {
                const auto v = p.Was(c, r);
                const uint8_t s[3] = {uint8_t(c), uint8_t(r), 200};
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(p.At(c, r)[k], (v[k] * alpha + s[k] * (255 - alpha)) / 255)
                        << int(alpha) << " " << c << "," << r;
            }
        if (alpha == 255) {
            // At 255 the blend has to give back the exact video value in every byte, with no
            // rounding loss.
            EXPECT_EQ(p.data, p.original);
        }
        if (alpha == 0) {
            EXPECT_EQ(p.At(3, 1), (std::array<uint8_t, 3>{3, 1, 200}));
        }
    }
}

TEST(CompositeStill, AnchoredBottomLeftAndClippedAtRightAndTop) {
    // The offsets cover a bitmap that fits, one larger than the frame, one cut at the right and
    // top, one with a negative position and one wholly outside. At (-1, -2) the bitmap pixel (1,
    // 2) lands on frame pixel (0, 0).
    struct Case {
        int w, h, x, y;
    } cases[] = {{2, 2, 0, 0}, {3, 2, 1, 2},   {9, 7, 0, 0},
                 {4, 4, 3, 2}, {3, 3, -1, -2}, {2, 2, 40, 1}};
    for (const Case& c : cases) {
        Picture p(6, 4);
        const Bytes rows = BitmapRows(c.w, c.h, 24, 0);
        CompositeStill({rows, c.w, c.h, 24}, c.x, c.y, p.view());
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 6; ++col) {
                const int br = r - c.y, bc = col - c.x;  // bitmap row 0 is its bottom row
                const bool covered = br >= 0 && br < c.h && bc >= 0 && bc < c.w;
                const auto want =
                    covered ? std::array<uint8_t, 3>{uint8_t(bc), uint8_t(br), 200} : p.Was(col, r);
                EXPECT_EQ(p.At(col, r), want) << c.w << "x" << c.h << "@" << c.x << "," << c.y;
            }
        // Six pixels take 18 of the 20 bytes in a row, so a clip that is one pixel too wide would
        // show up here.
        EXPECT_TRUE(p.PaddingKept());
    }
}

TEST(CompositeGif, AnchoredTopLeftMaskedAndClippedAtRightAndBottom) {
    struct Case {
        int w, h, x, y;
    } cases[] = {{2, 2, 0, 0}, {3, 2, 2, 1},   {8, 9, 0, 0},
                 {4, 4, 4, 3}, {3, 3, -2, -1}, {2, 2, 1, 50}};
    for (const Case& c : cases) {
        Picture p(6, 4);
        // GIF pictures are packed without row padding, top row first, with one mask byte per
        // pixel.
        Bytes rgb(size_t(c.w) * c.h * 3), mask(size_t(c.w) * c.h);
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                uint8_t* px = &rgb[(size_t(j) * c.w + i) * 3];
                px[0] = 250;                      // red
                px[1] = static_cast<uint8_t>(j);  // green
                px[2] = static_cast<uint8_t>(i);  // blue
                // Hides every third diagonal, so each row has drawn and hidden pixels and a
                // shifted mask is noticed.
                mask[size_t(j) * c.w + i] = (i + j) % 3 == 2 ? 1 : 0;
            }
        CompositeGif({rgb, mask, c.w, c.h}, c.x, c.y, p.view());
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 6; ++col) {
                // The GIF counts rows from the top and the frame from the bottom. With height 4
                // and y = 1, GIF row 0 lands in memory row 4 - 1 - 1 = 2. The colour order turns
                // round as well, from red, green, blue to blue, green, red.
                const int j = (4 - 1 - r) - c.y, i = col - c.x;  // GIF row 0 is its top row
                const bool drawn = j >= 0 && j < c.h && i >= 0 && i < c.w && (i + j) % 3 != 2;
                const auto want =
                    drawn ? std::array<uint8_t, 3>{uint8_t(i), uint8_t(j), 250} : p.Was(col, r);
                EXPECT_EQ(p.At(col, r), want) << c.w << "x" << c.h << "@" << c.x << "," << c.y;
            }
        EXPECT_TRUE(p.PaddingKept());
    }
}

TEST(CompositeFlash, NonBlackPixelsReplaceTheVideo) {
    Picture p(3, 2);
    // The flash picture has the layout of the frame itself, with padded rows and the bottom row
    // first, so no position is passed.
    Bytes flash(FrameStride(3) * 2, 0);
    flash[0 * 3 + 2] = 1;                 // (0, 0): nearly black, still drawn
    flash[FrameStride(3) + 2 * 3] = 255;  // (2, 1): blue
    flash[FrameStride(3) - 1] = 77;       // padding is not a pixel
    Picture black(3, 2);
    std::fill(black.data.begin(), black.data.end(), 0);
    // Was reads original, so it has to be blackened together with data or the unchanged pixels
    // would be compared with the pattern.
    black.original = black.data;
    // The second picture is black video: the result depends on the flash pixel alone, not on what
    // lies beneath it.
    for (Picture* pic : {&p, &black}) {
        CompositeFlashOverlay(flash, pic->view());
        EXPECT_EQ(pic->At(0, 0), (std::array<uint8_t, 3>{0, 0, 1}));
        EXPECT_EQ(pic->At(2, 1), (std::array<uint8_t, 3>{255, 0, 0}));
        EXPECT_EQ(pic->At(1, 0), pic->Was(1, 0));
        EXPECT_EQ(pic->At(0, 1), pic->Was(0, 1));
        EXPECT_TRUE(pic->PaddingKept());
    }
}

TEST(Compositors, UndersizedBuffersAreNotDrawn) {
    Picture p(4, 4);
    const Bytes rows = BitmapRows(4, 4, 32, 0);
    // The picture needs 4 * 4 * 4 = 64 bytes and gets 63. A compositor has to check the whole size
    // first and draw nothing, not stop part of the way.
    CompositeStill({std::span(rows).first(rows.size() - 1), 4, 4, 32}, 0, 0, p.view());
    // One byte fewer than the 48 that 16 pixels need, while the mask is complete.
    Bytes rgb(47), mask(16);
    CompositeGif({rgb, mask, 4, 4}, 0, 0, p.view());
    CompositeFlashOverlay(Bytes(FrameStride(4) * 4 - 1, 9), p.view());
    EXPECT_EQ(p.data, p.original);
    // Here the target is short: 36 bytes are given for a frame that claims 4 x 4 and needs 48.
    Bytes frame(FrameStride(4) * 3);
    CompositeFlashOverlay(Bytes(FrameStride(4) * 4, 9), {frame, 4, 4});  // frame too small
    EXPECT_EQ(frame, Bytes(frame.size(), 0));
}

// --- overlay state -------------------------------------------------------

const std::vector<Rgb> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

ImageSpec Solid(int w, int h, uint8_t index) {
    ImageSpec s;
    s.width = w;
    s.height = h;
    s.indices.assign(size_t(w) * h, index);
    return s;
}

// Each test gets its own directory and a new OverlayState, so no picture, position or decoder
// carries over from another test.
class OverlayStateTest : public ::testing::Test {
  protected:
    std::string Gif(const std::string& name, const GifBuilder& g) {
        return dir.Write(name, g.bytes());
    }
    std::string BmpFile(const std::string& name, const BmpLayout& s) {
        return dir.Write(name, BuildBmp(s));
    }
    TempDir dir;
    OverlayState state;
};

TEST_F(OverlayStateTest, SetStaticFrameTakesPositionOnlyOnSuccess) {
    const std::string good = BmpFile("a.bmp", Bmp(2, 2, 32, 0, BitmapRows(2, 2, 32, 0)));
    // Compression 4 is one the loader refuses, so this file exists but cannot become a picture.
    const std::string bad = BmpFile("b.bmp", Bmp(2, 2, 16, 4, Bytes(16)));
    ASSERT_EQ(state.SetStaticFrame(good, 1, 2), S_OK);
    EXPECT_EQ(state.kind, OverlayKind::kStill);
    EXPECT_EQ(state.bit_count, 32);
    // A copy, since the comparison after the failed calls needs the bytes from before them.
    const Bytes picture = state.picture;
    EXPECT_EQ(state.SetStaticFrame(bad, 5, 5), E_FAIL);
    EXPECT_EQ(state.SetStaticFrame((dir.path() / "none.bmp").string(), 5, 5), E_FAIL);
    // A failed call changes nothing: picture, position and bit count are still those of the first
    // file, and the 5, 5 of the failed calls is dropped.
    EXPECT_EQ(state.picture, picture);
    EXPECT_EQ(state.x, 1);
    EXPECT_EQ(state.y, 2);
    EXPECT_EQ(state.bit_count, 32);
}

TEST_F(OverlayStateTest, GifDelayZeroShowsEachFrameFor500ms) {
    // Without any control extension the file gives a delay of 0, which the state replaces by 500
    // ms.
    GifBuilder g(2, 1, kPalette, "87a");
    g.Image(Solid(2, 1, 1)).Image(Solid(2, 1, 2)).Trailer();
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 0, 0, 1000), S_OK);
    EXPECT_EQ(state.kind, OverlayKind::kGif);
    EXPECT_EQ(state.width, 2);
    EXPECT_EQ(state.delay_ms, 500u);
    // The state's picture is in red, green, blue order, so byte 0 tells the first frame, red, and
    // byte 1 the second, green.
    EXPECT_EQ(state.picture[0], 255);
    // 1500 - 1000 equals the delay exactly, and the frame changes only when the time passed is
    // greater.
    state.AdvanceGifOverlay(1500);  // not more than the delay yet
    EXPECT_EQ(state.picture[0], 255);
    state.AdvanceGifOverlay(1501);
    EXPECT_EQ(state.picture[1], 255);
    // The moment of the change is the tick passed in, not the time at which the frame was due, so
    // lateness adds up instead of being caught up.
    EXPECT_EQ(state.last_change_ms, 1501u);
    state.AdvanceGifOverlay(2001);
    EXPECT_EQ(state.picture[1], 255);
    state.AdvanceGifOverlay(2002);  // measured from the change, then the first again
    EXPECT_EQ(state.picture[0], 255);
}

TEST_F(OverlayStateTest, TickCountWrapIsHarmless) {
    GifBuilder g(1, 1, kPalette);
    g.Control(0, false, 10, 0).Image(Solid(1, 1, 1));
    g.Control(0, false, 10, 0).Image(Solid(1, 1, 2)).Trailer();
    // The clock starts 16 ms before the 32-bit tick count wraps to 0.
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 0, 0, 0xFFFFFFF0u), S_OK);
    EXPECT_EQ(state.delay_ms, 100u);
    // Unsigned subtraction carries over the wrap: 0x50 - 0xFFFFFFF0 = 0x60, or 96. A plain
    // comparison of the two ticks would see time running backwards.
    state.AdvanceGifOverlay(0x00000050u);  // 96 ms later
    EXPECT_EQ(state.picture[0], 255);
    state.AdvanceGifOverlay(0x00000055u);  // 101 ms later
    EXPECT_EQ(state.picture[1], 255);
}

TEST_F(OverlayStateTest, OneFrameGifIsRenderedAgainAfterEachDelay) {
    GifBuilder g(1, 1, kPalette);
    g.Control(0, false, 5, 0).Image(Solid(1, 1, 3)).Trailer();
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 0, 0, 0), S_OK);
    // Spoils the stored blue byte by hand, which makes a new render visible although the only
    // frame never changes.
    state.picture[2] = 0;  // a render restores it
    // 50 ms is not yet more than the delay of 5 hundredths, so nothing is rendered.
    state.AdvanceGifOverlay(50);
    EXPECT_EQ(state.picture[2], 0);
    state.AdvanceGifOverlay(51);
    EXPECT_EQ(state.picture[2], 255);
    EXPECT_EQ(state.last_change_ms, 51u);
}

TEST_F(OverlayStateTest, FailedSetGifFrameKeepsTheLastPictureWithAnEmptyDecoder) {
    GifBuilder g(2, 1, kPalette);
    g.Image(Solid(2, 1, 1)).Image(Solid(2, 1, 2)).Trailer();
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 3, 4, 0), S_OK);
    Bytes broken = g.bytes();
    broken.resize(broken.size() - 6);  // cut inside the second image
    // Unlike a failed SetStaticFrame this one does lose something: the decoder is emptied before
    // the new file proves bad. Position, delay and picture stay those of the first GIF.
    EXPECT_EQ(state.SetGifFrame(dir.Write("b.gif", broken), 7, 7, 100), E_FAIL);
    EXPECT_FALSE(state.gif_loaded());
    EXPECT_EQ(state.x, 3);
    EXPECT_EQ(state.delay_ms, 500u);
    const Bytes picture = state.picture;
    // Far beyond the delay, yet without a loaded GIF there is no next frame and the picture has to
    // stay.
    state.AdvanceGifOverlay(100000);
    EXPECT_EQ(state.picture, picture);
    Picture p(5, 5);
    state.StepGif(p.view(), 200000);
    // Still shown, at (3, 4) from the top-left corner: memory row 0.
    EXPECT_EQ(p.At(3, 0), (std::array<uint8_t, 3>{0, 0, 255}));
    EXPECT_EQ(p.At(4, 0), (std::array<uint8_t, 3>{0, 0, 255}));
}

TEST_F(OverlayStateTest, StepsDrawOnlyTheKindThePictureHolds) {
    GifBuilder g(4, 4, kPalette);
    g.Image(Solid(4, 4, 1)).Trailer();
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 0, 0, 0), S_OK);
    const std::string bmp = BmpFile("a.bmp", Bmp(1, 1, 24, 0, BitmapRows(1, 1, 24, 0)));
    // The still picture takes over the shared picture but leaves the decoder loaded, so a loaded
    // GIF alone does not mean that a GIF is shown.
    ASSERT_EQ(state.SetStaticFrame(bmp, 0, 0), S_OK);
    EXPECT_TRUE(state.gif_loaded());  // only replaced as the overlay picture
    Picture p(4, 4);
    // Called long after the delay: with a still in place, StepGif must neither draw nor advance a
    // GIF frame into the picture.
    state.StepGif(p.view(), 100000);
    EXPECT_EQ(p.data, p.original);
    state.StepStill(p.view());
    // The 1 x 1 bitmap sits at the bottom left, with blue 0 for its column, green 0 for its row
    // and red 200.
    EXPECT_EQ(p.At(0, 0), (std::array<uint8_t, 3>{0, 0, 200}));

    // Setting the GIF again turns the kind back, after which StepStill has to do nothing.
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 0, 0, 0), S_OK);
    Picture q(4, 4);
    state.StepStill(q.view());
    EXPECT_EQ(q.data, q.original);
    state.StepGif(q.view(), 1);
    EXPECT_EQ(q.At(3, 3), (std::array<uint8_t, 3>{0, 0, 255}));
}

TEST_F(OverlayStateTest, GifOfFrameSizeCoversThePictureExactly) {
    GifBuilder g(3, 2, kPalette);
    g.Image(Solid(3, 2, 2)).Trailer();
    ASSERT_EQ(state.SetGifFrame(Gif("a.gif", g), 0, 0, 0), S_OK);
    // Three pixels take 9 of 12 bytes, so each row has 3 padding bytes that an exactly fitting GIF
    // must not touch.
    Picture p(3, 2);
    state.StepGif(p.view(), 0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.At(c, r), (std::array<uint8_t, 3>{0, 255, 0}));
    EXPECT_TRUE(p.PaddingKept());
}

// --- thumbnail -----------------------------------------------------------

TEST(Thumbnail, CornerAlignedBilinearRule) {
    // 3 x 2 source, values chosen so that every weight shows.
    const Bytes src = {0,  0, 0, 100, 10, 1, 200, 20, 2,  //
                       50, 5, 9, 150, 15, 9, 250, 25, 9};
    // Five columns from three and three rows from two, so target x maps to x * 2 / 4 and target y
    // to y * 1 / 2.
    Bytes dst(5 * 3 * 3);
    ResizeCornerAligned(src, 3, 2, dst, 5, 3);
    auto px = [&](int x, int y) { return &dst[(size_t(y) * 5 + x) * 3]; };
    // Corners coincide.
    EXPECT_EQ(px(0, 0)[0], 0);
    EXPECT_EQ(px(4, 0)[0], 200);
    EXPECT_EQ(px(0, 2)[0], 50);
    EXPECT_EQ(px(4, 2)[0], 250);
    // (1, 1): sx = 2, column 0, fx = 2/4; sy = 1, row 0, fy = 1/2.
    // red: (0*2*1 + 100*2*1 + 50*2*1 + 150*2*1 + 4) / 8 = 75.5 -> 75
    EXPECT_EQ(px(1, 1)[0], (0 * 2 + 100 * 2 + 50 * 2 + 150 * 2 + 4) / 8);
    // (3, 0): sx = 6, column 1, fx = 2/4, top row only: (100 + 200) / 2 = 150
    EXPECT_EQ(px(3, 0)[0], 150);
    // The same weights in green: (10 * 4 + 20 * 4 + 4) / 8 = 15.5, cut to 15.
    EXPECT_EQ(px(3, 0)[1], 15);
    // green of (1, 1): (0*2 + 10*2 + 5*2 + 15*2 + 4) / 8 = 8
    EXPECT_EQ(px(1, 1)[1], 8);

    Bytes same(src.size());
    // At equal size every target pixel falls exactly on a source pixel, so the copy has to be
    // exact.
    ResizeCornerAligned(src, 3, 2, same, 3, 2);
    EXPECT_EQ(same, src);
}

TEST(Thumbnail, TransparentPixelsTakeTheFillColour) {
    GifBuilder g(2, 2, kPalette);
    ImageSpec s = Solid(2, 2, 1);
    // Pixel 3 is the bottom right one. Its index 0 is declared transparent below, and disposal 2
    // makes such pixels hidden in the mask.
    s.indices[3] = 0;
    g.Control(2, true, 0, 0).Image(s).Trailer();
    TempDir dir;
    const std::string path = dir.Write("t.gif", g.bytes());
    Bytes buffer(2 * 2 * 3, 7);
    EXPECT_EQ(MakeGifThumbnail(path, 2, 2, buffer, 255, 255, 255), S_OK);
    // Three red pixels and then the fill colour in place of the transparent one.
    EXPECT_EQ(buffer, (Bytes{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 255, 255}));
    Bytes big(4 * 3 * 3);
    EXPECT_EQ(MakeGifThumbnail(path, 4, 3, big, 1, 2, 3), S_OK);
    // Corners coincide in the enlarged picture too, so its last pixel is the pure fill colour with
    // no red mixed in.
    EXPECT_EQ(Bytes(big.end() - 3, big.end()), (Bytes{1, 2, 3}));
}

TEST(Thumbnail, RefusalsLeaveTheBufferUntouched) {
    GifBuilder g(2, 2, kPalette);
    g.Image(Solid(2, 2, 1)).Trailer();
    TempDir dir;
    const std::string path = dir.Write("t.gif", g.bytes());
    Bytes cut = g.bytes();
    cut.resize(cut.size() - 4);
    const std::string broken = dir.Write("cut.gif", cut);
    Bytes buffer(112 * 80 * 3, 7);
    // The corner rule divides by the target size less one, which leaves no meaning for a width or
    // height of 1.
    EXPECT_EQ(MakeGifThumbnail(path, 1, 80, buffer, 0, 0, 0), E_FAIL);
    EXPECT_EQ(MakeGifThumbnail(path, 112, 1, buffer, 0, 0, 0), E_FAIL);
    EXPECT_EQ(MakeGifThumbnail(path, 0, -5, buffer, 0, 0, 0), E_FAIL);
    // 113 x 80 needs 27120 bytes and the buffer has 26880.
    EXPECT_EQ(MakeGifThumbnail(path, 113, 80, buffer, 0, 0, 0), E_FAIL);  // buffer too small
    EXPECT_EQ(MakeGifThumbnail(broken, 112, 80, buffer, 0, 0, 0), E_FAIL);
    EXPECT_EQ(MakeGifThumbnail((dir.path() / "none.gif").string(), 112, 80, buffer, 0, 0, 0),
              E_FAIL);
    // Checked after all six refusals, so none of them may have written even part of a picture.
    EXPECT_EQ(buffer, Bytes(buffer.size(), 7));
    // The same path and buffer succeed at the size that fits exactly, so the refusals above were
    // due to their own arguments.
    EXPECT_EQ(MakeGifThumbnail(path, 112, 80, buffer, 0, 0, 0), S_OK);
    EXPECT_EQ(buffer[0], 255);
}

TEST(FirstFrame, RoutesByExtension) {
    // Only the part after the last dot of the file name counts, in any letter case. A dot in a
    // directory name does not, so dir.gif/frame has no extension, while a name that is nothing but
    // .gif is taken as a GIF.
    struct Case {
        const char* path;
        FirstFrameKind kind;
    } cases[] = {{"a.gif", FirstFrameKind::kGif},      {"/x/A.GIF", FirstFrameKind::kGif},
                 {"b.Swf", FirstFrameKind::kFlash},    {"dir.gif/frame", FirstFrameKind::kNone},
                 {"c.bmp", FirstFrameKind::kNone},     {"noext", FirstFrameKind::kNone},
                 {"trailing.", FirstFrameKind::kNone}, {"x.gif.bak", FirstFrameKind::kNone},
                 {".gif", FirstFrameKind::kGif}};
    for (const Case& c : cases) EXPECT_EQ(FirstFrameKindOf(c.path), c.kind) << c.path;

    GifBuilder g(2, 2, kPalette);
    g.Image(Solid(2, 2, 3)).Trailer();
    TempDir dir;
    const std::string path = dir.Write("t.GIF", g.bytes());
    Bytes buffer(4 * 4 * 3, 7);
    // Only a pointer is passed, so nothing can check the length: the caller must provide width *
    // height * 3 bytes.
    EXPECT_EQ(GetFirstFrame(path, 4, 4, buffer.data(), 0, 0, 0), S_OK);
    EXPECT_EQ(buffer[2], 255);
    Bytes untouched(4 * 4 * 3, 7);
    // For a GIF the result is S_OK even when no thumbnail could be made. A missing file, a size of
    // 1 x 1 and a null buffer all end this way, and a caller sees the failure only from the
    // untouched buffer.
    EXPECT_EQ(GetFirstFrame((dir.path() / "none.gif").string(), 4, 4, untouched.data(), 0, 0, 0),
              S_OK);
    EXPECT_EQ(GetFirstFrame(path, 1, 1, untouched.data(), 0, 0, 0), S_OK);
    EXPECT_EQ(GetFirstFrame(path, 4, 4, nullptr, 0, 0, 0), S_OK);
    EXPECT_EQ(untouched, Bytes(untouched.size(), 7));
    // Flash is recognised by the name alone. The file does not exist here, and the separate
    // success code tells the caller to get the frame in another way.
    EXPECT_EQ(GetFirstFrame("movie.swf", 4, 4, untouched.data(), 0, 0, 0), OVERLAY_S_FLASH);
    // Names that are neither GIF nor Flash are an error, in contrast to a GIF that cannot be read.
    EXPECT_EQ(GetFirstFrame("frame.bmp", 4, 4, untouched.data(), 0, 0, 0), E_FAIL);
    EXPECT_EQ(GetFirstFrame("frame", 4, 4, untouched.data(), 0, 0, 0), E_FAIL);
    EXPECT_EQ(untouched, Bytes(untouched.size(), 7));
}

}  // namespace
}  // namespace lumora::overlay::test
