#include "platform/devices/test_pattern.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/filters/frame_convert.h"

namespace lumora::video {
namespace {

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost pixel.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kCellWidth = 6, kCellHeight = 9;

const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;  // a space, or anything the font lacks: left blank
}

constexpr uint8_t kBand[3] = {48, 40, 40};
constexpr uint8_t kText[3] = {235, 235, 235};
constexpr uint8_t kBall[3] = {40, 200, 250};

// Draws with y counted from the top of the picture into bottom-up rows.
class Canvas {
  public:
    Canvas(std::span<uint8_t> bytes, int width, int height)
        : bytes_(bytes), width_(width), height_(height), stride_(Rgb24Stride(width)) {}

    void Fill(int x0, int y0, int x1, int y1, const uint8_t bgr[3]) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, width_), y1 = std::min(y1, height_);
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = Row(y) + static_cast<size_t>(x0) * 3;
            for (int x = x0; x < x1; ++x, p += 3) std::memcpy(p, bgr, 3);
        }
    }
    void Disc(int cx, int cy, int r, const uint8_t bgr[3]) {
        for (int dy = -r; dy <= r; ++dy) {
            const int y = cy + dy;
            if (y < 0 || y >= height_) continue;
            int half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= r * r) ++half;
            Fill(cx - half, y, cx + half + 1, y + 1, bgr);
        }
    }
    void Text(const std::string& text, int x, int y, int scale, const uint8_t bgr[3]) {
        for (char c : text) {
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
    void ClearPadding() {
        const size_t used = static_cast<size_t>(width_) * 3;
        if (used == stride_) return;
        for (int y = 0; y < height_; ++y) std::memset(Row(y) + used, 0, stride_ - used);
    }

  private:
    uint8_t* Row(int y) { return bytes_.data() + static_cast<size_t>(height_ - 1 - y) * stride_; }

    std::span<uint8_t> bytes_;
    int width_, height_;
    size_t stride_;
};

// Position on a back-and-forth path over [0, range].
int Bounce(uint64_t step, int range) {
    if (range <= 0) return 0;
    const uint64_t period = 2 * static_cast<uint64_t>(range);
    const auto pos = static_cast<int>(step % period);
    return pos <= range ? pos : static_cast<int>(period) - pos;
}

uint8_t Clamp8(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// BT.601 limited range, the matrix cameras use for YUY2.
void BgrToYuy2(const uint8_t* bgr, int width, int height, uint8_t* out) {
    const size_t stride = Rgb24Stride(width);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = bgr + static_cast<size_t>(height - 1 - y) * stride;
        uint8_t* d = out + static_cast<size_t>(y) * width * 2;
        for (int x = 0; x < width; x += 2, s += 6, d += 4) {
            int u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const int b = s[3 * k], g = s[3 * k + 1], r = s[3 * k + 2];
                d[2 * k] = Clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                u += ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                v += ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            }
            d[1] = Clamp8((u + 1) / 2);
            d[3] = Clamp8((v + 1) / 2);
        }
    }
}

}  // namespace

std::string PatternClockText(int64_t time100ns, uint64_t frame) {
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
    return {r + Bounce(frame * dx, width - 1 - 2 * r), r + Bounce(frame * dy, height - 1 - 2 * r),
            r};
}

void RenderPatternBgr(uint64_t frame, int64_t time100ns, int width, int height,
                      std::span<uint8_t> out) {
    if (width <= 0 || height <= 0 || out.size() < Rgb24FrameSize(width, height)) return;
    Canvas canvas(out, width, height);
    const int barsBottom = height * 2 / 3;
    for (int i = 0; i < 8; ++i)
        canvas.Fill(width * i / 8, 0, width * (i + 1) / 8, barsBottom, kPatternBars[i]);
    canvas.Fill(0, barsBottom, width, height, kBand);

    const std::string text = PatternClockText(time100ns, frame);
    const int textCells = static_cast<int>(text.size());
    int scale = std::max(1, height / 120);
    while (scale > 1 && textCells * kCellWidth * scale > width) --scale;
    const int textX = (width - textCells * kCellWidth * scale) / 2;
    const int textY = barsBottom + (height - barsBottom - kCellHeight * scale) / 2;
    canvas.Text(text, std::max(textX, 0), textY, scale, kText);

    const BallPosition ball = PatternBall(frame, width, height);
    canvas.Disc(ball.x, ball.y, ball.radius, kBall);
    canvas.ClearPadding();
}

struct TestPatternGenerator::Jpeg {
    tjhandle handle = nullptr;
    ~Jpeg() {
        if (handle) tjDestroy(handle);
    }
};

TestPatternGenerator::TestPatternGenerator() = default;
TestPatternGenerator::~TestPatternGenerator() = default;

size_t PatternFrameBound(PatternFormat format, int width, int height) {
    const InputFormat as =
        format == PatternFormat::kYUY2 ? InputFormat::kYUY2 : InputFormat::kRGB24;
    if (!IsValidInput(as, width, height)) return 0;
    if (format == PatternFormat::kMJPG) {
        const unsigned long bound = tjBufSize(width, height, TJSAMP_422);
        return bound == static_cast<unsigned long>(-1) ? 0 : bound;
    }
    return *InputFrameSize(as, width, height);
}

bool TestPatternGenerator::Configure(PatternFormat format, int width, int height) {
    max_size_ = 0;
    const size_t bound = PatternFrameBound(format, width, height);
    if (bound == 0) return false;
    const size_t canvas = Rgb24FrameSize(width, height);
    if (format == PatternFormat::kMJPG) {
        if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
        if (!jpeg_->handle) jpeg_->handle = tjInitCompress();
        if (!jpeg_->handle) return false;
    }
    max_size_ = bound;
    if (format != PatternFormat::kRGB24 && canvas_size_ < canvas) {
        canvas_ = std::make_unique<uint8_t[]>(canvas);
        canvas_size_ = canvas;
    }
    format_ = format;
    width_ = width;
    height_ = height;
    return true;
}

size_t TestPatternGenerator::Render(uint64_t frame, int64_t time100ns, std::span<uint8_t> out) {
    if (max_size_ == 0) return 0;
    switch (format_) {
        case PatternFormat::kRGB24:
            if (out.size() < max_size_) return 0;
            RenderPatternBgr(frame, time100ns, width_, height_, out);
            return max_size_;
        case PatternFormat::kYUY2:
            if (out.size() < max_size_) return 0;
            RenderPatternBgr(frame, time100ns, width_, height_, {canvas_.get(), canvas_size_});
            BgrToYuy2(canvas_.get(), width_, height_, out.data());
            return max_size_;
        case PatternFormat::kMJPG: {
            RenderPatternBgr(frame, time100ns, width_, height_, {canvas_.get(), canvas_size_});
            // Compressed in place when the buffer can hold the worst case;
            // otherwise through a scratch buffer, copied when it fits.
            unsigned char* dst = out.size() >= max_size_ ? out.data() : nullptr;
            unsigned long size = max_size_;
            std::unique_ptr<unsigned char[]> scratch;
            if (!dst) {
                scratch = std::make_unique<unsigned char[]>(max_size_);
                dst = scratch.get();
            }
            const int pitch = static_cast<int>(Rgb24Stride(width_));
            if (tjCompress2(jpeg_->handle, canvas_.get(), width_, pitch, height_, TJPF_BGR, &dst,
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
