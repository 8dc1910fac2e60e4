#include "effects/rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

constexpr double kPi = 3.1415926;

// Bytes the vector paths may read past the source picture (Rotate's copy has them).
constexpr size_t kReadPast = 16;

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

// How a row divides by w = x * a02 + (y * a12 + a22). Without an x term, w is
// one value a row; where that value is a power of two, u * (1 / w) is the same
// real number as u / w, rounded once, so a multiply gives the quotient's bits.
enum class Divide { kByPixel, kByRow, kByPowerOfTwo };

Divide RowDivide(const PlaneMap& a, float y) {
    if (a.m[0][2] != 0) return Divide::kByPixel;
    const float rw = y * a.m[1][2] + a.m[2][2];
    int e = 0;
    const float m = std::frexp(rw, &e);
    return (m == 0.5f || m == -0.5f) && e > -120 && e < 120 ? Divide::kByPowerOfTwo
                                                            : Divide::kByRow;
}

// Source positions of destination pixels first ... end - 1 of a row: sx = u / w,
// sy = v / w.
LUMORA_CLONES
void RowSources(const PlaneMap& a, float y, int hw, Divide divide, int first, int end, float* sx,
                float* sy) {
    const float ru = y * a.m[1][0] + a.m[2][0];
    const float rv = y * a.m[1][1] + a.m[2][1];
    const float rw = y * a.m[1][2] + a.m[2][2];
    if (divide == Divide::kByPowerOfTwo) {
        const float r = 1 / rw;
        for (int c = first; c < end; ++c) {
            const auto x = static_cast<float>(c - hw);
            sx[c] = (x * a.m[0][0] + ru) * r;
            sy[c] = (x * a.m[0][1] + rv) * r;
        }
        return;
    }
    for (int c = first; c < end; ++c) {
        const auto x = static_cast<float>(c - hw);
        const float u = x * a.m[0][0] + ru;
        const float v = x * a.m[0][1] + rv;
        const float w = divide == Divide::kByRow ? rw : x * a.m[0][2] + rw;
        sx[c] = u / w;
        sy[c] = v / w;
    }
}

// False only if no pixel of columns c0 ... c1 of the row can take a sample.
// u, v and w are monotonic in x (so is every rounding step), so where w keeps
// one sign over the span, every pixel's u / w and v / w lie between the
// quotients at its corners, and a box outside the card rules the span out.
bool SpanMayShow(const PlaneMap& a, float y, int hw, int hh, int c0, int c1) {
    const float ru = y * a.m[1][0] + a.m[2][0];
    const float rv = y * a.m[1][1] + a.m[2][1];
    const float rw = y * a.m[1][2] + a.m[2][2];
    const auto x0 = static_cast<float>(c0 - hw);
    const auto x1 = static_cast<float>(c1 - hw);
    const float u[2] = {x0 * a.m[0][0] + ru, x1 * a.m[0][0] + ru};
    const float v[2] = {x0 * a.m[0][1] + rv, x1 * a.m[0][1] + rv};
    const float w[2] = {x0 * a.m[0][2] + rw, x1 * a.m[0][2] + rw};
    if (!((w[0] > 0 && w[1] > 0) || (w[0] < 0 && w[1] < 0))) return true;  // NaN included
    float sx[4], sy[4];
    for (int i = 0; i < 4; ++i) {
        sx[i] = u[i & 1] / w[i >> 1];
        sy[i] = v[i & 1] / w[i >> 1];
    }
    const auto [sxMin, sxMax] = std::minmax({sx[0], sx[1], sx[2], sx[3]});
    const auto [syMin, syMax] = std::minmax({sy[0], sy[1], sy[2], sy[3]});
    return !(sxMax < static_cast<float>(-hw) || sxMin >= static_cast<float>(hw - 1) ||
             syMax < static_cast<float>(-hh) || syMin >= static_cast<float>(hh - 1));
}

// Where u and w have no y term (a10 = a12 = 0, a22 not 0), sx and w are the
// same for every row: each column's source column is found once a frame.
struct Columns {
    std::vector<int32_t> offset;  // 3 x the source column, 0 where outside
    std::vector<float> fx;
    std::vector<int32_t> inside;  // all ones where sx is inside the picture
    std::vector<float> w;
};

