// Files from users: malformed GIFs are refused or clipped, never read or
// written out of bounds (run these under the sanitizer build as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gif_fixture.h"
#include "overlay/compositor.h"
#include "overlay/gif_decoder.h"
#include "overlay/gif_thumbnail.h"
#include "overlay/still_bitmap.h"

namespace lumora::overlay::test {
namespace {

// Gives CGifDecoder cut, contradictory and oversized GIF data and pins down what opens, what
// renders and what is drawn. Files come from GifBuilder, often with raw bytes appended, and
// OpensAndRenders runs the all-frames and the streaming mode side by side. The two modes may
// differ at opening, since the first decodes every image there and the second does not, but a file
// that the first accepts must play the same in both. The last test runs a corpus directory through
// the GIF decoder or through the bitmap loader and compositor.
const std::vector<Rgb> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// One image block filled with a single colour index; w * h must match indices, hence the size_t
// product.
ImageSpec Solid(int left, int top, int w, int h, uint8_t index) {
    ImageSpec s;
    s.left = left;
    s.top = top;
    s.width = w;
    s.height = h;
    s.indices.assign(size_t(w) * h, index);
    return s;
}

// Opens in both modes and renders a few frames; returns whether the
// all-frames open succeeded, and checks that both modes agree on the frames.
bool OpensAndRenders(const Bytes& file, Bytes* first_picture = nullptr) {
    CGifDecoder all, stream;
    const bool ok = all.OpenMemory(file, true);
    // Not compared when the all-frames open fails, because streaming may rightly open a file whose
    // later images are bad.
    const bool stream_ok = stream.OpenMemory(file, false);
    if (ok) {
        EXPECT_TRUE(stream_ok);
        const size_t px = size_t(all.screen_width()) * all.screen_height();
        Bytes p1(px * 3), m1(px), p2(px * 3), m2(px);
        // Two rounds and one frame more, so the wrap to the first image is compared twice.
        for (size_t i = 0; i < all.frame_count() * 2 + 1; ++i) {
            auto d1 = all.Render(p1, m1);
            auto d2 = stream.Render(p2, m2);
            EXPECT_TRUE(d1);
            // Two empty results would compare equal too, which is why d1 is checked on its own
            // before.
            EXPECT_EQ(d1, d2);
            EXPECT_EQ(p1, p2);
            EXPECT_EQ(m1, m2);
            // Copied in the first round, because the next Render writes over p1.
            if (i == 0 && first_picture) *first_picture = p1;
        }
    }
    return ok;
}

TEST(MalformedGif, TruncatedAtEveryByte) {
    GifBuilder g(3, 2, kPalette);
    g.Extension(0xFE, {Bytes{'h', 'i'}});
    g.Control(0, false, 5, 0);
    // The four marks are block boundaries: d1 and d2 are where the image descriptors start, e1 and
    // e2 where the images' data end. The conditions below are stated in these offsets.
    const size_t d1 = g.size();
    ImageSpec first = Solid(0, 0, 3, 2, 1);
    first.local = kPalette;
    g.Image(first);
    const size_t e1 = g.size();
    g.Control(1, true, 5, 2);
    const size_t d2 = g.size();
    g.Image(Solid(1, 1, 2, 1, 3));
    const size_t e2 = g.size();
    g.Trailer();
    const Bytes full = g.bytes();
    // Runs to full.size() inclusive, so the uncut file is tested as well.
    for (size_t n = 0; n <= full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + n);
        // Accepted: every counted image complete; the data may end between
        // blocks or inside an extension.
        const bool want = (n >= e1 && n <= d2) || n >= e2;
        CGifDecoder all;
        EXPECT_EQ(all.OpenMemory(cut, true), want) << "cut at " << n;
        CGifDecoder stream;
        // Streaming only needs a complete first descriptor and local table.
        const bool opened = stream.OpenMemory(cut, false);
        // The first descriptor takes 10 bytes and its local table 4 * 3 = 12. A cut 1 to 9 bytes
        // into the second descriptor is refused in this mode too, whereas a cut exactly at d2
        // falls between blocks and is accepted.
        EXPECT_EQ(opened, n >= d1 + 10 + 12 && !(n > d2 && n < d2 + 10)) << "cut at " << n;
        if (opened) {
            // Three bytes for each of the 3 x 2 pixels, and one mask byte each.
            Bytes p(18), m(6);
            EXPECT_EQ(stream.Render(p, m).has_value(), n >= e1) << "cut at " << n;
        }
        if (want) OpensAndRenders(cut);
    }
}

TEST(MalformedGif, RefusedFiles) {
    auto header = [](int w, int h) { return GifBuilder(w, h, kPalette); };
    // The builder is taken by value, so the raw bytes go to a copy.
    auto with = [](GifBuilder g, std::initializer_list<uint8_t> raw) {
        g.Raw(raw);
        return g.bytes();
    };
    const Bytes image = [] {
        GifBuilder g(1, 1);
        g.Image(Solid(0, 0, 1, 1, 1));
        // Skips the 6 signature bytes and the 7 of the screen descriptor. This builder has no
        // global table, so the image block follows directly.
        return Bytes(g.bytes().begin() + 13, g.bytes().end());
    }();
    // Appends a good image and the trailer, which leaves the header as the only reason for a
    // refusal.
    auto plus_image = [&](GifBuilder g) {
        Bytes b = g.bytes();
        b.insert(b.end(), image.begin(), image.end());
        b.push_back(0x3B);
        return b;
    };
    Bytes bad_signature = plus_image(header(1, 1));
    bad_signature[0] = 'J';
    Bytes bad_version = plus_image(header(1, 1));
    // Byte 4 is the second digit of the version, so 89a becomes 88a.
    bad_version[4] = '8';
    // The 4097 x 4096 screen has 16781312 pixels, one row of 4096 more than the screen
    // LargestScreenIsAccepted opens. In the last two cases the descriptor is whole and only the
    // image data are wrong, which streaming finds out at the first render.
    struct Case {
        const char* name;
        Bytes file;
        bool stream_opens = false;  // streaming decodes nothing at open
    } cases[] = {
        {"empty", {}},
        {"signature", bad_signature},
        {"version 88a", bad_version},
        {"screen width 0", plus_image(header(0, 5))},
        {"screen height 0", plus_image(header(5, 0))},
        {"screen 65535 x 65535", plus_image(header(65535, 65535))},
        {"screen 4097 x 4096", plus_image(header(4097, 4096))},
        {"no image", with(header(1, 1), {0x3B})},
        {"only an extension", with(header(1, 1), {0x21, 0xFE, 1, 'x', 0, 0x3B})},
        {"unknown block", with(header(1, 1), {0x99})},
        {"extension label 0x02", with(header(1, 1), {0x21, 0x02, 0})},
        {"image of 65535 x 65535 pixels",
         with(header(1, 1), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 0})},
        {"descriptor cut", with(header(1, 1), {0x2C, 0, 0, 0, 0, 1})},
        {"local table cut", with(header(1, 1), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2, 3})},
        {"code size 12", with(header(1, 1), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 12, 0, 0x3B}), true},
        {"image data without terminator",
         with(header(1, 1), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 4}), true},
    };
    for (const Case& c : cases) {
        for (bool all : {true, false}) {
            CGifDecoder d;
            const bool opens = !all && c.stream_opens;
            EXPECT_EQ(d.OpenMemory(c.file, all), opens) << c.name << " all " << all;
            EXPECT_EQ(d.loaded(), opens);
            if (!opens) {
                // A refused open must leave no half-loaded picture behind.
                EXPECT_TRUE(d.canvas().empty());
                continue;
            }
            Bytes p(3), m(1);
            EXPECT_FALSE(d.Render(p, m)) << c.name;  // the image itself cannot be decoded
        }
    }
}

