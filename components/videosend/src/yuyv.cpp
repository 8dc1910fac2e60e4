#include "yuyv.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMORA_YUYV_SIMD 1
#endif

namespace lumora::videosend {

namespace {

inline uint8_t Luma(int b, int g, int r) {
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

inline void Pair(const uint8_t* a, const uint8_t* b, uint8_t* dst) {
    const int bs = a[0] + b[0], gs = a[1] + b[1], rs = a[2] + b[2];
    dst[0] = Luma(a[0], a[1], a[2]);
    dst[1] = static_cast<uint8_t>(((-38 * rs - 74 * gs + 112 * bs + 256) >> 9) + 128);
    dst[2] = Luma(b[0], b[1], b[2]);
    dst[3] = static_cast<uint8_t>(((112 * rs - 94 * gs - 18 * bs + 256) >> 9) + 128);
}

// Pixels `from` (even) to `width` of a row; the SIMD kernels leave these.
void RowTail(const uint8_t* __restrict src, int from, int width, uint8_t* __restrict dst) {
    const int pairs = width / 2;
    for (int p = from / 2; p < pairs; ++p) Pair(src + 6 * p, src + 6 * p + 3, dst + 4 * p);
    if (width & 1) {  // the last pixel twice
        const uint8_t* last = src + 3 * (width - 1);
        Pair(last, last, dst + 4 * pairs);
    }
}

int RowScalar(const uint8_t*, int, uint8_t*) {
    return 0;
}

#if LUMORA_YUYV_SIMD

// The SIMD kernels work on 32-bit pixel lanes b | g << 8 | r << 16, in the
// 32-bit sums of the scalar formulas, so they round exactly as it does.

// Four consecutive pixels, lanes 0 ... 3 (their top bytes junk, which the
// arithmetic below drops); reads 4 bytes past their 12.
inline __m128i LoadPixels4(const uint8_t* p) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i p01 = _mm_unpacklo_epi32(q, _mm_srli_si128(q, 3));
    const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(q, 6), _mm_srli_si128(q, 9));
    return _mm_unpacklo_epi64(p01, p23);
}

// Four pixels' lanes to 16-bit words Y0 | U << 8, Y1 | V << 8, ... (pairs
// 0-1 and 2-3), each sign-extended in its 32-bit lane for a signed pack.
inline __m128i Yuyv4(__m128i v) {
    const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i br = _mm_and_si128(v, low_bytes);                    // b, r
    const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), low_bytes);  // g, 0
    const __m128i y = _mm_add_epi32(
        _mm_srli_epi32(
            _mm_add_epi32(
                _mm_add_epi32(_mm_madd_epi16(br, _mm_setr_epi16(25, 66, 25, 66, 25, 66, 25, 66)),
                              _mm_madd_epi16(g, _mm_set1_epi32(129))),
                _mm_set1_epi32(128)),
            8),
        _mm_set1_epi32(16));
    // Sums of each pair, in both its lanes.
    const __m128i brs = _mm_add_epi16(br, _mm_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i gs = _mm_add_epi16(g, _mm_shuffle_epi32(g, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i round = _mm_set1_epi32(256);
    const __m128i u = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(brs, _mm_setr_epi16(112, -38, 112, -38, 112, -38,
                                                                       112, -38)),
                                    _mm_madd_epi16(gs, _mm_set1_epi32(0xFFFF & -74))),
                      round),
        9);
    const __m128i vv = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(brs, _mm_setr_epi16(-18, 112, -18, 112, -18, 112,
                                                                       -18, 112)),
                                    _mm_madd_epi16(gs, _mm_set1_epi32(0xFFFF & -94))),
                      round),
        9);
    const __m128i even = _mm_setr_epi32(-1, 0, -1, 0);
    const __m128i c = _mm_add_epi32(
        _mm_or_si128(_mm_and_si128(even, u), _mm_andnot_si128(even, vv)), _mm_set1_epi32(128));
    const __m128i word = _mm_or_si128(y, _mm_slli_epi32(c, 8));
    return _mm_srai_epi32(_mm_slli_epi32(word, 16), 16);
}