bool Upright(const PlaneMap& a) {
    return a.m[1][0] == 0 && a.m[1][2] == 0 && a.m[2][2] != 0;
}

// floor for a value known to lie well inside the int range.
inline int Floor(float v) {
    const int t = static_cast<int>(v);
    return static_cast<float>(t) > v ? t - 1 : t;
}

// The bilinear sample of the cell at p in one row and q in the next.
inline void SampleScalar(const uint8_t* p, const uint8_t* q, float fx, float fy, uint8_t* out) {
    const float gx = 1 - fx;
    const float gy = 1 - fy;
    for (int k = 0; k < 3; ++k) {
        const float top = gx * p[k] + fx * p[k + 3];
        const float up = gx * q[k] + fx * q[3 + k];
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
inline void SampleVector(const uint8_t* p, const uint8_t* q, float fx, float fy, uint8_t* out) {
    const __m128 vfx = _mm_set1_ps(fx);
    const __m128 vfy = _mm_set1_ps(fy);
    const __m128 gx = _mm_set1_ps(1 - fx);
    const __m128 gy = _mm_set1_ps(1 - fy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(gx, LoadPixel(p)), _mm_mul_ps(vfx, LoadPixel(p + 3)));
    const __m128 up = _mm_add_ps(_mm_mul_ps(gx, LoadPixel(q)), _mm_mul_ps(vfx, LoadPixel(q + 3)));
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

// One channel of the bilinear sample from its four neighbours, with the
// operations of SampleScalar, moved to byte k of the lanes.
LUMORA_TARGET_AVX2 inline __m256i Bilinear(__m256 p00, __m256 p01, __m256 p10, __m256 p11, int k,
                                           __m256 fx, __m256 fy, __m256 gx, __m256 gy) {
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(gx, p00), _mm256_mul_ps(fx, p01));
    const __m256 up = _mm256_add_ps(_mm256_mul_ps(gx, p10), _mm256_mul_ps(fx, p11));
    const __m256 value = _mm256_add_ps(_mm256_mul_ps(gy, top), _mm256_mul_ps(fy, up));
    return _mm256_slli_epi32(_mm256_cvttps_epi32(value), 8 * k);
}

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
    return Bilinear(p00, p01, p10, p11, k, fx, fy, gx, gy);
}

// Bytes a ... a + 15 and b ... b + 15 as the two halves of one register.
LUMORA_TARGET_AVX2 inline __m256i LoadWindows(const uint8_t* a, const uint8_t* b) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b),
                               reinterpret_cast<const __m128i*>(a));
}

// The sample of a block whose lanes 0-3 and 4-7 each read cells within one 16-byte
// window of a row (at `first` and `second`): one pshufb per channel and
// neighbour picks the bytes straight from the windows. `rel` holds each lane's
// cell offset within its window, at most 10 so that both pixels of a cell fit.
LUMORA_TARGET_AVX2 inline __m256i SampleWindows(const uint8_t* lowerRow, const uint8_t* upperRow,
                                                int first, int second, __m256i rel, __m256 fx,
                                                __m256 fy, __m256 gx, __m256 gy) {
    const __m256i lower = LoadWindows(lowerRow + first, lowerRow + second);
    const __m256i upper = LoadWindows(upperRow + first, upperRow + second);
    // Byte 0 of each lane takes window byte rel + k (+ 3 for the right
    // neighbour); bytes 1 ... 3 have the top bit set and become zero.
    __m256i result = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        const __m256i near =
            _mm256_add_epi32(rel, _mm256_set1_epi32(static_cast<int>(0x80808000u) + k));
        const __m256i far = _mm256_add_epi32(near, _mm256_set1_epi32(3));
        result =
            _mm256_or_si256(result, Bilinear(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(lower, near)),
                                             _mm256_cvtepi32_ps(_mm256_shuffle_epi8(lower, far)),
                                             _mm256_cvtepi32_ps(_mm256_shuffle_epi8(upper, near)),
                                             _mm256_cvtepi32_ps(_mm256_shuffle_epi8(upper, far)), k,
                                             fx, fy, gx, gy));
    }
    return result;
}

