/*
 * Draws a moving test picture and delivers it as RGB24, YUY2 or JPEG. Configure draws the fixed
 * background once and keeps it; each Render then restores the areas the last frame drew on, draws
 * the clock line and the ball, and copies, converts or compresses the result. All drawing goes
 * through Canvas, which records the bounds of what it touched, and those bounds drive both the
 * restoring and the partial YUY2 conversion. Configure must succeed before Render gives anything
 * but 0.
 */
#include "platform/devices/test_pattern.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/filters/frame_convert.h"
#include "platform/font5x7.h"

namespace lumora::video {
namespace {

using namespace font5x7;
constexpr int kCellHeight = 9;  // a glyph and a row above and below it

// Colours are in the order blue, green, red, as the bytes lie in an RGB24 row.
constexpr uint8_t kBand[3] = {48, 40, 40};
constexpr uint8_t kText[3] = {235, 235, 235};
constexpr uint8_t kBall[3] = {40, 200, 250};

// Draws with y counted from the top of the picture into bottom-up rows, and
// keeps the bounds of what it drew (y from the top, ends exclusive).
class Canvas {
  public:
    Canvas(std::span<uint8_t> bytes, int width, int height)
        : bytes_(bytes), width_(width), height_(height), stride_(Rgb24Stride(width)) {}

    void Fill(int x0, int y0, int x1, int y1, const uint8_t bgr[3]) {
        // Clipping here lets text and disc run over the edges. It also keeps drawn_ inside the
        // picture, which CopyFrom and BgrToYuy2 rely on, as they don't check their areas.
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, width_), y1 = std::min(y1, height_);
        if (x0 >= x1 || y0 >= y1) return;
        drawn_.Add({x0, y0, x1, y1});
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = Row(y) + static_cast<size_t>(x0) * 3;
            for (int x = x0; x < x1; ++x, p += 3) std::memcpy(p, bgr, 3);
        }
    }
    void Disc(int cx, int cy, int r, const uint8_t bgr[3]) {
        for (int dy = -r; dy <= r; ++dy) {
            const int y = cy + dy;
            if (y < 0 || y >= height_) continue;
            // Finds the widest half row that stays within the circle: with r = 5 and dy = 3, half
            // stops at 4 (16 + 9 = 25), so the row is 9 pixels wide.
            int half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= r * r) ++half;
            Fill(cx - half, y, cx + half + 1, y + 1, bgr);
        }
    }
    void Text(const std::string& text, int x, int y, int scale, const uint8_t bgr[3]) {
        for (char c : text) {
            // A character without a glyph draws nothing but still takes up its cell. In a glyph
            // row, bit 0x10 is the leftmost column.
            if (const Glyph* g = FindGlyph(c)) {
                for (int gy = 0; gy < kGlyphHeight; ++gy)
                    for (int gx = 0; gx < kGlyphWidth; ++gx)
                        if (g->rows[gy] & (0x10 >> gx))
                            Fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale,
                                 y + (gy + 1) * scale, bgr);
            }
            x += kCellWidth * scale;
        }
    }
    // Puts back `area` of `from`, a canvas of the same size.
    void CopyFrom(const uint8_t* from, const PatternArea& area) {
        for (int y = area.y0; y < area.y1; ++y) {
            // y counts from the top but rows are stored from the bottom, so the same flip as in
            // Row() applies to both buffers.
            const size_t at =
                static_cast<size_t>(height_ - 1 - y) * stride_ + static_cast<size_t>(area.x0) * 3;
            std::memcpy(bytes_.data() + at, from + at, static_cast<size_t>(area.x1 - area.x0) * 3);
        }
    }
    // The bounds of what was drawn since the last call.
    PatternArea TakeDrawn() { return std::exchange(drawn_, PatternArea{}); }

    void ClearPadding() {
        // Rows can end in bytes that belong to no pixel. Fill never writes them, so without this a
        // caller's buffer would keep whatever it held there.
        const size_t used = static_cast<size_t>(width_) * 3;
        if (used == stride_) return;
        for (int y = 0; y < height_; ++y) std::memset(Row(y) + used, 0, stride_ - used);
    }

  private:
    uint8_t* Row(int y) { return bytes_.data() + static_cast<size_t>(height_ - 1 - y) * stride_; }

    std::span<uint8_t> bytes_;
    int width_, height_;
    size_t stride_;
    PatternArea drawn_;
};

// Position on a back-and-forth path over [0, range].
int Bounce(uint64_t step, int range) {
    // No room to move: stay at 0, and avoid a remainder by zero below.
    if (range <= 0) return 0;
    const uint64_t period = 2 * static_cast<uint64_t>(range);
    const auto pos = static_cast<int>(step % period);
    // The second half of the period runs backwards: with range 10 the period is 20, and step 13
    // gives 20 - 13 = 7.
    return pos <= range ? pos : static_cast<int>(period) - pos;
}