TEST(MalformedGif, TooManyPixelsOrFramesForAllFramesMode) {
    // 17 images of 4096 x 4096 exceed the decoded-pixel budget; they are
    // refused before anything is decoded.
    GifBuilder big(16, 16, kPalette);
    // The bytes 0x00 0x10 are 4096 in little-endian order, for width and then height. Each image
    // is 12 bytes long with empty data, yet together they claim 17 * 16777216 = 285212672 pixels.
    for (int i = 0; i < 17; ++i) big.Raw({0x2C, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x10, 0, 2, 0});
    big.Trailer();
    CGifDecoder d;
    EXPECT_FALSE(d.OpenMemory(big.bytes(), true));

    GifBuilder many(1, 1, kPalette);
    const Bytes one = [] {
        GifBuilder g(1, 1);
        g.Image(Solid(0, 0, 1, 1, 1));
        return Bytes(g.bytes().begin() + 13, g.bytes().end());
    }();
    Bytes file = many.bytes();
    // The bound is inclusive, which makes kMaxFrames + 1 images.
    for (size_t i = 0; i <= CGifDecoder::kMaxFrames; ++i)
        file.insert(file.end(), one.begin(), one.end());
    file.push_back(0x3B);
    EXPECT_FALSE(d.OpenMemory(file, true));
    // The same decoder has refused two files by now, so this also shows that a failed open does
    // not block a later one.
    EXPECT_TRUE(d.OpenMemory(file, false));  // streaming keeps one image at a time
}

