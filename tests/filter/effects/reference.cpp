/*
 * Applies picture effects in place to 24-bit pixels stored as blue, green, red in rows padded to 4
 * bytes. Stride gives the row length used for indexing, and Resample is the bilinear scaler behind
 * the crop, tiling and bouncing-copy effects. Effects that move pixels keep source and result in
 * separate buffers, so output does not feed back. Generator, zoom and bounce state belongs to the
 * caller and carries over between calls, so the order of frames matters.
 */
#include "reference.h"

#include <cmath>
#include <cstring>

namespace ref {

namespace {
int Clamp(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
int Luma(int r, int g, int b) {
    return (77 * r + 150 * g + 29 * b) / 256;
}
}  // namespace

// Rounds 24 bits a pixel up to whole 32-bit words: 3 pixels are 72 bits, (72 + 31) / 32 = 3 words,
// 12 bytes.
int Stride(int n) {
    return ((n * 24 + 31) / 32) * 4;
}

// Maps corner to corner: column c sits at c * (sw - 1) / (dw - 1), held as whole part and
// remainder. Widening 2 pixels to 3 makes the middle one an even mix of both.
void Resample(const uint8_t* src, int sw, int sh, int sstride, uint8_t* dst, int dw, int dh,
              int dstride) {
    const int X = dw - 1 > 0 ? dw - 1 : 1;
    const int Y = dh - 1 > 0 ? dh - 1 : 1;
    const int D = X * Y;
    const int half = D / 2;
    int accRow = 0;
    for (int r = 0; r < dh; ++r) {
        const int q = accRow / Y;
        const int ry = accRow % Y;
        const uint8_t* rowA = src + q * sstride;
        // On an exact hit the next row has no weight, and after the last row it would lie past the
        // picture, so rowA serves twice.
        const uint8_t* rowB = ry > 0 ? rowA + sstride : rowA;
        int accCol = 0;
        for (int c = 0; c < dw; ++c) {
            const int qx = accCol / X;
            const int rx = accCol % X;
            const int left = qx;
            const int right = rx > 0 ? qx + 1 : qx;
            for (int k = 0; k < 3; ++k) {
                const int p00 = rowA[3 * left + k];
                const int p01 = rowA[3 * right + k];
                const int p10 = rowB[3 * left + k];
                const int p11 = rowB[3 * right + k];
                const int sum = (X - rx) * (Y - ry) * p00 + rx * (Y - ry) * p01 +
                                (X - rx) * ry * p10 + rx * ry * p11 + half;
                dst[r * dstride + 3 * c + k] = static_cast<uint8_t>(sum / D);
            }
            accCol += sw - 1;
        }
        accRow += sh - 1;
    }
}

// The window goes to its own buffer first because Resample writes over the frame. y counts from
// the last row in memory: H = 240, y = 0 and h = 200 start the copy at row 40.
void CropAndScale(uint8_t* frame, int W, int H, int x, int y, int w, int h) {
    std::vector<uint8_t> tmp(static_cast<size_t>(h) * Stride(w));
    for (int i = 0; i < h; ++i)
        std::memcpy(&tmp[i * Stride(w)], frame + (H - y - h + i) * Stride(W) + 3 * x, 3 * w);
    Resample(tmp.data(), w, h, Stride(w), frame, W, H, Stride(W));
}

void Invert(uint8_t* p, int W, int H) {
    for (int i = 0; i < H * Stride(W); ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

void Gray(uint8_t* p, int W, int H) {
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            uint8_t* px = p + r * Stride(W) + 3 * c;
            const int g = Luma(px[2], px[1], px[0]);
            px[0] = px[1] = px[2] = static_cast<uint8_t>(g);
        }
}

void Noise(uint8_t* p, int W, int H, lumora::effects::Random& random) {
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // One draw shifts all three channels of a pixel: 0 gives -24 and 32767 gives 25, as
            // the division truncates.
            const int n = (random.Next() - 16383) * 50 / 32767;
            uint8_t* px = p + r * Stride(W) + 3 * c;
            for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(Clamp(px[k] + n));
        }
}

void Equalize(uint8_t* p, int W, int H) {
    int h[256] = {};
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const uint8_t* px = p + r * Stride(W) + 3 * c;
            ++h[Luma(px[2], px[1], px[0])];
        }
    int cum[256];
    int sum = 0;
    for (int k = 0; k < 256; ++k) cum[k] = sum += h[k];
    // Equal ends mean that no pixel has a luma above 0. The map would divide by zero, so the
    // picture stays as it is.
    if (cum[0] == cum[255]) return;
    int m[256];
    for (int k = 0; k < 256; ++k)
        m[k] = static_cast<int>(static_cast<double>(cum[k] - cum[0]) * 255.0 /
                                static_cast<double>(cum[255] - cum[0]));
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            uint8_t* px = p + r * Stride(W) + 3 * c;
            const int R = px[2], G = px[1], B = px[0];
            const int Yv = Luma(R, G, B);
            // 32768 >> 8 centres chroma on 128. The clamp is needed at the ends: for pure blue,
            // luma 28, (227 * 145 + 32768) >> 8 is 256.
            const int V = Clamp(((R - Yv) * 182 + 32768) >> 8);
            const int U = Clamp(((B - Yv) * 145 + 32768) >> 8);
            const int Y2 = m[Yv];
            const int V2 = V - 128;
            const int U2 = U - 128;
            const int R2 = Y2 + V2 + ((V2 * 103) >> 8);
            const int G2 = Y2 - ((U2 * 88) >> 8) - ((V2 * 183) >> 8);
            const int B2 = Y2 + U2 + ((U2 * 198) >> 8);
            px[2] = static_cast<uint8_t>(Clamp(R2));
            px[1] = static_cast<uint8_t>(Clamp(G2));
            px[0] = static_cast<uint8_t>(Clamp(B2));
        }
}

