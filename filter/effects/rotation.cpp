#include "effects/rotation.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

constexpr double kPi = 3.1415926;

struct Mat4 {
    double m[4][4] = {};
    static Mat4 Diagonal(double a, double b, double c, double d) {
        Mat4 r;
        r.m[0][0] = a;
        r.m[1][1] = b;
        r.m[2][2] = c;
        r.m[3][3] = d;
        return r;
    }
};

Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return r;
}

bool Fits(std::span<const uint8_t> picture, int width, int height) {
    return width > 0 && height > 0 && width <= 32768 && height <= 32768 &&
           picture.size() >= PictureBytes(width, height);
}

// Source positions of one destination row: sx = u / w, sy = v / w.
LUMORA_CLONES
void RowSources(const PlaneMap& a, float y, int hw, float* sx, float* sy) {
    const float ru = y * a.m[1][0] + a.m[2][0];
    const float rv = y * a.m[1][1] + a.m[2][1];
    const float rw = y * a.m[1][2] + a.m[2][2];
    const int n = 2 * hw;
    for (int c = 0; c < n; ++c) {
        const auto x = static_cast<float>(c - hw);
        const float u = x * a.m[0][0] + ru;
        const float v = x * a.m[0][1] + rv;
        const float w = x * a.m[0][2] + rw;
        sx[c] = u / w;
        sy[c] = v / w;
    }
}

// floor for a value known to lie well inside the int range.
inline int Floor(float v) {
    const int t = static_cast<int>(v);
    return static_cast<float>(t) > v ? t - 1 : t;
}

inline void SampleScalar(const uint8_t* p, size_t stride, float fx, float fy, uint8_t* out) {
    const float gx = 1 - fx;
    const float gy = 1 - fy;
    for (int k = 0; k < 3; ++k) {
        const float top = gx * p[k] + fx * p[k + 3];
        const float up = gx * p[stride + k] + fx * p[stride + 3 + k];
        out[k] = static_cast<uint8_t>(static_cast<int>(gy * top + fy * up));
    }
}

#if LUMORA_SSE2
inline __m128 LoadPixel(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
    return _mm_cvtepi32_ps(b);
}

// The same operations as SampleScalar, on blue, green and red at once; reads one
// byte past P11.
inline void SampleVector(const uint8_t* p, size_t stride, float fx, float fy, uint8_t* out) {
    const __m128 vfx = _mm_set1_ps(fx);
    const __m128 vfy = _mm_set1_ps(fy);
    const __m128 gx = _mm_set1_ps(1 - fx);
    const __m128 gy = _mm_set1_ps(1 - fy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(gx, LoadPixel(p)), _mm_mul_ps(vfx, LoadPixel(p + 3)));
    const __m128 up = _mm_add_ps(_mm_mul_ps(gx, LoadPixel(p + stride)),
                                 _mm_mul_ps(vfx, LoadPixel(p + stride + 3)));
    const __m128 value = _mm_add_ps(_mm_mul_ps(gy, top), _mm_mul_ps(vfy, up));
    __m128i bytes = _mm_cvttps_epi32(value);
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    const int32_t v = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &v, 3);
}
#endif

#if LUMORA_AVX2
// Two 8-byte reads, at src + i and src + j, as one register.
LUMORA_TARGET_AVX2 inline __m128i LoadPair(const uint8_t* i, const uint8_t* j) {
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(i)));
    return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(j)));
}

// The cells of eight lanes in one source row: each cell's 8-byte read (a pixel
// and its right neighbour), cells 0, 1 | 4, 5 in `a` and 2, 3 | 6, 7 in `b`.
struct CellRow {
    __m256i a, b;
};

LUMORA_TARGET_AVX2 inline CellRow LoadCells(const uint8_t* src, const int32_t* at) {
    return {_mm256_inserti128_si256(_mm256_castsi128_si256(LoadPair(src + at[0], src + at[1])),
                                    LoadPair(src + at[4], src + at[5]), 1),
            _mm256_inserti128_si256(_mm256_castsi128_si256(LoadPair(src + at[2], src + at[3])),
                                    LoadPair(src + at[6], src + at[7]), 1)};
}

// One channel of a row of cells as float lanes 0 ... 7, for the near pixel and
// its right neighbour. `pick` takes byte k and k + 3 of both reads of a half.
LUMORA_TARGET_AVX2 inline void Channel(const CellRow& cells, __m256i pick, __m256& near,
                                       __m256& far) {
    const __m256i a = _mm256_shuffle_epi8(cells.a, pick);
    const __m256i b = _mm256_shuffle_epi8(cells.b, pick);
    near = _mm256_cvtepi32_ps(_mm256_unpacklo_epi64(a, b));
    far = _mm256_cvtepi32_ps(_mm256_unpackhi_epi64(a, b));
}

