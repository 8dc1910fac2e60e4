// Differential test: real animated GIFs made by ffmpeg (and re-encoded by
// giflib, interlaced) decoded by CGifDecoder and by giflib; every rendered
// frame must be equal once giflib's images go through the same disposal and
// transparency rules.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gif_fixture.h"
#include "overlay/gif_decoder.h"

namespace lumora::overlay::test {
namespace {

// Plays the same GIF through CGifDecoder and through giflib and demands equal pictures, masks and
// delays. GifFile reads a whole file with giflib, OracleRenderer turns the saved images into
// frames by the overlay's rules, and ExpectSameFrames steps both sides together in both open
// modes. The GIFs are built in memory with deferred clear codes, made by ffmpeg, or written again
// by Reencode as interlaced copies. The ffmpeg files are made once per suite and shared through
// static members; when ffmpeg is absent, the tests of that suite are skipped.
struct Rendered {
    Bytes picture;
    Bytes mask;
    uint32_t delay;
};

// The overlay's rendering rules on giflib's decoded images (rows already in
// display order there).
class OracleRenderer {
  public:
    // Both buffers start black, three bytes per pixel. The cast to size_t comes first so that the
    // product is not computed in int.
    explicit OracleRenderer(GifFileType* gif)
        : gif_(gif),
          canvas_(size_t(gif->SWidth) * gif->SHeight * 3, 0),
          picture_(canvas_.size(), 0) {}

    // Renders the next image and wraps to the first after the last. The canvas is not reset at the
    // wrap, so a second round is drawn over what the first one left. ImageCount must not be 0,
    // because it is the divisor.
    Rendered Next() {
        const int index = next_;
        next_ = (next_ + 1) % gif_->ImageCount;
        const SavedImage& image = gif_->SavedImages[index];
        const size_t px = size_t(gif_->SWidth) * gif_->SHeight;
        // Mask 0 means the pixel is shown, 1 means the video shows through.
        Bytes mask(px, 0);
        GraphicsControlBlock gcb{};
        bool has_control = false;
        // A zeroed control block would name index 0 as transparent, so its presence is established
        // first and NO_TRANSPARENT_COLOR used otherwise.
        for (int e = 0; e < image.ExtensionBlockCount; ++e)
            if (image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE) has_control = true;
        if (has_control) DGifSavedExtensionToGCB(gif_, index, &gcb);
        // GIF delays are in hundredths of a second: a DelayTime of 10 becomes 100 ms.
        const uint32_t delay = has_control ? uint32_t(gcb.DelayTime) * 10 : 0;
        const int transparent = has_control ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
        // Disposal 3 and above: the image is not drawn at all. The previous picture is returned
        // with an all-zero mask, and only the delay is this image's own.
        if (has_control && gcb.DisposalMode >= 3) return {picture_, mask, delay};
        // Disposal 2: the whole mask starts hidden and Draw opens just the pixels it writes. An
        // image covering only the first pixel of a two-pixel screen gives the mask 0, 1.
        if (has_control && gcb.DisposalMode == 2) {
            std::fill(mask.begin(), mask.end(), 1);
            Draw(image, transparent, &mask);
        } else {
            picture_ = canvas_;
            Draw(image, transparent, nullptr);
        }
        canvas_ = picture_;
        return {picture_, mask, delay};
    }

  private:
    // Skipped pixels, whether off the screen, transparent or beyond the colour table, keep both
    // their old colour and their old mask value.
    void Draw(const SavedImage& image, int transparent, Bytes* mask) {
        // A local map replaces the global one entirely. With neither, nothing is drawn and a
        // disposal 2 mask stays all 1.
        const ColorMapObject* map =
            image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif_->SColorMap;
        if (!map) return;
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x, sy = d.Top + y;
                // Only the right and bottom edges need a test, since GIF offsets are unsigned
                // 16-bit values.
                if (sx >= gif_->SWidth || sy >= gif_->SHeight) continue;
                // Raster rows are d.Width apart even where the image is clipped, while the target
                // below counts in screen widths.
                const int index = image.RasterBits[size_t(y) * d.Width + x];
                if (index == transparent || index >= map->ColorCount) continue;
                const size_t at = size_t(sy) * gif_->SWidth + sx;
                picture_[at * 3] = map->Colors[index].Red;
                picture_[at * 3 + 1] = map->Colors[index].Green;
                picture_[at * 3 + 2] = map->Colors[index].Blue;
                if (mask) (*mask)[at] = 0;
            }
        }
    }

    // Borrowed: the GifFile that owns the handle must outlive the renderer.
    GifFileType* gif_;
    // Must stay declared before picture_, whose initialiser takes its size from here.
    Bytes canvas_;
    Bytes picture_;
    int next_ = 0;
};