uint8_t Clamp8(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// BT.601 limited range, the matrix cameras use for YUY2; the pixel pairs
// that `area` touches (y from the top) of a picture of even width.
void BgrToYuy2(const uint8_t* bgr, int width, int height, const PatternArea& area, uint8_t* out) {
    const size_t stride = Rgb24Stride(width);
    // Widened to whole pairs, because two pixels share one U and one V: columns 3 to 7 become 2 to
    // 8. An even width keeps the last pair inside the row.
    const int x0 = area.x0 & ~1, x1 = std::min(width, area.x1 + (area.x1 & 1));
    for (int y = area.y0; y < area.y1; ++y) {
        // The source is stored bottom row first and the output top row first, so only the source
        // row is flipped.
        const uint8_t* s = bgr + static_cast<size_t>(height - 1 - y) * stride + 3 * x0;
        uint8_t* d = out + static_cast<size_t>(y) * width * 2 + 2 * x0;
        for (int x = x0; x < x1; x += 2, s += 6, d += 4) {
            int u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const int b = s[3 * k], g = s[3 * k + 1], r = s[3 * k + 2];
                // Full white gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235, the top of the
                // limited range.
                d[2 * k] = Clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                u += ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                v += ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            }
            // U and V are the rounded mean of the two pixels; the bytes lie as Y, U, Y, V.
            d[1] = Clamp8((u + 1) / 2);
            d[3] = Clamp8((v + 1) / 2);
        }
    }
}

}  // namespace

std::string PatternClockText(int64_t time100ns, uint64_t frame) {
    // From 100 ns units to milliseconds, with negative times shown as 0. A time of 37230450000 is
    // 3723045 ms and prints as 01:02:03.045. The remainders below wrap hours at 100 and frames at
    // a million, so the text is always 20 characters long.
    const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(time100ns, 0)) / 10000;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u #%06u",
                  static_cast<unsigned>(ms / 3600000 % 100), static_cast<unsigned>(ms / 60000 % 60),
                  static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000),
                  static_cast<unsigned>(frame % 1000000));
    return text;
}

BallPosition PatternBall(uint64_t frame, int width, int height) {
    const int r = std::max(2, height / 12);
    // Roughly three seconds across and back at 30 frames a second.
    const int dx = std::max(1, width / 90), dy = std::max(1, height / 70);
    // The place depends on the frame number alone. At 640x480 the radius is 40 and the steps are 7
    // and 6, so frame 100 is at x = 40 + (1118 - 700) = 458 and y = 40 + (798 - 600) = 238.
    return {r + Bounce(frame * dx, width - 1 - 2 * r), r + Bounce(frame * dy, height - 1 - 2 * r),
            r};
}

namespace {

int BarsBottom(int height) {
    return height * 2 / 3;
}

// What every frame has: the bars and the band, padding cleared.
void DrawBackground(Canvas& canvas, int width, int height) {
    const int barsBottom = BarsBottom(height);
    // Multiplying before dividing makes each bar start where the last one ended and the eighth end
    // exactly at the width, even when it isn't a multiple of 8.
    for (int i = 0; i < 8; ++i)
        canvas.Fill(width * i / 8, 0, width * (i + 1) / 8, barsBottom, kPatternBars[i]);
    canvas.Fill(0, barsBottom, width, height, kBand);
    canvas.ClearPadding();
    // Forgets the bounds of the background; otherwise the first area DrawMovingParts returns would
    // be the whole picture.
    canvas.TakeDrawn();
}

// What changes from frame to frame, over the background: the clock line,
// then the ball. Returns the areas drawn into.
std::array<PatternArea, 2> DrawMovingParts(Canvas& canvas, uint64_t frame, int64_t time100ns,
                                           int width, int height) {
    const int barsBottom = BarsBottom(height);
    const std::string text = PatternClockText(time100ns, frame);
    const int textCells = static_cast<int>(text.size());
    // The text grows with the height and shrinks until it fits the width. At scale 1 it may still
    // be too wide; it then starts at column 0 and is cut off on the right.
    int scale = std::max(1, height / 120);
    while (scale > 1 && textCells * kCellWidth * scale > width) --scale;
    const int textX = (width - textCells * kCellWidth * scale) / 2;
    const int textY = barsBottom + (height - barsBottom - kCellHeight * scale) / 2;
    canvas.Text(text, std::max(textX, 0), textY, scale, kText);
    // Taken before the ball is drawn, so text and ball stay two small areas instead of one box
    // around both.
    const PatternArea text_area = canvas.TakeDrawn();

    const BallPosition ball = PatternBall(frame, width, height);
    canvas.Disc(ball.x, ball.y, ball.radius, kBall);
    return {text_area, canvas.TakeDrawn()};
}

}  // namespace

void PatternArea::Add(const PatternArea& other) {
    // An empty area must not count, or its coordinates would stretch the bounds to a place where
    // nothing was drawn.
    if (other.empty()) return;
    if (empty()) {
        *this = other;
        return;
    }
    x0 = std::min(x0, other.x0), y0 = std::min(y0, other.y0);
    x1 = std::max(x1, other.x1), y1 = std::max(y1, other.y1);
}

