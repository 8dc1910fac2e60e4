// The sample frames the build draws into the program folder, read back
// through the effect filter's own bitmap loader, GIF decoder and compositors,
// with Qt's GIF reader as a second opinion on the GIF encoding.
// LUMORA_FRAMES_SHEET=<file.png> also saves them laid over a picture.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay/compositor.h"
#include "overlay/gif_decoder.h"
#include "overlay/still_bitmap.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::overlay;

const fs::path kFrames = fs::path(LUMORA_TEST_DATA_DIR) / "Frames";

// A picture to lay the frames over: a soft colour ramp, bottom-up BGR rows.
std::vector<uint8_t> Backdrop() {
    // Rows are FrameStride(320) bytes apart, the same step ToImage and the tests use, so all of
    // them must agree on it.
    std::vector<uint8_t> v(FrameStride(320) * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // y counts from the top of the picture, but the bottom row is stored first: y = 0
            // lands in stored row 239 and y = 239 in row 0.
            uint8_t* p = v.data() + (239 - y) * FrameStride(320) + x * 3;
            // Blue runs from 120 at the left to 199 at x = 319, and green from 90 at the top to
            // 169 at y = 239, so neither wraps around in a byte.
            p[0] = static_cast<uint8_t>(120 + x / 4);
            p[1] = static_cast<uint8_t>(90 + y / 3);
            p[2] = 60;
        }
    return v;
}

// Undoes both conventions of the frame buffer: the rows are flipped to top-down, and the BGR bytes
// are handed to QColor in red, green, blue order.
QImage ToImage(const std::vector<uint8_t>& frame) {
    QImage img(320, 240, QImage::Format_RGB888);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = frame.data() + (239 - y) * FrameStride(320) + x * 3;
            img.setPixelColor(x, y, QColor(p[2], p[1], p[0]));
        }
    return img;
}

// Filled by the tests in the order they run and read once by Sheet::TearDown; a filtered run
// simply leaves fewer pictures here.
std::vector<QImage> g_sheet;

struct StillCase {
    const char* name;
    int bits;
    int height;
};

