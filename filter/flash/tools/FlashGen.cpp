// Writes the sample Flash frames: four small decorative movies of the
// program's picture size (320 x 240), once under their names in the frames
// library and once as flash1.swf ... flash4.swf in the filter module's own
// frame list. Black is transparent over the video, so every movie draws
// only its decoration.
//   lumora_flashgen <frames library folder> <module frame folder>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash/swf_writer.h"

namespace fs = std::filesystem;
using namespace lumora::flash;

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kTw = kW * 20, kTh = kH * 20;
constexpr double kPi = 3.14159265358979323846;

Rgba Hue(double h) {
    auto ch = [&](double o) {
        const double v = 0.5 + 0.5 * std::cos(2 * kPi * (h - o));
        return static_cast<uint8_t>(60 + 195 * v);
    };
    return {ch(0), ch(1.0 / 3), ch(2.0 / 3), 255};
}

// A band around the picture `inset` twips wide: the outer edge clockwise and
// the inner edge the other way, so the middle stays empty.
void Band(ShapeBuilder& s, int fill, int32_t inset) {
    s.Rectangle(0, 0, kTw, kTh, fill);
    s.Styles(fill, 0, 0).MoveTo(inset, inset).LineTo(kTw - inset, inset).LineTo(kTw - inset, kTh - inset);
    s.LineTo(inset, kTh - inset).LineTo(inset, inset);
}

// Rainbow border: a solid band and a thin stroked line whose colours turn.
std::vector<uint8_t> Border() {
    SwfWriter w(kW, kH, 12);
    ShapeBuilder s(3);
    const int fill = s.AddFill(SolidFill({255, 120, 40, 255}));
    Band(s, fill, 260);
    const int line = s.AddLine(SolidLine(40, {255, 255, 255, 255}));
    s.Styles(0, 0, line).MoveTo(360, 360).LineTo(kTw - 360, 360).LineTo(kTw - 360, kTh - 360);
    s.LineTo(360, kTh - 360).LineTo(360, 360);
    w.DefineShape(1, s);
    for (int f = 0; f < 12; ++f) {
        const Rgba c = Hue(f / 12.0);
        ColorTransform cx;
        cx.mul[0] = static_cast<int16_t>(c.r);
        cx.mul[1] = static_cast<int16_t>(c.g);
        cx.mul[2] = static_cast<int16_t>(c.b);
        Place p = PlaceAt(1, f == 0 ? std::optional<uint16_t>(1) : std::nullopt, f != 0, Matrix{});
        p.cxform = cx;
        w.PlaceObject2(p);
        w.ShowFrame();
    }
    return w.Finish(Compression::kZlib);
}

// Glow: radial gradients in the corners, fading to black (transparent).
std::vector<uint8_t> Glow() {
    SwfWriter w(kW, kH, 10);
    for (int corner = 0; corner < 4; ++corner) {
        ShapeBuilder s(3);
        const double r = 1800;  // twips of the glow's radius
        const int fill = s.AddFill(GradientFill(
            FillType::kRadial, {r / 16384, 0, 0, r / 16384, 0, 0},
            {{0, Hue(corner / 4.0)}, {150, {Hue(corner / 4.0).r, 40, 90, 255}}, {255, {0, 0, 0, 255}}}));
        s.Rectangle(-1800, -1800, 1800, 1800, fill);
        w.DefineShape(static_cast<uint16_t>(corner + 1), s);
    }
    const int32_t xs[4] = {0, kTw, 0, kTw}, ys[4] = {0, 0, kTh, kTh};
    for (int f = 0; f < 20; ++f) {
        const double k = 0.8 + 0.25 * std::sin(2 * kPi * f / 20);
        for (int c = 0; c < 4; ++c) {
            w.PlaceObject2(PlaceAt(static_cast<uint16_t>(c + 1),
                                   f == 0 ? std::optional<uint16_t>(c + 1) : std::nullopt, f != 0,
                                   Matrix{k, 0, 0, k, double(xs[c]), double(ys[c])}));
        }
        w.ShowFrame();
    }
    return w.Finish(Compression::kZlib);
}