struct GifFile {
    // A file that opens but cannot be read completely is closed at once, so a non-null gif means
    // that all its images are in memory.
    explicit GifFile(const std::string& path) {
        int error = 0;
        gif = DGifOpenFileName(path.c_str(), &error);
        if (gif && DGifSlurp(gif) != GIF_OK) {
            DGifCloseFile(gif, &error);
            gif = nullptr;
        }
    }
    ~GifFile() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
    GifFileType* gif = nullptr;
};

// giflib 5.2 forgets the previous image's local colour map when an image
// without one follows, and the last one on close.
void DropLocalMap(GifFileType* out) {
    if (out->Image.ColorMap) {
        GifFreeMapObject(out->Image.ColorMap);
        // Cleared as well as freed, because the next call tests this pointer and must not free the
        // same map again.
        out->Image.ColorMap = nullptr;
    }
}

// Writes the images of `source` again with giflib's encoder, interlaced,
// optionally with the disposal methods 0, 1, 2, 3 in turn.
bool Reencode(GifFileType* source, const std::string& path, bool cycle_disposal) {
    int error = 0;
    GifFileType* out = EGifOpenFileName(path.c_str(), false, &error);
    if (!out) return false;
    // Selects GIF89a, which has control extensions. It has to precede the screen descriptor, since
    // that call writes the signature.
    EGifSetGifVersion(out, true);
    bool ok =
        EGifPutScreenDesc(out, source->SWidth, source->SHeight, 8, 0, source->SColorMap) == GIF_OK;
    // After the first failure ok stays false and no more is written, but control still reaches the
    // close at the end.
    for (int i = 0; ok && i < source->ImageCount; ++i) {
        const SavedImage& image = source->SavedImages[i];
        GraphicsControlBlock gcb{};
        if (DGifSavedExtensionToGCB(source, i, &gcb) == GIF_OK) {
            // Images 0 to 4 get the methods 0, 1, 2, 3, 0; delay and transparent index stay those
            // of the source.
            if (cycle_disposal) gcb.DisposalMode = i % 4;
            GifByteType block[4];
            const size_t length = EGifGCBToExtension(&gcb, block);
            ok = EGifPutExtension(out, GRAPHICS_EXT_FUNC_CODE, int(length), block) == GIF_OK;
        }
        const GifImageDesc& d = image.ImageDesc;
        // The descriptor call below replaces the map pointer, so the old map has to go before it.
        DropLocalMap(out);
        ok = ok &&
             EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, true, d.ColorMap) == GIF_OK;
        // The encoder writes lines in the order it receives them, and the interlace flag alone
        // moves nothing. A height of 10 needs the rows 0 8 4 2 6 1 3 5 7 9.
        for (int y : InterlaceOrder(d.Height)) {
            if (!ok) break;
            ok = EGifPutLine(out, image.RasterBits + size_t(y) * d.Width, d.Width) == GIF_OK;
        }
    }
    DropLocalMap(out);
    // The close stands first in the condition so that it runs even when ok is already false.
    return EGifCloseFile(out, &error) == GIF_OK && ok;
}

void ExpectSameFrames(const std::string& path, const char* name) {
    SCOPED_TRACE(name);
    GifFile oracle(path);
    ASSERT_NE(oracle.gif, nullptr) << "giflib cannot read " << path;
    ASSERT_GT(oracle.gif->ImageCount, 1);
    // Decoder and reference both carry canvas and position from frame to frame, so each mode
    // starts with a new pair.
    for (bool all : {true, false}) {
        CGifDecoder ours;
        ASSERT_TRUE(ours.Open(path, all));
        ASSERT_EQ(ours.screen_width(), oracle.gif->SWidth);
        ASSERT_EQ(ours.screen_height(), oracle.gif->SHeight);
        ASSERT_EQ(ours.frame_count(), size_t(oracle.gif->ImageCount));
        OracleRenderer reference(oracle.gif);
        const size_t px = size_t(ours.screen_width()) * ours.screen_height();
        Bytes picture(px * 3), mask(px);
        // Ten images give 21 renders. The second round starts from the canvas of the first, which
        // shows whether both sides treat the wrap alike.
        const int renders = oracle.gif->ImageCount * 2 + 1;  // through the loop and past it
        for (int i = 0; i < renders; ++i) {
            const Rendered want = reference.Next();
            auto delay = ours.Render(picture, mask);
            ASSERT_TRUE(delay) << "frame " << i;
            ASSERT_EQ(*delay, want.delay) << "frame " << i;
            ASSERT_EQ(picture, want.picture) << "frame " << i << " all " << all;
            ASSERT_EQ(mask, want.mask) << "frame " << i;
        }
    }
}