// One channel of the bilinear sample, with the operations of SampleScalar.
LUMORA_TARGET_AVX2 inline __m256i Blend(const CellRow& lower, const CellRow& upper, int k,
                                        __m256 fx, __m256 fy, __m256 gx, __m256 gy) {
    const __m256i pick = _mm256_setr_epi8(
        static_cast<char>(k), -1, -1, -1, static_cast<char>(8 + k), -1, -1, -1,
        static_cast<char>(3 + k), -1, -1, -1, static_cast<char>(11 + k), -1, -1, -1,
        static_cast<char>(k), -1, -1, -1, static_cast<char>(8 + k), -1, -1, -1,
        static_cast<char>(3 + k), -1, -1, -1, static_cast<char>(11 + k), -1, -1, -1);
    __m256 p00, p01, p10, p11;
    Channel(lower, pick, p00, p01);
    Channel(upper, pick, p10, p11);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(gx, p00), _mm256_mul_ps(fx, p01));
    const __m256 up = _mm256_add_ps(_mm256_mul_ps(gx, p10), _mm256_mul_ps(fx, p11));
    const __m256 value = _mm256_add_ps(_mm256_mul_ps(gy, top), _mm256_mul_ps(fy, up));
    return _mm256_slli_epi32(_mm256_cvttps_epi32(value), 8 * k);
}

// Destination pixels 0 ... n - 1 (n a multiple of 8) of row y; `src` may be read
// 4 bytes past its picture. Returns n.
LUMORA_TARGET_AVX2 int WarpRowAvx2(const PlaneMap& a, float y, int hw, int hh, const uint8_t* src,
                                   int stride, uint8_t* out, int n) {
    const __m256 ru = _mm256_set1_ps(y * a.m[1][0] + a.m[2][0]);
    const __m256 rv = _mm256_set1_ps(y * a.m[1][1] + a.m[2][1]);
    const __m256 rw = _mm256_set1_ps(y * a.m[1][2] + a.m[2][2]);
    const __m256 a00 = _mm256_set1_ps(a.m[0][0]);
    const __m256 a01 = _mm256_set1_ps(a.m[0][1]);
    const __m256 a02 = _mm256_set1_ps(a.m[0][2]);
    const __m256 xlo = _mm256_set1_ps(static_cast<float>(-hw));
    const __m256 xhi = _mm256_set1_ps(static_cast<float>(hw - 1));
    const __m256 ylo = _mm256_set1_ps(static_cast<float>(-hh));
    const __m256 yhi = _mm256_set1_ps(static_cast<float>(hh - 1));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i vstride = _mm256_set1_epi32(stride);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Sources first, samples after, a few blocks at a time: the two parts then
    // overlap instead of each sample waiting on its divisions.
    constexpr int kBlocks = 8;
    struct Plan {
        alignas(32) int32_t at[8];
        alignas(32) float fx[8];
        alignas(32) float fy[8];
        alignas(32) int32_t keep[8];
    };
    Plan plans[kBlocks];
    int firsts[kBlocks];
    for (int c0 = 0; c0 < n; c0 += 8 * kBlocks) {
        int count = 0;
        for (int c = c0; c < n && c < c0 + 8 * kBlocks; c += 8) {
            const __m256 x = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(c - hw), lanes));
            const __m256 u = _mm256_add_ps(_mm256_mul_ps(x, a00), ru);
            const __m256 v = _mm256_add_ps(_mm256_mul_ps(x, a01), rv);
            const __m256 w = _mm256_add_ps(_mm256_mul_ps(x, a02), rw);
            const __m256 sx = _mm256_div_ps(u, w);
            const __m256 sy = _mm256_div_ps(v, w);
            const __m256 inside = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(sy, ylo, _CMP_GE_OQ),
                                                              _mm256_cmp_ps(sy, yhi, _CMP_LT_OQ)),
                                                _mm256_and_ps(_mm256_cmp_ps(sx, xlo, _CMP_GE_OQ),
                                                              _mm256_cmp_ps(sx, xhi, _CMP_LT_OQ)));
            if (_mm256_movemask_ps(inside) == 0) continue;  // already black
            const __m256i keep = _mm256_castps_si256(inside);
            const __m256 flx = _mm256_floor_ps(sx);
            const __m256 fly = _mm256_floor_ps(sy);
            const __m256i col = _mm256_add_epi32(_mm256_cvttps_epi32(flx), _mm256_set1_epi32(hw));
            const __m256i row = _mm256_add_epi32(_mm256_cvttps_epi32(fly), _mm256_set1_epi32(hh));
            // Lanes outside read offset 0, always valid, and are cleared below.
            const __m256i offset = _mm256_and_si256(
                _mm256_add_epi32(_mm256_mullo_epi32(row, vstride), _mm256_mullo_epi32(col, three)),
                keep);
            Plan& plan = plans[count];
            _mm256_store_si256(reinterpret_cast<__m256i*>(plan.at), offset);
            _mm256_store_ps(plan.fx, _mm256_sub_ps(sx, flx));
            _mm256_store_ps(plan.fy, _mm256_sub_ps(sy, fly));
            _mm256_store_si256(reinterpret_cast<__m256i*>(plan.keep), keep);
            firsts[count++] = c;
        }
        for (int i = 0; i < count; ++i) {
            const Plan& plan = plans[i];
            const __m256 fx = _mm256_load_ps(plan.fx);
            const __m256 fy = _mm256_load_ps(plan.fy);
            const __m256 gx = _mm256_sub_ps(one, fx);
            const __m256 gy = _mm256_sub_ps(one, fy);
            // Each cell as two 8-byte reads (a pixel and its right neighbour, in
            // this row and the next): plain loads beat gathers on current cores.
            const CellRow lower = LoadCells(src, plan.at);
            const CellRow upper = LoadCells(src + stride, plan.at);
            __m256i result = Blend(lower, upper, 0, fx, fy, gx, gy);
            result = _mm256_or_si256(result, Blend(lower, upper, 1, fx, fy, gx, gy));
            result = _mm256_or_si256(result, Blend(lower, upper, 2, fx, fy, gx, gy));
            const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.keep));
            simd::StorePixels8(out + 3 * firsts[i], _mm256_and_si256(result, keep));
        }
    }
    return n;
}
#endif