// Destination pixels c0 ... c1 - 1 (multiples of 8) of row y, black where no
// sample is taken; `src` may be read 4 bytes past its picture. kLevel: v and w
// have no x term (a01 = a02 = 0), so the whole row reads one pair of source
// rows, found once; `rows`, if given, holds those two rows (else they are in
// `src`).
// kUpright: sx and w come from `columns`.
template <Divide kDivide, bool kLevel, bool kUpright>
LUMORA_TARGET_AVX2 void WarpRowAvx2(const PlaneMap& a, float y, int hw, int hh, const uint8_t* src,
                                    int stride, const Columns* columns, bool windows, uint8_t* out,
                                    int c0, int c1, const uint8_t* const* rows = nullptr) {
    const float rowW = y * a.m[1][2] + a.m[2][2];
    // The level row's sy, as every lane would compute it (x * a01 adds a zero).
    const float rowV = y * a.m[1][1] + a.m[2][1];
    const float levelY = kDivide == Divide::kByPowerOfTwo ? rowV * (1 / rowW) : rowV / rowW;
    const float levelFloor = std::floor(levelY);
    if (kLevel && !(levelY >= static_cast<float>(-hh) && levelY < static_cast<float>(hh - 1))) {
        std::memset(out + 3 * c0, 0, 3 * static_cast<size_t>(c1 - c0));
        return;
    }
    // A level row's cells are column offsets into its pair of rows.
    const uint8_t* const lowerRow = !kLevel ? src
                                    : rows
                                        ? rows[0]
                                        : src + (static_cast<ptrdiff_t>(levelFloor) + hh) * stride;
    const uint8_t* const upperRow = !kLevel ? src + stride : rows ? rows[1] : lowerRow + stride;
    const __m256i levelBase = _mm256_setzero_si256();
    const __m256 levelFy = _mm256_set1_ps(levelY - levelFloor);
    const __m256 ru = _mm256_set1_ps(y * a.m[1][0] + a.m[2][0]);
    const __m256 rv = _mm256_set1_ps(y * a.m[1][1] + a.m[2][1]);
    [[maybe_unused]] const __m256 rw = _mm256_set1_ps(rowW);
    [[maybe_unused]] const __m256 reciprocal = _mm256_set1_ps(1 / rowW);
    const __m256 a00 = _mm256_set1_ps(a.m[0][0]);
    const __m256 a01 = _mm256_set1_ps(a.m[0][1]);
    [[maybe_unused]] const __m256 a02 = _mm256_set1_ps(a.m[0][2]);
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
        bool full;  // every lane takes a sample
    };
    Plan plans[kBlocks];
    int firsts[kBlocks];
    for (int start = c0; start < c1; start += 8 * kBlocks) {
        int count = 0;
        for (int c = start; c < c1 && c < start + 8 * kBlocks; c += 8) {
            const __m256 x = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(c - hw), lanes));
            const __m256 u = _mm256_add_ps(_mm256_mul_ps(x, a00), ru);
            const __m256 v = _mm256_add_ps(_mm256_mul_ps(x, a01), rv);
            __m256 sx, sy;
            __m256 inside;
            if constexpr (kUpright) {
                sy = _mm256_div_ps(v, _mm256_loadu_ps(columns->w.data() + c));
                inside = _mm256_and_ps(
                    _mm256_loadu_ps(reinterpret_cast<const float*>(columns->inside.data() + c)),
                    _mm256_and_ps(_mm256_cmp_ps(sy, ylo, _CMP_GE_OQ),
                                  _mm256_cmp_ps(sy, yhi, _CMP_LT_OQ)));
            } else {
                if constexpr (kDivide == Divide::kByPixel) {
                    const __m256 w = _mm256_add_ps(_mm256_mul_ps(x, a02), rw);
                    sx = _mm256_div_ps(u, w);
                    sy = _mm256_div_ps(v, w);
                } else if constexpr (kDivide == Divide::kByRow) {
                    sx = _mm256_div_ps(u, rw);
                    if constexpr (!kLevel) sy = _mm256_div_ps(v, rw);
                } else {
                    sx = _mm256_mul_ps(u, reciprocal);
                    if constexpr (!kLevel) sy = _mm256_mul_ps(v, reciprocal);
                }
                inside = _mm256_and_ps(_mm256_cmp_ps(sx, xlo, _CMP_GE_OQ),
                                       _mm256_cmp_ps(sx, xhi, _CMP_LT_OQ));
                if constexpr (!kLevel)
                    inside =
                        _mm256_and_ps(inside, _mm256_and_ps(_mm256_cmp_ps(sy, ylo, _CMP_GE_OQ),
                                                            _mm256_cmp_ps(sy, yhi, _CMP_LT_OQ)));
            }
            if (_mm256_movemask_ps(inside) == 0) {
                simd::StorePixels8(out + 3 * c, _mm256_setzero_si256());
                continue;
            }
            const __m256i keep = _mm256_castps_si256(inside);
            __m256i colOffset;
            __m256 fx;
            if constexpr (kUpright) {
                colOffset = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(columns->offset.data() + c));
                fx = _mm256_loadu_ps(columns->fx.data() + c);
            } else {
                const __m256 flx = _mm256_floor_ps(sx);
                const __m256i col =
                    _mm256_add_epi32(_mm256_cvttps_epi32(flx), _mm256_set1_epi32(hw));
                colOffset = _mm256_mullo_epi32(col, three);
                fx = _mm256_sub_ps(sx, flx);
            }
            __m256i rowOffset = levelBase;
            __m256 fy = levelFy;
            if constexpr (!kLevel) {
                const __m256 fly = _mm256_floor_ps(sy);
                const __m256i row =
                    _mm256_add_epi32(_mm256_cvttps_epi32(fly), _mm256_set1_epi32(hh));
                rowOffset = _mm256_mullo_epi32(row, vstride);
                fy = _mm256_sub_ps(sy, fly);
            }
            // Lanes outside read offset 0, always valid, and are cleared below.
            const __m256i offset = _mm256_and_si256(_mm256_add_epi32(rowOffset, colOffset), keep);
            Plan& plan = plans[count];
            _mm256_store_si256(reinterpret_cast<__m256i*>(plan.at), offset);
            _mm256_store_ps(plan.fx, fx);
            _mm256_store_ps(plan.fy, fy);
            _mm256_store_si256(reinterpret_cast<__m256i*>(plan.keep), keep);
            plan.full = _mm256_movemask_ps(inside) == 0xFF;
            firsts[count++] = c;
        }
        for (int i = 0; i < count; ++i) {
            const Plan& plan = plans[i];
            const __m256 fx = _mm256_load_ps(plan.fx);
            const __m256 fy = _mm256_load_ps(plan.fy);
            const __m256 gx = _mm256_sub_ps(one, fx);
            const __m256 gy = _mm256_sub_ps(one, fy);
            if constexpr (kLevel) {
                // On a level row the cells of a half lie in one row, in column
                // order; where they are close, two windows hold them all.
                const int32_t* at = plan.at;
                const int first = std::min(at[0], at[3]);
                const int second = std::min(at[4], at[7]);
                if (windows && plan.full && std::abs(at[3] - at[0]) <= 10 &&
                    std::abs(at[7] - at[4]) <= 10) {
                    const __m256i rel =
                        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(at)),
                                         _mm256_setr_epi32(first, first, first, first, second,
                                                           second, second, second));
                    simd::StorePixels8(
                        out + 3 * firsts[i],
                        SampleWindows(lowerRow, upperRow, first, second, rel, fx, fy, gx, gy));
                    continue;
                }
            }
            // Each cell as two 8-byte reads (a pixel and its right neighbour, in
            // this row and the next): plain loads beat gathers on current cores.
            const CellRow lower = LoadCells(lowerRow, plan.at);
            const CellRow upper = LoadCells(upperRow, plan.at);
            __m256i result = Blend(lower, upper, 0, fx, fy, gx, gy);
            result = _mm256_or_si256(result, Blend(lower, upper, 1, fx, fy, gx, gy));
            result = _mm256_or_si256(result, Blend(lower, upper, 2, fx, fy, gx, gy));
            const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.keep));
            simd::StorePixels8(out + 3 * firsts[i], _mm256_and_si256(result, keep));
        }
    }
}
#endif

