#pragma once
// Plain, literal versions of the raster helpers and effects: one loop per rule,
// no tables, no caches. The optimised kernels must give the same bytes.

#include <cstdint>
#include <vector>

#include "effects/random.h"

namespace ref {

using Picture = std::vector<uint8_t>;

int Stride(int n);

void Resample(const uint8_t* src, int sw, int sh, int sstride, uint8_t* dst, int dw, int dh,
              int dstride);
void CropAndScale(uint8_t* frame, int W, int H, int x, int y, int w, int h);

void Invert(uint8_t* p, int W, int H);
void Gray(uint8_t* p, int W, int H);
void Noise(uint8_t* p, int W, int H, lumora::effects::Random& random);
void Equalize(uint8_t* p, int W, int H);

void Emboss(uint8_t* p, int W, int H);
void Spread(uint8_t* p, int W, int H, lumora::effects::Random& random);
void Jitter(uint8_t* p, int W, int H, lumora::effects::Random& random);

struct Mirror {
    unsigned s;
    int g;
    int a;
    float hx;
    float vy;
};
void MagicMirror(uint8_t* p, int W, int H, Mirror& m);
void Wall(uint8_t* p, int W, int H);
struct Bounce {
    int x = 50, y = 10;
    bool xDec = true, yDec = true;
};
void Impact(uint8_t* p, int W, int H, Bounce& b);

void RadialWarp(uint8_t* p, int W, int H, int mode);
void Ellipse(uint8_t* p, int W, int H);

// One rotation frame at the given angles in degrees.
void Rotate(uint8_t* p, int W, int H, int alpha, int beta, int gamma);

}  // namespace ref