void Rotate(std::span<uint8_t> picture, int width, int height, int& counter, int axis,
            EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    CardPose pose;
    const double angle = counter;
    (axis == 0 ? pose.alpha : axis == 1 ? pose.beta : pose.gamma) = angle;
    counter = static_cast<int>(static_cast<unsigned>(counter) + 1u);
    const size_t bytes = PictureBytes(width, height);
    uint8_t* copy = cache.Scratch(0, bytes + 4);
    std::memcpy(copy, picture.data(), bytes);
    std::memset(copy + bytes, 0, 4);
    WarpCard(std::span<const uint8_t>(copy, bytes + 4), picture.first(bytes), width, height, pose);
}

}  // namespace

PlaneMap CardPlaneMap(const CardPose& pose, int hw) {
    const double al = pose.alpha * kPi / 180;
    const double be = pose.beta * kPi / 180;
    const double ga = pose.gamma * kPi / 180;
    const Mat4 m1 = Mat4::Diagonal(1.0 / hw, -1.0 / hw, 1, 1);
    const Mat4 m2 = Mat4::Diagonal(pose.scaleX, pose.scaleY, 1, 1);
    Mat4 n = Mat4::Diagonal(1, 1, 1, 1);
    n.m[3][0] = pose.tx;
    n.m[3][1] = pose.ty;
    n.m[3][2] = pose.tz;
    Mat4 rz = Mat4::Diagonal(1, 1, 1, 1);
    rz.m[0][0] = std::cos(ga);
    rz.m[0][1] = std::sin(ga);
    rz.m[1][0] = -std::sin(ga);
    rz.m[1][1] = std::cos(ga);
    Mat4 rx = Mat4::Diagonal(1, 1, 1, 1);
    rx.m[1][1] = std::cos(al);
    rx.m[1][2] = std::sin(al);
    rx.m[2][1] = -std::sin(al);
    rx.m[2][2] = std::cos(al);
    Mat4 ry = Mat4::Diagonal(1, 1, 1, 1);
    ry.m[0][0] = std::cos(be);
    ry.m[0][2] = std::sin(be);
    ry.m[2][0] = -std::sin(be);
    ry.m[2][2] = std::cos(be);
    Mat4 p = Mat4::Diagonal(1, 1, -1, 1);
    p.m[3][2] = pose.depth;
    Mat4 q = Mat4::Diagonal(1, 1, 1 / pose.focal, 0);
    q.m[2][3] = 1 / pose.focal;
    q.m[3][2] = -1;
    const Mat4 b = Mat4::Diagonal(hw, -hw, 1, 1);
    const Mat4 f = m1 * m2 * n * rz * rx * ry * p * q * b;

    // The plane z = 0: drop the third row and column.
    const int keep[3] = {0, 1, 3};
    float h[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) h[i][j] = static_cast<float>(f.m[keep[i]][keep[j]]);
    PlaneMap a;
    a.m[0][0] = h[1][1] * h[2][2] - h[1][2] * h[2][1];
    a.m[0][1] = h[0][2] * h[2][1] - h[0][1] * h[2][2];
    a.m[0][2] = h[0][1] * h[1][2] - h[0][2] * h[1][1];
    a.m[1][0] = h[1][2] * h[2][0] - h[1][0] * h[2][2];
    a.m[1][1] = h[0][0] * h[2][2] - h[0][2] * h[2][0];
    a.m[1][2] = h[0][2] * h[1][0] - h[0][0] * h[1][2];
    a.m[2][0] = h[1][0] * h[2][1] - h[1][1] * h[2][0];
    a.m[2][1] = h[0][1] * h[2][0] - h[0][0] * h[2][1];
    a.m[2][2] = h[0][0] * h[1][1] - h[0][1] * h[1][0];
    return a;
}