#if LUMORA_AVX2
// A level card (v and w without an x term, as RotateX turns it) warped in place:
// destination row r reads only source rows k(r) and k(r) + 1, so no full copy
// is needed. Rows go top down or bottom up, whichever leaves fewer source rows
// to be read after their own turn; those, and the last row (the vector reads
// pass it), are saved first into a band with room for those reads. False,
// with nothing written, where the map is not level or the vector path is off.
bool WarpLevelInPlace(std::span<uint8_t> picture, int width, int height, const CardPose& pose,
                      EffectCache& cache) {
    const int hw = width / 2;
    const int hh = height / 2;
    if (!simd::HasAvx2() || hw < 8 || hh == 0) return false;
    const PlaneMap a = CardPlaneMap(pose, hw);
    if (!(a.m[0][1] == 0 && a.m[0][2] == 0)) return false;
    const size_t stride = Stride(width);
    const int n = 2 * hw;
    const int rowsOut = 2 * hh;
    // Each row's first source row as the vector rows find it, -1 where black.
    std::vector<int> first(rowsOut);
    std::vector<Divide> divides(rowsOut);
    for (int r = 0; r < rowsOut; ++r) {
        const auto y = static_cast<float>(r - hh);
        divides[r] = RowDivide(a, y);
        const float rowV = y * a.m[1][1] + a.m[2][1];
        const float rowW = y * a.m[1][2] + a.m[2][2];
        const float levelY = divides[r] == Divide::kByPowerOfTwo ? rowV * (1 / rowW) : rowV / rowW;
        first[r] = levelY >= static_cast<float>(-hh) && levelY < static_cast<float>(hh - 1)
                       ? static_cast<int>(std::floor(levelY)) + hh
                       : -1;
    }
    // Row s must be saved if a row written at or after s's own turn reads it.
    auto saves = [&](bool downward, std::vector<char>& saved) {
        auto turn = [&](int r) { return downward ? r : rowsOut - 1 - r; };
        std::vector<int> lastRead(rowsOut, -1);
        for (int r = 0; r < rowsOut; ++r)
            if (first[r] >= 0)
                for (int s : {first[r], first[r] + 1}) lastRead[s] = std::max(lastRead[s], turn(r));
        saved.assign(rowsOut, 0);
        int count = 0;
        for (int s = 0; s < rowsOut; ++s) {
            saved[s] = lastRead[s] >= 0 && (lastRead[s] >= turn(s) || s == height - 1);
            count += saved[s];
        }
        return count;
    };
    std::vector<char> down, up;
    const int downCount = saves(true, down);
    const int upCount = saves(false, up);
    const bool downward = downCount <= upCount;
    const std::vector<char>& saved = downward ? down : up;
    const int count = downward ? downCount : upCount;
    uint8_t* band = cache.Scratch(0, stride * count + kReadPast);
    std::vector<const uint8_t*> rows(rowsOut);
    for (int s = 0, slot = 0; s < rowsOut; ++s) {
        rows[s] = picture.data() + stride * s;
        if (!saved[s]) continue;
        uint8_t* copy = band + stride * slot++;
        std::memcpy(copy, rows[s], stride);
        rows[s] = copy;
    }
    std::memset(band + stride * count, 0, kReadPast);

    const int blocks = n & ~7;
    std::vector<float> sxs(n), sys(n);
    for (int i = 0; i < rowsOut; ++i) {
        const int r = downward ? i : rowsOut - 1 - i;
        uint8_t* out = picture.data() + stride * r;
        if (first[r] < 0) {
            std::memset(out, 0, stride);
            continue;
        }
        const auto y = static_cast<float>(r - hh);
        const uint8_t* pair[2] = {rows[first[r]], rows[first[r] + 1]};
        if (divides[r] == Divide::kByPowerOfTwo)
            WarpRowAvx2<Divide::kByPowerOfTwo, true, false>(a, y, hw, hh, nullptr, 0, nullptr, true,
                                                            out, 0, blocks, pair);
        else
            WarpRowAvx2<Divide::kByRow, true, false>(a, y, hw, hh, nullptr, 0, nullptr, true, out,
                                                     0, blocks, pair);
        RowSources(a, y, hw, divides[r], blocks, n, sxs.data(), sys.data());
        for (int c = blocks; c < n; ++c) {
            const float sx = sxs[c];
            const float sy = sys[c];
            uint8_t* pixel = out + 3 * c;
            if (!(sx >= static_cast<float>(-hw) && sx < static_cast<float>(hw - 1))) {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            const int xi = Floor(sx);
            const float fx = sx - static_cast<float>(xi);
            const float fy = sy - static_cast<float>(first[r] - hh);
            const size_t at = 3 * static_cast<size_t>(xi + hw);
            SampleVector(pair[0] + at, pair[1] + at, fx, fy, pixel);
        }
        std::memset(out + 3 * n, 0, stride - 3 * static_cast<size_t>(n));
    }
    const size_t bytes = PictureBytes(width, height);
    std::memset(picture.data() + stride * rowsOut, 0, bytes - stride * rowsOut);
    return true;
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
#if LUMORA_AVX2
    if (WarpLevelInPlace(picture.first(bytes), width, height, pose, cache)) return;
#endif
    uint8_t* copy = cache.Scratch(0, bytes + kReadPast);
    std::memcpy(copy, picture.data(), bytes);
    std::memset(copy + bytes, 0, kReadPast);
    WarpCard(std::span<const uint8_t>(copy, bytes + kReadPast), picture.first(bytes), width, height,
             pose);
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
    const int hw = width / 2;
    const int hh = height / 2;
    if (hw == 0 || hh == 0) {  // no source cell has both neighbours
        std::memset(dst.data(), 0, bytes);
        return true;
    }

    // Every destination byte is written once: samples, black, and the rows,
    // columns and padding beyond the card's 2 hw x 2 hh pixels.
    const PlaneMap a = CardPlaneMap(pose, hw);
    std::vector<float> sxs(2 * hw), sys(2 * hw);
    const auto xlo = static_cast<float>(-hw);
    const auto xhi = static_cast<float>(hw - 1);
    const auto ylo = static_cast<float>(-hh);
    const auto yhi = static_cast<float>(hh - 1);
    const int n = 2 * hw;
#if LUMORA_AVX2
    // The vector rows read 4 bytes past a source cell, which the copy of Rotate allows.
    const int blocks = simd::HasAvx2() && src.size() >= bytes + 4 ? n & ~7 : 0;
    // The windows of level rows read up to 16 bytes past a cell.
    const bool windows = src.size() >= bytes + kReadPast;
#endif
    // Columns c0 ... c1 - 1 of row r.
    const bool level = a.m[0][1] == 0 && a.m[0][2] == 0;
#if LUMORA_AVX2
    const bool upright = !level && blocks > 0 && Upright(a);
    Columns columns;
    if (upright) {
        // u = x a00 + (y a10 + a20) and w = x a02 + (y a12 + a22) as every row
        // computes them (the y terms add zeros).
        const float ru = 0.0f * a.m[1][0] + a.m[2][0];
        columns.offset.resize(n);
        columns.fx.resize(n);
        columns.inside.resize(n);
        columns.w.resize(n);
        for (int c = 0; c < n; ++c) {
            const auto x = static_cast<float>(c - hw);
            const float w = x * a.m[0][2] + a.m[2][2];
            const float sx = (x * a.m[0][0] + ru) / w;
            const bool in = sx >= xlo && sx < xhi;
            const float flx = in ? std::floor(sx) : 0.0f;
            columns.offset[c] = in ? 3 * (static_cast<int>(flx) + hw) : 0;
            columns.fx[c] = in ? sx - flx : 0.0f;
            columns.inside[c] = in ? -1 : 0;
            columns.w[c] = w;
        }
    }
#endif
    auto warpSpan = [&](int r, Divide divide, int c0, int c1) {
        uint8_t* out = dst.data() + stride * r;
        const auto y = static_cast<float>(r - hh);
        int c = c0;
#if LUMORA_AVX2
        const int vectorEnd = std::min(c1, blocks);
        if (c < vectorEnd) {
            using Warp = decltype(&WarpRowAvx2<Divide::kByPixel, false, false>);
            Warp warp = upright                      ? &WarpRowAvx2<Divide::kByPixel, false, true>
                        : divide == Divide::kByPixel ? &WarpRowAvx2<Divide::kByPixel, false, false>
                        : divide == Divide::kByRow
                            ? (level ? &WarpRowAvx2<Divide::kByRow, true, false>
                                     : &WarpRowAvx2<Divide::kByRow, false, false>)
                            : (level ? &WarpRowAvx2<Divide::kByPowerOfTwo, true, false>
                                     : &WarpRowAvx2<Divide::kByPowerOfTwo, false, false>);
            warp(a, y, hw, hh, src.data(), static_cast<int>(stride), &columns, windows, out, c,
                 vectorEnd, nullptr);
            c = vectorEnd;
        }
#endif
        if (c == c1) return;
        RowSources(a, y, hw, divide, c, c1, sxs.data(), sys.data());
        for (; c < c1; ++c) {
            const float sx = sxs[c];
            const float sy = sys[c];
            uint8_t* pixel = out + 3 * c;
            // floor(s) >= lo and floor(s) < hi, tested before converting (NaN fails).
            if (!(sy >= ylo && sy < yhi && sx >= xlo && sx < xhi)) {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            const int xi = Floor(sx);
            const int yi = Floor(sy);
            const float fx = sx - static_cast<float>(xi);
            const float fy = sy - static_cast<float>(yi);
            const size_t offset = stride * (yi + hh) + 3 * static_cast<size_t>(xi + hw);
#if LUMORA_SSE2
            if (offset + stride + 7 <= src.size()) {
                SampleVector(src.data() + offset, src.data() + offset + stride, fx, fy, pixel);
                continue;
            }
#endif
            SampleScalar(src.data() + offset, src.data() + offset + stride, fx, fy, pixel);
        }
    };
    // Spans that cannot show the card are filled black without looking at their
    // pixels; the card is convex, so only the two ends of a row are searched.
    // The rest goes in tiles of kTileRows x kSpan, which keeps the source
    // cells a turned card reads in the first cache level.
    constexpr int kSpan = 64;
    constexpr int kTileRows = 8;
    struct Row {
        int begin, end;
        Divide divide;
    };
    Row rows[kTileRows];
    for (int r0 = 0; r0 < 2 * hh; r0 += kTileRows) {
        const int count = std::min(kTileRows, 2 * hh - r0);
        int first = n, last = 0;
        for (int i = 0; i < count; ++i) {
            const auto y = static_cast<float>(r0 + i - hh);
            int begin = 0;
            while (begin < n && !SpanMayShow(a, y, hw, hh, begin, std::min(begin + kSpan, n) - 1))
                begin = std::min(begin + kSpan, n);
            int end = n;
            while (end > begin) {
                const int s = (end - 1) / kSpan * kSpan;
                if (SpanMayShow(a, y, hw, hh, std::max(s, begin), end - 1)) break;
                end = std::max(s, begin);
            }
            uint8_t* out = dst.data() + stride * (r0 + i);
            std::memset(out, 0, 3 * static_cast<size_t>(begin));
            std::memset(out + 3 * end, 0, stride - 3 * static_cast<size_t>(end));
            rows[i] = {begin, end, RowDivide(a, y)};
            if (begin < end) {
                first = std::min(first, begin);
                last = std::max(last, end);
            }
        }
        for (int s = first; s < last; s += kSpan)
            for (int i = 0; i < count; ++i) {
                const int c0 = std::max(s, rows[i].begin);
                const int c1 = std::min(s + kSpan, rows[i].end);
                if (c0 < c1) warpSpan(r0 + i, rows[i].divide, c0, c1);
            }
    }
    std::memset(dst.data() + stride * 2 * hh, 0, bytes - stride * 2 * hh);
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