// Takes the difference from the pixel one row and one column earlier, so flat areas become 128.
// Row 0 and column 0 keep their input.
void Emboss(uint8_t* p, int W, int H) {
    const int S = Stride(W);
    std::vector<uint8_t> t(p, p + H * S);
    for (int i = 1; i < H; ++i)
        for (int j = 1; j < W; ++j)
            for (int b = 0; b < 3; ++b)
                p[i * S + 3 * j + b] = static_cast<uint8_t>(
                    Clamp(t[i * S + 3 * j + b] - t[(i - 1) * S + 3 * (j - 1) + b] + 128));
}

void Spread(uint8_t* p, int W, int H, lumora::effects::Random& random) {
    const int S = Stride(W);
    std::vector<uint8_t> t(p, p + H * S);
    for (int i = 5; i <= H - 6; ++i)
        for (int j = 5; j <= W - 6; ++j) {
            // The same d moves row and column, so sources lie on a diagonal. For draws of 0 and up
            // it is -5 to 4, which the 5-pixel margin keeps inside; sides below 11 draw nothing.
            const int d = random.Next() % 10 - 5;
            std::memcpy(p + i * S + 3 * j, &t[(i + d) * S + 3 * (j + d)], 3);
        }
}

void Jitter(uint8_t* p, int W, int H, lumora::effects::Random& random) {
    const int S = Stride(W);
    std::vector<uint8_t> t(p, p + H * S);
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            // Drawn before the bounds test, so pixels that keep their value use a draw too. A draw
            // of 0 gives -1 and 32767 gives 2.
            const int d = (4 * (random.Next() - 16383)) / 32767;
            if (j + d >= 0 && j + d < W && i - d >= 0 && i - d < H)
                std::memcpy(p + i * S + 3 * j, &t[(i - d) * S + 3 * (j + d)], 3);
        }
}