int RowSse2(const uint8_t* __restrict src, int width, uint8_t* __restrict dst) {
    // The loads read 4 bytes past a block of 8 pixels: the last block ends
    // 2 pixels before the row does.
    const int n = width >= 10 ? ((width - 2) / 8) * 8 : 0;
    for (int x = 0; x < n; x += 8) {
        const __m128i a = Yuyv4(LoadPixels4(src + 3 * x));
        const __m128i b = Yuyv4(LoadPixels4(src + 3 * x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_packs_epi32(a, b));
    }
    return n;
}

// Eight pixels, lanes 0 ... 7; reads 4 bytes past their 24.
__attribute__((target("avx2"))) inline __m256i LoadPixels8(const uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(v, spread);
}

// Yuyv4 on eight lanes.
__attribute__((target("avx2"))) inline __m256i Yuyv8(__m256i v) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i br = _mm256_and_si256(v, low_bytes);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), low_bytes);
    const __m256i y = _mm256_add_epi32(
        _mm256_srli_epi32(
            _mm256_add_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((66 << 16) | 25)),
                                 _mm256_madd_epi16(g, _mm256_set1_epi32(129))),
                _mm256_set1_epi32(128)),
            8),
        _mm256_set1_epi32(16));
    const __m256i brs = _mm256_add_epi16(br, _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i gs = _mm256_add_epi16(g, _mm256_shuffle_epi32(g, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i round = _mm256_set1_epi32(256);
    const __m256i u = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(brs, _mm256_set1_epi32(static_cast<int>(
                                                                     0xFFDA0070u))),  // 112, -38
                                          _mm256_madd_epi16(gs, _mm256_set1_epi32(0xFFFF & -74))),
                         round),
        9);
    const __m256i vv = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(brs, _mm256_set1_epi32(static_cast<int>(
                                                                     0x0070FFEEu))),  // -18, 112
                                          _mm256_madd_epi16(gs, _mm256_set1_epi32(0xFFFF & -94))),
                         round),
        9);
    const __m256i c = _mm256_add_epi32(_mm256_blend_epi32(u, vv, 0xAA), _mm256_set1_epi32(128));
    const __m256i word = _mm256_or_si256(y, _mm256_slli_epi32(c, 8));
    return _mm256_srai_epi32(_mm256_slli_epi32(word, 16), 16);
}

__attribute__((target("avx2"))) int RowAvx2(const uint8_t* __restrict src, int width,
                                            uint8_t* __restrict dst) {
    // The loads read 4 bytes past a block of 16 pixels: the last block ends
    // 2 pixels before the row does.
    const int n = width >= 18 ? ((width - 2) / 16) * 16 : 0;
    for (int x = 0; x < n; x += 16) {
        const __m256i a = Yuyv8(LoadPixels8(src + 3 * x));
        const __m256i b = Yuyv8(LoadPixels8(src + 3 * x + 24));
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x), words);
    }
    return n;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

using RowKernel = int (*)(const uint8_t*, int, uint8_t*);

// Null when `kernel` cannot run here.
RowKernel Pick(YuyvKernel kernel) {
    switch (kernel) {
        case YuyvKernel::kScalar:
            return RowScalar;
#if LUMORA_YUYV_SIMD
        case YuyvKernel::kBest:
            return HasAvx2() ? RowAvx2 : RowSse2;
        case YuyvKernel::kSse2:
            return RowSse2;
        case YuyvKernel::kAvx2:
            return HasAvx2() ? RowAvx2 : nullptr;
#else
        case YuyvKernel::kBest:
            return RowScalar;
        case YuyvKernel::kSse2:
        case YuyvKernel::kAvx2:
            return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace

bool YuyvKernelAvailable(YuyvKernel kernel) {
    return Pick(kernel) != nullptr;
}

bool BgrToYuyv(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
               std::span<uint8_t> yuyv, YuyvKernel kernel) {
    const RowKernel row = Pick(kernel);
    if (row == nullptr) return false;
    if (width <= 0 || height <= 0) return false;
    const size_t stride = BgrStride(width);
    if (bgr.size() < stride * static_cast<size_t>(height)) return false;
    if (yuyv.size() < YuyvFrameBytes(width, height)) return false;
    const size_t out_stride = static_cast<size_t>(YuyvWidth(width)) * 2;
    for (int y = 0; y < height; ++y) {
        const int src_row = bottom_up ? height - 1 - y : y;
        const uint8_t* src = bgr.data() + static_cast<size_t>(src_row) * stride;
        uint8_t* dst = yuyv.data() + static_cast<size_t>(y) * out_stride;
        RowTail(src, row(src, width, dst), width, dst);
    }
    return true;
}

}  // namespace lumora::videosend