// Tiles: a band filled with a small repeating bitmap that slides along.
std::vector<uint8_t> Tiles() {
    SwfWriter w(kW, kH, 8);
    Bitmap tile{16, 16, {}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool dot = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 30;
            tile.pixels.push_back(dot ? Rgba{250, 210, 60, 255} : Rgba{40, 90, 200, 255});
        }
    w.DefineBitsLossless(1, tile, false);
    ShapeBuilder s(3);
    const int fill = s.AddFill(BitmapFill(1, {20, 0, 0, 20, 0, 0}, false));
    Band(s, fill, 320);
    w.DefineShape(2, s);
    w.PlaceObject2(PlaceAt(1, 2));
    w.ShowFrame();
    // The band stays; the tiles inside it move by moving the band by a tile
    // and clipping it back with a mask of the band.
    ShapeBuilder mask(3);
    const int m = mask.AddFill(SolidFill({255, 255, 255, 255}));
    Band(mask, m, 320);
    w.DefineShape(3, mask);
    w.RemoveObject2(1);
    Place clip = PlaceAt(1, 3);
    clip.clip_depth = 2;
    w.PlaceObject2(clip);
    w.PlaceObject2(PlaceAt(2, 2));
    w.ShowFrame();
    for (int f2 = 1; f2 < 16; ++f2) {
        w.PlaceObject2(PlaceAt(2, std::nullopt, true, Matrix{1, 0, 0, 1, double(f2 * 20), double(f2 * 20)}));
        w.ShowFrame();
    }
    return w.Finish(Compression::kLzma);
}

// Stars: a sprite with a turning star, placed in the four corners.
std::vector<uint8_t> Stars() {
    SwfWriter w(kW, kH, 15);
    ShapeBuilder s(3);
    const int fill = s.AddFill(GradientFill(FillType::kLinear, {1400.0 / 32768, 0, 0, 1400.0 / 32768, 0, 0},
                                            {{0, {255, 250, 150, 255}}, {255, {255, 140, 20, 255}}}));
    s.Styles(0, fill, 0);
    for (int i = 0; i <= 10; ++i) {
        const double a = -kPi / 2 + i * kPi / 5;
        const double r = (i % 2) ? 260 : 640;
        const auto x = static_cast<int32_t>(r * std::cos(a)), y = static_cast<int32_t>(r * std::sin(a));
        if (i == 0) s.MoveTo(x, y);
        else s.CurveTo(static_cast<int32_t>(0.5 * (x + r * std::cos(a - kPi / 10))),
                       static_cast<int32_t>(0.5 * (y + r * std::sin(a - kPi / 10))), x, y);
    }
    w.DefineShape(1, s);
    TagList star;
    for (int f = 0; f < 15; ++f) {
        const double a = 2 * kPi * f / 15, c = std::cos(a), sn = std::sin(a);
        star.PlaceObject2(PlaceAt(1, f == 0 ? std::optional<uint16_t>(1) : std::nullopt, f != 0,
                                  Matrix{c, sn, -sn, c, 0, 0}));
        star.ShowFrame();
    }
    w.DefineSprite(2, star);
    const int32_t xs[4] = {900, kTw - 900, 900, kTw - 900}, ys[4] = {900, 900, kTh - 900, kTh - 900};
    for (int c = 0; c < 4; ++c)
        w.PlaceObject2(PlaceAt(static_cast<uint16_t>(c + 1), 2, false,
                               Matrix{1, 0, 0, 1, double(xs[c]), double(ys[c])}));
    w.ShowFrame();
    return w.Finish(Compression::kNone);
}

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumora_flashgen <frames folder> <module frame folder>\n");
        return 2;
    }
    const fs::path library = argv[1], module = argv[2];
    std::error_code ec;
    fs::create_directories(library, ec);
    fs::create_directories(module, ec);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } movies[] = {{"RainbowBorder.swf", Border()}, {"CornerGlow.swf", Glow()},
                  {"SlidingTiles.swf", Tiles()}, {"TurningStars.swf", Stars()}};
    bool ok = true;
    int n = 1;
    for (const auto& m : movies) {
        ok &= Write(library / m.name, m.bytes);
        ok &= Write(module / ("flash" + std::to_string(n++) + ".swf"), m.bytes);
    }
    if (!ok) std::fprintf(stderr, "lumora_flashgen: cannot write the sample frames\n");
    return ok ? 0 : 1;
}