// Counts s up to 20 and back to 0, then swaps the axis: 40 frames each. The step precedes the
// crop, so the crop uses the new s.
void MagicMirror(uint8_t* p, int W, int H, Mirror& m) {
    if (m.s < 20 && m.g) {
        m.s = m.s + 1;
        if (m.s == 20) m.g = 0;
    } else {
        m.s = m.s - 1;
        if (m.s == 0) {
            m.g = 1;
            m.a = 1 - m.a;
        }
    }
    if (m.a == 1) {
        const int off = static_cast<int>(m.hx * m.s * 2);
        CropAndScale(p, W, H, off, 0, W - 2 * off, H);
    } else {
        const int off = static_cast<int>(m.vy * m.s * 2);
        CropAndScale(p, W, H, 0, off, W, H - 2 * off);
    }
}

// An odd side starts a third copy: with W = 9, hw is 4 and column 8 shows column 0 again. Both
// sides must be at least 2, or the remainders divide by zero.
void Wall(uint8_t* p, int W, int H) {
    const int hw = W / 2, hh = H / 2;
    std::vector<uint8_t> half(hh * Stride(hw));
    Resample(p, W, H, Stride(W), half.data(), hw, hh, Stride(hw));
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j)
            std::memcpy(p + i * Stride(W) + 3 * j, &half[(i % hh) * Stride(hw) + 3 * (j % hw)], 3);
}

void Impact(uint8_t* p, int W, int H, Bounce& b) {
    const int hw = W / 2, hh = H / 2;
    std::vector<uint8_t> half(hh * Stride(hw));
    Resample(p, W, H, Stride(W), half.data(), hw, hh, Stride(hw));
    if (b.xDec)
        b.x = b.x - 1;
    else
        b.x = b.x + 1;
    if (b.x < 0) {
        b.x = 0;
        // The limit hw - 2 keeps the pasted copy inside the frame and pulls in a position left by
        // a wider one. At the ends the corner holds for a second frame: 0 goes to -1 and back to
        // 0.
        b.xDec = false;
    } else if (b.x + 1 > hw - 1) {
        b.x = hw - 2;
        b.xDec = true;
    }
    if (b.yDec)
        b.y = b.y - 1;
    else
        b.y = b.y + 1;
    if (b.y < 0) {
        b.y = 0;
        b.yDec = false;
    } else if (b.y + 1 > hh - 1) {
        b.y = hh - 2;
        b.yDec = true;
    }
    for (int k = 0; k < hh; ++k)
        std::memcpy(p + (b.y + k) * Stride(W) + 3 * b.x, &half[k * Stride(hw)], 3 * hw);
}

// Works backwards: each output pixel's distance and angle from the centre pick the source pixel.
// Modes 0 and 1 also mirror the columns, since dx is cx - c while sx adds to cx.
void RadialWarp(uint8_t* p, int W, int H, int mode) {
    const int S = Stride(W);
    std::vector<uint8_t> t(p, p + H * S);
    const int cx = W / 2, cy = H / 2;
    // Half the diagonal in whole pixels, 200 for 320 x 240. For 1 x 1 it is 0, and the rho test
    // blackens the pixel before any division by Rmax.
    const float Rmax =
        static_cast<float>(static_cast<int>(std::sqrt(static_cast<double>(cx * cx + cy * cy))));
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            uint8_t* px = p + r * S + 3 * c;
            const int dy = cy - r;
            const int dx = cx - c;
            const float rho = sqrtf(static_cast<float>(dx * dx + dy * dy));
            if (rho >= Rmax) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            double theta = atan2(static_cast<double>(dy), static_cast<double>(dx));
            int sx, sy;
            if (mode == 3) {
                sx = static_cast<int>(fabs(theta * W / 6.2831852));
                sy = static_cast<int>(fabsf(static_cast<float>(H) * rho / Rmax));
            } else {
                // With Rmax = 200 and rho = 100, mode 0 reads at radius 50 and enlarges the
                // middle, while mode 1 reads at 141 and shrinks it. The last branch keeps the
                // radius and turns the angle.
                int R;
                if (mode == 0)
                    R = static_cast<int>(rho * rho / Rmax);
                else if (mode == 1)
                    R = static_cast<int>(sqrtf(Rmax * rho));
                else {
                    R = static_cast<int>(rho);
                    theta = theta + rho / 50.0f;
                }
                sx = cx + static_cast<int>(R * cos(theta));
                sy = cy - static_cast<int>(R * sin(theta));
            }
            if (sx >= 0 && sx < W && sy >= 0 && sy < H)
                std::memcpy(px, &t[sy * S + 3 * sx], 3);
            else
                px[0] = px[1] = px[2] = 0;
        }
}