// Encoders that defer the clear code (gifsicle does) go on with a full table;
// giflib decodes such files, and so must we. Each frame starts with noise, which
// fills the table, and goes on with runs and a repeated pattern.
TEST(GiflibOracle, DeferredClearCodeRendersLikeGiflib) {
    constexpr int kWidth = 96, kHeight = 80;
    std::vector<Rgb> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    GifBuilder g(kWidth, kHeight, palette);
    // A fixed seed gives the same GIF on every run. It runs on across the frames, so their noise
    // differs.
    uint32_t seed = 12345;
    for (int frame = 0; frame < 3; ++frame) {
        ImageSpec s;
        s.width = kWidth;
        s.height = kHeight;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so bits 16 to 23 are
            // taken.
            const uint8_t noise = uint8_t(seed >> 16);
            // Of the 7680 pixels, 5000 are noise, 1000 are runs of 50 with the values 100 to 119,
            // and the rest repeat 0 to 8.
            s.indices.push_back(i < 5000 ? noise : i < 6000 ? uint8_t(i / 50) : uint8_t(i % 9));
        }
        s.data = EncodeDeferredClear(s.indices);
        // The frames use disposal 0, 1 and 2. Only the last has a transparent index, 7, which the
        // repeated pattern contains, so its mask holds both values.
        g.Control(frame % 3, frame == 2, 10, 7).Image(s);
    }
    g.Trailer();
    TempDir dir;
    ExpectSameFrames(dir.Write("deferred-clear.gif", g.bytes()), "deferred clear");
}

class GiflibDifferential : public ::testing::Test {
  protected:
    // Runs once before the suite's first test. If ffmpeg cannot be started, dir_ stays null and
    // SetUp skips each test.
    static void SetUpTestSuite() {
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) return;
        dir_ = new TempDir;
        struct Source {
            const char* name;
            const char* args;
        } sources[] = {
            // Durations are input options: a filter graph such as palettegen
            // waits for the end of its input.
            // ffmpeg's default: sub-rectangles of changed pixels, transparency
            // for unchanged ones.
            {"testsrc", "-t 2 -f lavfi -i testsrc=size=64x48:rate=5"},
            {"odd-size", "-t 1 -f lavfi -i testsrc2=size=37x23:rate=8"},
            {"palette",
             "-t 1 -f lavfi -i testsrc=size=80x60:rate=10 -filter_complex "
             "\"split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse\""},
            {"life", "-t 2 -f lavfi -i life=s=64x48:rate=10:mold=10"},
            {"full-frames",
             "-t 1 -f lavfi -i smptebars=size=48x32:rate=4 -vf "
             "drawbox=x=t*40:y=4:w=8:h=8:color=red -gifflags -offsetting-transdiff"},
            {"mandelbrot", "-t 1 -f lavfi -i mandelbrot=size=96x64:rate=6"},
        };
        for (const Source& s : sources) {
            const std::string path = (dir_->path() / (std::string(s.name) + ".gif")).string();
            // The time limit stops a hanging ffmpeg, and the empty standard input keeps it from
            // reading the terminal.
            const std::string cmd =
                std::string("timeout 60 ffmpeg -hide_banner -loglevel error -y ") + s.args +
                " -f gif '" + path + "' </dev/null";
            // A source that this ffmpeg cannot make is left out here; the first test checks how
            // many remain.
            if (std::system(cmd.c_str()) == 0) files_.push_back({s.name, path});
        }
    }
    // Both statics return to their starting state, so a repeated run of the suite does not see a
    // deleted directory or old paths.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "ffmpeg is not installed";
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(GiflibDifferential, FfmpegGifsRenderLikeGiflib) {
    // Six sources are tried, so one may fail.
    ASSERT_GE(files_.size(), 5u) << "ffmpeg made too few GIFs";
    for (const auto& [name, path] : files_) ExpectSameFrames(path, name.c_str());
}

TEST_F(GiflibDifferential, GiflibInterlacedGifsRenderLikeGiflib) {
    ASSERT_FALSE(files_.empty());
    for (const auto& [name, path] : files_) {
        GifFile source(path);
        ASSERT_NE(source.gif, nullptr);
        for (bool cycle : {false, true}) {
            // Separate names keep the ffmpeg original and both copies apart.
            const std::string copy = path + (cycle ? ".disposal.gif" : ".interlaced.gif");
            ASSERT_TRUE(Reencode(source.gif, copy, cycle)) << name;
            ExpectSameFrames(copy, (name + (cycle ? " disposal 0-3" : " interlaced")).c_str());
        }
    }
}

}  // namespace
}  // namespace lumora::overlay::test