void RenderPatternBgr(uint64_t frame, int64_t time100ns, int width, int height,
                      std::span<uint8_t> out) {
    // A buffer that is too small is left untouched, and the caller isn't told.
    if (width <= 0 || height <= 0 || out.size() < Rgb24FrameSize(width, height)) return;
    Canvas canvas(out, width, height);
    DrawBackground(canvas, width, height);
    DrawMovingParts(canvas, frame, time100ns, width, height);
}

struct TestPatternGenerator::Jpeg {
    tjhandle handle = nullptr;
    ~Jpeg() {
        if (handle) tjDestroy(handle);
    }
};

// Defined here, where Jpeg is a complete type, because destroying the pointer to it needs that.
TestPatternGenerator::TestPatternGenerator() = default;
TestPatternGenerator::~TestPatternGenerator() = default;

size_t PatternFrameBound(PatternFormat format, int width, int height) {
    const InputFormat as =
        format == PatternFormat::kYUY2 ? InputFormat::kYUY2 : InputFormat::kRGB24;
    if (!IsValidInput(as, width, height)) return 0;
    if (format == PatternFormat::kMJPG) {
        const unsigned long bound = tjBufSize(width, height, TJSAMP_422);
        // TurboJPEG reports failure as -1 in an unsigned type; it becomes 0, which Configure takes
        // as a refusal.
        return bound == static_cast<unsigned long>(-1) ? 0 : bound;
    }
    return *InputFrameSize(as, width, height);
}

bool TestPatternGenerator::Configure(PatternFormat format, int width, int height) {
    // Cleared first and set again only at the end, so after a failed Configure Render returns 0
    // and doesn't use half-prepared buffers.
    max_size_ = 0;
    const size_t bound = PatternFrameBound(format, width, height);
    if (bound == 0) return false;
    if (format == PatternFormat::kMJPG) {
        if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
        if (!jpeg_->handle) jpeg_->handle = tjInitCompress();
        if (!jpeg_->handle) return false;
    }
    const size_t canvas = Rgb24FrameSize(width, height);
    background_.assign(canvas, 0);
    canvas_.assign(canvas, 0);
    Canvas background(background_, width, height);
    DrawBackground(background, width, height);
    canvas_ = background_;
    // The new canvas has no moving parts yet, and areas left from a larger picture would reach
    // outside it.
    drawn_ = {};
    background_yuy2_.clear();
    if (format == PatternFormat::kYUY2) {
        background_yuy2_.resize(bound);
        BgrToYuy2(background_.data(), width, height, {0, 0, width, height},
                  background_yuy2_.data());
    }
    max_size_ = bound;
    format_ = format;
    width_ = width;
    height_ = height;
    return true;
}

// The canvas holds the background and the moving parts of the last frame:
// those are put back, and this frame's drawn.
void TestPatternGenerator::DrawFrame(uint64_t frame, int64_t time100ns) {
    Canvas canvas(canvas_, width_, height_);
    // Both old areas are restored before anything is drawn, since an old one may overlap a new
    // one.
    for (const PatternArea& area : drawn_) canvas.CopyFrom(background_.data(), area);
    drawn_ = DrawMovingParts(canvas, frame, time100ns, width_, height_);
}

size_t TestPatternGenerator::Render(uint64_t frame, int64_t time100ns, std::span<uint8_t> out) {
    if (max_size_ == 0) return 0;
    switch (format_) {
        case PatternFormat::kRGB24:
            if (out.size() < max_size_) return 0;
            DrawFrame(frame, time100ns);
            std::memcpy(out.data(), canvas_.data(), max_size_);
            return max_size_;
        case PatternFormat::kYUY2:
            // The background's pixels as they are, the moving parts' pairs
            // converted.
            if (out.size() < max_size_) return 0;
            DrawFrame(frame, time100ns);
            std::memcpy(out.data(), background_yuy2_.data(), max_size_);
            // Where text and ball overlap, pairs are converted twice from the same finished
            // canvas, which gives the same bytes.
            for (const PatternArea& area : drawn_)
                BgrToYuy2(canvas_.data(), width_, height_, area, out.data());
            return max_size_;
        case PatternFormat::kMJPG: {
            DrawFrame(frame, time100ns);
            // Compressed in place when the buffer can hold the worst case;
            // otherwise through a scratch buffer, copied when it fits.
            unsigned char* dst = out.size() >= max_size_ ? out.data() : nullptr;
            // Passes in the room available and comes back as the compressed length.
            // TJFLAG_NOREALLOC forbids the library to grow the buffer, so it must hold the worst
            // case, computed in PatternFrameBound for the same 4:2:2 subsampling.
            unsigned long size = max_size_;
            std::unique_ptr<unsigned char[]> scratch;
            if (!dst) {
                scratch = std::make_unique<unsigned char[]>(max_size_);
                dst = scratch.get();
            }
            const int pitch = static_cast<int>(Rgb24Stride(width_));
            if (tjCompress2(jpeg_->handle, canvas_.data(), width_, pitch, height_, TJPF_BGR, &dst,
                            &size, TJSAMP_422, 85, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0)
                return 0;
            if (scratch) {
                if (size > out.size()) return 0;
                std::memcpy(out.data(), scratch.get(), size);
            }
            return size;
        }
    }
    return 0;
}

}  // namespace lumora::video