// Squeezes the picture into an ellipse by working out one quarter and reflecting it. Row 0 and
// column 0 keep their input, since b - y and a - x stay at 1 or more.
void Ellipse(uint8_t* p, int W, int H) {
    const int S = Stride(W);
    std::vector<uint8_t> t(p, p + H * S);
    const int a = W / 2, b = H / 2;
    auto put = [&](int row, int col, int srow, int scol) {
        // The source is kept inside the picture where rounding reaches the rim.
        srow = srow < 0 ? 0 : (srow > H - 1 ? H - 1 : srow);
        scol = scol < 0 ? 0 : (scol > W - 1 ? W - 1 : scol);
        std::memcpy(p + row * S + 3 * col, &t[srow * S + 3 * scol], 3);
    };
    auto black = [&](int row, int col) { std::memset(p + row * S + 3 * col, 0, 3); };
    for (int y = 0; y < b; ++y) {
        const int xmax = static_cast<int>(sqrt(static_cast<double>(b * b - y * y)) * a / b);
        for (int x = 0; x < xmax; ++x) {
            // f is 0 at the centre and 1 on the rim. The source lies in the same direction, f of
            // the way to the picture's edge: on 320 x 240 offset (48, 48) has f = 0.5 and reads
            // (60, 60).
            const float f = sqrtf(static_cast<float>(x * x) / static_cast<float>(a * a) +
                                  static_cast<float>(y * y) / static_cast<float>(b * b));
            int sxo, syo;
            // True when the ray meets the left or right side first. The strict test implies x > 0,
            // so x can divide; in the other branch y is 0 only at the centre.
            if (y * W < x * H) {
                const float u = static_cast<float>(W * f * 0.5);
                sxo = static_cast<int>(u);
                syo = static_cast<int>(static_cast<float>(y * u / x));
            } else {
                const float v = static_cast<float>(H * f * 0.5);
                syo = static_cast<int>(v);
                sxo = y == 0 ? 0 : static_cast<int>(static_cast<float>(x * v / y));
            }
            put(b - y, a + x, b - syo, a + sxo);
            put(b - y, a - x, b - syo, a - sxo);
            put(b + y, a + x, b + syo, a + sxo);
            put(b + y, a - x, b + syo, a - sxo);
        }
        for (int x = xmax; x < a; ++x) {
            black(b - y, a + x);
            black(b - y, a - x);
            black(b + y, a + x);
            black(b + y, a - x);
        }
    }
}

namespace {
struct M4 {
    double m[4][4];
};
// Points are row vectors, so a is applied before b.
M4 Mul(const M4& a, const M4& b) {
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s = s + a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}
}  // namespace

