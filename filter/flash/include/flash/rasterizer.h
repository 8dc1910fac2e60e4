// Draws a player's current picture into a 24-bit picture (blue-green-red,
// rows bottom-up, padded to 4 bytes) with Anti-Grain Geometry's compound
// rasteriser: every shape edge carries the fill on each of its two sides, so
// neighbouring fills meet without seams.
//
// The movie's stage is scaled into the picture keeping its aspect ratio and
// centred; what lies outside it stays background.
//
// Threads: none. A rasteriser is used by one thread at a time; it keeps its
// scratch buffers between pictures so that drawing does not allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "flash/movie.h"
#include "flash/player.h"

namespace lumora::flash {

struct PictureView {
    std::span<uint8_t> data;  // at least Stride(width) * height bytes
    int width = 0;
    int height = 0;
};

// Bytes of one padded 24-bit row.
constexpr size_t PictureStride(int width) {
    return width <= 0 ? 0 : ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}

// Twips of the stage to pixels of a width x height picture.
Matrix StageToPicture(const Rect& stage, int width, int height);

class Rasterizer {
public:
    Rasterizer();
    ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // Fills the picture with `background` and draws the display list on it.
    // A view too small for its size is left alone.
    void Draw(const Player& player, Rgba background, PictureView picture);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::flash