class StillFrames : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillFrames, LoadAndLeaveTheMiddleToTheVideo) {
    const StillCase c = GetParam();
    const auto bitmap = LoadStillBitmap((kFrames / c.name).string());
    ASSERT_TRUE(bitmap) << c.name;
    EXPECT_EQ(bitmap->width, 320);
    EXPECT_EQ(bitmap->height, c.height);
    EXPECT_EQ(bitmap->bit_count, c.bits);
    const size_t stride = BitmapStride(bitmap->width, bitmap->bit_count);
    // Addresses a pixel by its distance from the top although rows are stored bottom-up: in the
    // 44-row bitmap, yFromTop = 0 is stored row 43. A pixel takes 4 bytes at 32 bits and 3 at 24,
    // so byte 3 belongs to it only in the 32-bit case.
    const auto at = [&](int x, int yFromTop) {
        return bitmap->pixels.data() + (bitmap->height - 1 - yFromTop) * stride + x * (c.bits / 8);
    };
    std::vector<uint8_t> frame = Backdrop();
    // Copied before compositing, which draws into frame in place; changed() compares the two.
    const std::vector<uint8_t> before = frame;
    CompositeStill({bitmap->pixels, bitmap->width, bitmap->height, bitmap->bit_count}, 0, 0,
                   {frame, 320, 240});
    g_sheet.push_back(ToImage(frame));
    const auto changed = [&](int x, int yFromTop) {
        const size_t o = (239 - yFromTop) * FrameStride(320) + x * 3;
        return frame[o] != before[o] || frame[o + 1] != before[o + 1] ||
               frame[o + 2] != before[o + 2];
    };
    if (c.bits == 32) {
        // Fully transparent middle, stored black; an opaque, drawn edge.
        const uint8_t* middle = at(160, 120);
        // The fourth byte counts transparency, not opacity: 255 lets the video through.
        EXPECT_EQ(middle[3], 255);
        EXPECT_EQ(middle[0] | middle[1] | middle[2], 0);
        EXPECT_FALSE(changed(160, 120));
        EXPECT_TRUE(changed(2, 120) || changed(160, 2)) << "the frame shows at the edge";
        int transparent = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) transparent += at(x, y)[3] == 255;
        // Of the 76800 pixels, more than 25600 and fewer than 69120 must be fully transparent, so
        // neither a frame that hides the video nor an almost empty one passes.
        EXPECT_GT(transparent, 320 * 240 / 3);
        EXPECT_LT(transparent, 320 * 240 * 9 / 10);
    } else {
        // A band along the bottom that covers only itself.
        EXPECT_TRUE(changed(160, 239 - c.height / 2));
        // With a height of 44 the band covers rows 196 to 239 from the top. The check above looks
        // at row 217, inside it, and this one at row 194, just over its upper edge.
        EXPECT_FALSE(changed(160, 239 - c.height - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, StillFrames,
                         ::testing::Values(StillCase{"Polaroid.bmp", 32, 240},
                                           StillCase{"FilmStrip.bmp", 32, 240},
                                           StillCase{"Hearts.bmp", 32, 240},
                                           StillCase{"GoldOval.bmp", 32, 240},
                                           StillCase{"OnAir.bmp", 24, 44}),
                         [](const auto& info) {
                             // GoogleTest allows no dot in a parameterized test name, so the
                             // extension is cut off: "Polaroid.bmp" becomes "Polaroid".
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

class GifFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(GifFrames, DecodeAsFullScreenOverlaysThatLeaveMostOfThePicture) {
    const fs::path path = kFrames / GetParam();
    CGifDecoder gif;
    ASSERT_TRUE(gif.Open(path.string(), true)) << path;
    EXPECT_EQ(gif.screen_width(), 320);
    EXPECT_EQ(gif.screen_height(), 240);
    ASSERT_EQ(gif.frame_count(), 12u);

    // Lives outside the loop because each read() moves on one frame, in step with gif.Render().
    QImageReader reader(QString::fromStdString(path.string()));
    // Both are packed top-down without row padding: three bytes per pixel in RGB order, and one
    // mask byte that is non-zero where the picture shows through.
    std::vector<uint8_t> picture(320 * 240 * 3), mask(320 * 240);
    for (int f = 0; f < 12; ++f) {
        const auto delay = gif.Render(picture, mask);
        ASSERT_TRUE(delay) << f;
        EXPECT_GE(*delay, 100u);
        int clear = 0;
        for (uint8_t m : mask) clear += m != 0;
        // More than 46080 of the 76800 pixels must stay clear in every frame.
        EXPECT_GT(clear, 320 * 240 * 6 / 10) << f;
        EXPECT_LT(clear, 320 * 240) << "something is drawn in frame " << f;
        // Qt's reader sees the same opaque pixels in the same colours.
        const QImage qt = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(qt.isNull()) << f;
        int differ = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const size_t i = static_cast<size_t>(y) * 320 + x;
                const QRgb q = qt.pixel(x, y);
                // A pixel counts as different when only one decoder calls it transparent. Colours
                // are compared only where both see it as opaque, since a clear pixel's colour is
                // never shown.
                if ((qAlpha(q) == 0) != (mask[i] != 0)) {
                    ++differ;
                } else if (!mask[i] &&
                           (qRed(q) != picture[i * 3] || qGreen(q) != picture[i * 3 + 1] ||
                            qBlue(q) != picture[i * 3 + 2])) {
                    ++differ;
                }
            }
        EXPECT_EQ(differ, 0) << "frame " << f;
        // One frame of each animation is enough for the sheet.
        if (f == 3) {
            std::vector<uint8_t> frame = Backdrop();
            CompositeGif({picture, mask, 320, 240}, 0, 0, {frame, 320, 240});
            g_sheet.push_back(ToImage(frame));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, GifFrames,
                         ::testing::Values("Snow.gif", "FloatingHearts.gif", "Twinkle.gif",
                                           "Bubbles.gif"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

class Sheet : public ::testing::Environment {
  public:
    // GoogleTest calls this after the last test, when g_sheet is complete.
    void TearDown() override {
        const char* out = std::getenv("LUMORA_FRAMES_SHEET");
        if (!out || g_sheet.empty()) return;
        // Three pictures to a row, each in a 330 by 250 cell with a 5 pixel margin. Adding 2
        // before dividing rounds the row count up: 9 pictures give 3 rows, 10 give 4.
        QImage sheet(3 * 330, ((static_cast<int>(g_sheet.size()) + 2) / 3) * 250,
                     QImage::Format_RGB888);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        for (size_t i = 0; i < g_sheet.size(); ++i)
            p.drawImage(static_cast<int>(i % 3) * 330 + 5, static_cast<int>(i / 3) * 250 + 5,
                        g_sheet[i]);
        p.end();
        sheet.save(out);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QGuiApplication, which picks its platform plugin while it is
    // constructed; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Sheet);
    return RUN_ALL_TESTS();
}