void Rotate(uint8_t* p, int W, int H, int alphaDeg, int betaDeg, int gammaDeg) {
    const int S = Stride(W);
    std::vector<uint8_t> dst(H * S, 0);
    const int hw = W / 2, hh = H / 2;
    if (hw > 0 && hh > 0) {
        const double al = alphaDeg * 3.1415926 / 180, be = betaDeg * 3.1415926 / 180,
                     ga = gammaDeg * 3.1415926 / 180;
        const M4 M1{{{1.0 / hw, 0, 0, 0}, {0, -1.0 / hw, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        const M4 M2{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        const M4 N{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        const M4 Rz{
            {{cos(ga), sin(ga), 0, 0}, {-sin(ga), cos(ga), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        const M4 Rx{
            {{1, 0, 0, 0}, {0, cos(al), sin(al), 0}, {0, -sin(al), cos(al), 0}, {0, 0, 0, 1}}};
        const M4 Ry{
            {{cos(be), 0, sin(be), 0}, {0, 1, 0, 0}, {-sin(be), 0, cos(be), 0}, {0, 0, 0, 1}}};
        // P sets the card 10 units away and Q divides by depth / 5. At zero angles that divisor is
        // 2, which undoes the doubling in M2, so the picture keeps its size.
        const M4 P{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 10, 1}}};
        const M4 Q{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.0 / 5, 1.0 / 5}, {0, 0, -1, 0}}};
        const M4 B{{{static_cast<double>(hw), 0, 0, 0},
                    {0, static_cast<double>(-hw), 0, 0},
                    {0, 0, 1, 0},
                    {0, 0, 0, 1}}};
        const M4 F = Mul(Mul(Mul(Mul(Mul(Mul(Mul(Mul(M1, M2), N), Rz), Rx), Ry), P), Q), B);
        const float h[3][3] = {{static_cast<float>(F.m[0][0]), static_cast<float>(F.m[0][1]),
                                static_cast<float>(F.m[0][3])},
                               {static_cast<float>(F.m[1][0]), static_cast<float>(F.m[1][1]),
                                static_cast<float>(F.m[1][3])},
                               {static_cast<float>(F.m[3][0]), static_cast<float>(F.m[3][1]),
                                static_cast<float>(F.m[3][3])}};
        // adj(H): the transposed cofactors.
        float A[3][3];
        // The adjugate can stand for the inverse because the determinant it lacks cancels in u / w
        // and v / w.
        A[0][0] = h[1][1] * h[2][2] - h[1][2] * h[2][1];
        A[0][1] = h[0][2] * h[2][1] - h[0][1] * h[2][2];
        A[0][2] = h[0][1] * h[1][2] - h[0][2] * h[1][1];
        A[1][0] = h[1][2] * h[2][0] - h[1][0] * h[2][2];
        A[1][1] = h[0][0] * h[2][2] - h[0][2] * h[2][0];
        A[1][2] = h[0][2] * h[1][0] - h[0][0] * h[1][2];
        A[2][0] = h[1][0] * h[2][1] - h[1][1] * h[2][0];
        A[2][1] = h[0][1] * h[2][0] - h[0][0] * h[2][1];
        A[2][2] = h[0][0] * h[1][1] - h[0][1] * h[1][0];
        for (int r = 0; r < 2 * hh; ++r) {
            const float y = static_cast<float>(r - hh);
            const float ru = y * A[1][0] + A[2][0];
            const float rv = y * A[1][1] + A[2][1];
            const float rw = y * A[1][2] + A[2][2];
            for (int c = 0; c < 2 * hw; ++c) {
                const float x = static_cast<float>(c - hw);
                const float u = x * A[0][0] + ru;
                const float v = x * A[0][1] + rv;
                const float w = x * A[0][2] + rw;
                const float sx = u / w, sy = v / w;
                const float fxi = floorf(sx), fyi = floorf(sy);
                // The negated form also skips a NaN, which 0 / 0 gives when w is 0. The upper
                // limits stop one short because the blend reads the next row and column.
                if (!(fyi >= -hh && fyi < hh - 1 && fxi >= -hw && fxi < hw - 1)) continue;
                const int xi = static_cast<int>(fxi), yi = static_cast<int>(fyi);
                const float fx = sx - fxi, fy = sy - fyi;
                const uint8_t* p00 = p + (yi + hh) * S + 3 * (xi + hw);
                for (int k = 0; k < 3; ++k) {
                    const float v00 = p00[k], v01 = p00[3 + k], v10 = p00[S + k],
                                v11 = p00[S + 3 + k];
                    const float val =
                        (1 - fy) * ((1 - fx) * v00 + fx * v01) + fy * ((1 - fx) * v10 + fx * v11);
                    dst[r * S + 3 * c + k] = static_cast<uint8_t>(static_cast<int>(val));
                }
            }
        }
    }
    std::memcpy(p, dst.data(), H * S);
}

}  // namespace ref