TEST(MalformedGif, ClippedOrSkippedPixels) {
    struct Case {
        const char* name;
        Bytes file;
        Bytes picture;  // 2 x 2 screen, first render
    };
    // An empty global list gives a file without a global table, used by the last case.
    auto gif = [](std::vector<Rgb> global, ImageSpec image) {
        GifBuilder g(2, 2, std::move(global));
        g.Image(image).Trailer();
        return g.bytes();
    };
    // Covers columns 1 to 3 of a screen two wide, so only column 1 is painted, in both rows.
    ImageSpec wide = Solid(1, 0, 3, 3, 1);  // reaches past the right and bottom edges
    ImageSpec off = Solid(100, 100, 2, 2, 1);
    ImageSpec beyond = Solid(0, 0, 2, 2, 1);
    // Index 1 gives red and 2 gives green; 5 and 200 have no entry and leave black.
    beyond.indices = {1, 5, 200, 2};  // table of 4 entries
    ImageSpec local = beyond;
    local.local = {{9, 9, 9}, {8, 8, 8}};  // 2 entries: only index 1 is drawn
    const Bytes R{255, 0, 0}, G{0, 255, 0}, K{0, 0, 0}, E{8, 8, 8};
    auto join = [](std::initializer_list<Bytes> px) {
        Bytes out;
        for (const Bytes& p : px) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Case cases[] = {
        {"image beyond the screen is clipped", gif(kPalette, wide), join({K, R, K, R})},
        {"image off the screen draws nothing", gif(kPalette, off), join({K, K, K, K})},
        {"indices beyond the global table are skipped", gif(kPalette, beyond), join({R, K, K, G})},
        {"indices beyond the local table are skipped", gif(kPalette, local), join({E, K, K, K})},
        {"no colour table draws nothing", gif({}, Solid(0, 0, 2, 2, 1)), join({K, K, K, K})},
    };
    for (const Case& c : cases) {
        Bytes picture;
        ASSERT_TRUE(OpensAndRenders(c.file, &picture)) << c.name;
        EXPECT_EQ(picture, c.picture) << c.name;
    }
}

TEST(MalformedGif, LargestScreenIsAccepted) {
    GifBuilder g(4096, 4096, kPalette);
    // The screen is at its largest while the coded image is a single pixel in the last corner.
    g.Image(Solid(4095, 4095, 1, 1, 2)).Trailer();
    CGifDecoder d;
    ASSERT_TRUE(d.OpenMemory(g.bytes(), true));
    EXPECT_EQ(d.screen_width(), 4096);
}

TEST(MalformedGif, StreamingFailureStaysFailed) {
    // The second image's data are bad: streaming gives the first image, then
    // nothing more, and never reads on from a lost position.
    GifBuilder g(1, 1, kPalette);
    g.Image(Solid(0, 0, 1, 1, 1));
    // With code size 2 the first code is 3 bits wide. 0xFF makes it 7, above the clear code 4 and
    // the end code 5, where no table entry exists yet.
    g.Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0xFF, 0});
    ImageSpec third = Solid(0, 0, 1, 1, 2);
    g.Image(third).Trailer();
    CGifDecoder all;
    // All-frames mode decodes every image while opening, so the bad second one refuses the file.
    EXPECT_FALSE(all.OpenMemory(g.bytes(), true));
    CGifDecoder stream;
    ASSERT_TRUE(stream.OpenMemory(g.bytes(), false));
    EXPECT_NE(stream.NextFrame(), nullptr);
    EXPECT_EQ(stream.NextFrame(), nullptr);
    // The third image is good, so a second null shows that the failure is kept and not skipped
    // over.
    EXPECT_EQ(stream.NextFrame(), nullptr);
}

// Every file of the fuzzing seed corpus (and every crash once found and
// fixed) goes through the decoder, the loader and the compositors.
TEST(FuzzCorpus, FilesAreHandled) {
    const std::filesystem::path root = LUMORA_FUZZ_CORPUS;
    size_t files = 0;
    for (const char* kind : {"gif", "bmp"}) {
        std::error_code ec;
        // With an error_code a missing directory gives an empty range instead of an exception; the
        // count at the end then catches it.
        for (const auto& entry : std::filesystem::directory_iterator(root / kind, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes data{std::istreambuf_iterator<char>(in), {}};
            ++files;
            if (std::string(kind) == "gif") {
                // The result is ignored because corpus files may be refused or accepted. What
                // counts is that both modes agree and nothing breaks.
                OpensAndRenders(data);
            } else if (auto b = ParseStillBitmap(data)) {
                // A row of 33 pixels has 99 bytes and a stride of 100, so the frame has padding,
                // and larger bitmaps are clipped.
                Bytes frame(FrameStride(33) * 17);
                CompositeStill({b->pixels, b->width, b->height, b->bit_count}, 0, 0,
                               {frame, 33, 17});
            }
        }
    }
    // Guards against passing with a wrong or empty corpus path.
    EXPECT_GT(files, 4u);
}

}  // namespace
}  // namespace lumora::overlay::test
