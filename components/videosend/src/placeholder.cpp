/*
 * Paints a still BGR picture into a plain byte vector. DrawPlaceholder allocates the rows, lends
 * them to a Canvas and draws the ground, then the text, then the outline. Frame, Line and Text all
 * end in Fill, which alone touches the bytes and clips to the picture, so shapes may reach past
 * the edges and are cut off there.
 */
#include "placeholder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/font5x7.h"
#include "yuyv.h"

namespace lumora::videosend {

namespace {

using namespace font5x7;

class Canvas {
  public:
    // Holds a reference, not a copy: the vector must outlive the canvas and already have `height`
    // rows of BgrStride(width) bytes.
    Canvas(std::vector<uint8_t>& bytes, int width, int height)
        : bytes_(bytes), width_(width), height_(height), stride_(BgrStride(width)) {}

    void Fill(int x0, int y0, int x1, int y1, const uint8_t bgr[3]) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, width_), y1 = std::min(y1, height_);
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = bytes_.data() + static_cast<size_t>(y) * stride_ + 3 * size_t(x0);
            for (int x = x0; x < x1; ++x, p += 3) std::memcpy(p, bgr, 3);
        }
    }
    void Frame(int x0, int y0, int x1, int y1, int t, const uint8_t bgr[3]) {
        Fill(x0, y0, x1, y0 + t, bgr);
        Fill(x0, y1 - t, x1, y1, bgr);
        Fill(x0, y0, x0 + t, y1, bgr);
        Fill(x1 - t, y0, x1, y1, bgr);
    }
    // A line of `t` pixel squares from (x0, y0) to (x1, y1).
    void Line(int x0, int y0, int x1, int y1, int t, const uint8_t bgr[3]) {
        // Stepping along the longer axis keeps neighbouring squares at most one pixel apart, so no
        // gaps show. Equal end points give zero steps and one square, without dividing by zero.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            const int x = x0 + (steps ? (x1 - x0) * i / steps : 0);
            const int y = y0 + (steps ? (y1 - y0) * i / steps : 0);
            Fill(x - t / 2, y - t / 2, x - t / 2 + t, y - t / 2 + t, bgr);
        }
    }
    // Centred on `cx`, top at `y`.
    void Text(std::string_view text, int cx, int y, int scale, const uint8_t bgr[3]) {
        int x = cx - (static_cast<int>(text.size()) * kCellWidth - 1) * scale / 2;
        for (char c : text) {
            // A character the font lacks stays blank but still takes its cell, so the centring
            // holds.
            if (const Glyph* g = FindGlyph(c))
                for (int gy = 0; gy < kGlyphHeight; ++gy)
                    for (int gx = 0; gx < kGlyphWidth; ++gx)
                        if (g->rows[gy] & (0x10 >> gx))
                            Fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale,
                                 y + (gy + 1) * scale, bgr);
            x += kCellWidth * scale;
        }
    }

  private:
    std::vector<uint8_t>& bytes_;
    int width_, height_;
    size_t stride_;
};

// The largest scale at which `cells` characters take at most 3/4 of `width`.
int TextScale(size_t cells, int width) {
    // `cells` must not be zero. A frame too narrow for scale 1 still gets 1, and Fill cuts off the
    // overhang.
    const int fit = static_cast<int>(width * 3 / 4 / (static_cast<int>(cells) * kCellWidth));
    return std::max(fit, 1);
}

}  // namespace

std::vector<uint8_t> DrawPlaceholder(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const size_t stride = BgrStride(width);
    std::vector<uint8_t> bytes(stride * static_cast<size_t>(height), 0);
    Canvas canvas(bytes, width, height);
    canvas.Fill(0, 0, width, height, kPlaceholderGround);

    // The lines, each scale kept to what the height allows too.
    const int title = std::min(TextScale(sizeof kPlaceholderTitle - 1, width),
                               std::max(height / (kGlyphHeight * 8), 1));
    const int name = std::max(title * 2 / 3, 1);
    const int cx = width / 2;
    const int text_top = height / 2 + title * 2;
    canvas.Text(kPlaceholderTitle, cx, text_top, title, kPlaceholderInk);
    canvas.Text(kPlaceholderName, cx, text_top + (kGlyphHeight + 4) * title, name, kPlaceholderInk);

    // A camera body and lens above the text, struck through.
    const int unit = std::max(height / 24, 2);
    const int t = std::max(unit / 3, 1);
    const int bottom = height / 2;
    // At 640x480 a unit is 20 and `t` is 6: the body spans x 260 to 360 and y 160 to 240, and the
    // lens reaches x 380.
    const int x0 = cx - 3 * unit, x1 = cx + 2 * unit, y0 = bottom - 4 * unit;
    // Below 16 rows the unit stays at 2 and the body would start above the picture, so only the
    // text is drawn.
    if (y0 >= 0) {
        canvas.Frame(x0, y0, x1, bottom, t, kPlaceholderInk);
        canvas.Line(x1, y0 + 3 * unit / 2, cx + 3 * unit, y0 + unit / 2, t, kPlaceholderInk);
        canvas.Line(x1, bottom - 3 * unit / 2, cx + 3 * unit, bottom - unit / 2, t,
                    kPlaceholderInk);
        canvas.Fill(cx + 3 * unit - t, y0 + unit / 2, cx + 3 * unit, bottom - unit / 2,
                    kPlaceholderInk);
        canvas.Line(x0 - unit, bottom + unit / 2, cx + 4 * unit, y0 - unit / 2, t, kPlaceholderInk);
    }
    return bytes;
}

}  // namespace lumora::videosend