bool WarpCard(std::span<const uint8_t> src, std::span<uint8_t> dst, int width, int height,
              const CardPose& pose) {
    if (!Fits(src, width, height) || !Fits(dst, width, height)) return false;
    if (src.data() < dst.data() + dst.size() && dst.data() < src.data() + src.size()) return false;
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    std::memset(dst.data(), 0, bytes);
    const int hw = width / 2;
    const int hh = height / 2;
    if (hw == 0 || hh == 0) return true;  // no source cell has both neighbours

    const PlaneMap a = CardPlaneMap(pose, hw);
    std::vector<float> sxs(2 * hw), sys(2 * hw);
    const auto xlo = static_cast<float>(-hw);
    const auto xhi = static_cast<float>(hw - 1);
    const auto ylo = static_cast<float>(-hh);
    const auto yhi = static_cast<float>(hh - 1);
#if LUMORA_AVX2
    // The vector rows read 4 bytes past a source cell, which the copy of Rotate allows.
    const bool vector = simd::HasAvx2() && src.size() >= bytes + 4;
#endif
    for (int r = 0; r < 2 * hh; ++r) {
        uint8_t* out = dst.data() + stride * r;
        int first = 0;
#if LUMORA_AVX2
        if (vector)
            first = WarpRowAvx2(a, static_cast<float>(r - hh), hw, hh, src.data(),
                                static_cast<int>(stride), out, (2 * hw) & ~7);
#endif
        if (first == 2 * hw) continue;
        RowSources(a, static_cast<float>(r - hh), hw, sxs.data(), sys.data());
        for (int c = first; c < 2 * hw; ++c) {
            const float sx = sxs[c];
            const float sy = sys[c];
            // floor(s) >= lo and floor(s) < hi, tested before converting (NaN fails).
            if (!(sy >= ylo && sy < yhi && sx >= xlo && sx < xhi)) continue;
            const int xi = Floor(sx);
            const int yi = Floor(sy);
            const float fx = sx - static_cast<float>(xi);
            const float fy = sy - static_cast<float>(yi);
            const size_t offset = stride * (yi + hh) + 3 * static_cast<size_t>(xi + hw);
#if LUMORA_SSE2
            if (offset + stride + 7 <= src.size()) {
                SampleVector(src.data() + offset, stride, fx, fy, out + 3 * c);
                continue;
            }
#endif
            SampleScalar(src.data() + offset, stride, fx, fy, out + 3 * c);
        }
    }
    return true;
}

void RotateX(std::span<uint8_t> picture, int width, int height, EffectState& state,
             EffectCache& cache) {
    Rotate(picture, width, height, state.angleX, 0, cache);
}

void RotateY(std::span<uint8_t> picture, int width, int height, EffectState& state,
             EffectCache& cache) {
    Rotate(picture, width, height, state.angleY, 1, cache);
}

void RotateZ(std::span<uint8_t> picture, int width, int height, EffectState& state,
             EffectCache& cache) {
    Rotate(picture, width, height, state.angleZ, 2, cache);
}

}  // namespace lumora::effects
