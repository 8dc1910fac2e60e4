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

// The SIMD kernels take blocks of 32 pixels (96 bytes) per 128-bit lane: five
// rounds of byte interleaving of the block's two halves turn B G R B G R ...
// into 32 B, 32 G and 32 R (interleaving is i -> 2i mod 95, and 2^5 = 32 is the
// inverse of 3 there). The sums then fit 16-bit lanes: Y's stays below 65536,
// and the plain loop's chroma sums halved, (2x + 256) >> 9 == (x + 128) >> 8,
// within +-28688; so every kernel rounds exactly as the plain loop does.

namespace sse2 {
using V = __m128i;
constexpr int kBlock = 32;
inline V Lo8(V a, V b) {
    return _mm_unpacklo_epi8(a, b);
}
inline V Hi8(V a, V b) {
    return _mm_unpackhi_epi8(a, b);
}
inline V Lo16(V a, V b) {
    return _mm_unpacklo_epi16(a, b);
}
inline V Hi16(V a, V b) {
    return _mm_unpackhi_epi16(a, b);
}
inline V Add(V a, V b) {
    return _mm_add_epi16(a, b);
}
inline V Sub(V a, V b) {
    return _mm_sub_epi16(a, b);
}
inline V Mul(V a, short k) {
    return _mm_mullo_epi16(a, _mm_set1_epi16(k));
}
inline V Words(short k) {
    return _mm_set1_epi16(k);
}
inline V Or(V a, V b) {
    return _mm_or_si128(a, b);
}
inline V And(V a, V b) {
    return _mm_and_si128(a, b);
}
inline V ShiftRight(V a) {
    return _mm_srli_epi16(a, 8);
}
inline V ShiftLeft(V a) {
    return _mm_slli_epi16(a, 8);
}
inline void Load(const uint8_t* src, V v[6]) {
    for (int i = 0; i < 6; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const V*>(src + 16 * i));
}
// YUYV of pixels 0-7, 8-15, 16-23, 24-31.
inline void Store(const V o[4], uint8_t* dst) {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<V*>(dst + 16 * i), o[i]);
}
#include "yuyv_rows.inc"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
// Lane 0 takes one block, lane 1 the next.
using V = __m256i;
constexpr int kBlock = 64;
inline V Lo8(V a, V b) {
    return _mm256_unpacklo_epi8(a, b);
}
inline V Hi8(V a, V b) {
    return _mm256_unpackhi_epi8(a, b);
}
inline V Lo16(V a, V b) {
    return _mm256_unpacklo_epi16(a, b);
}
inline V Hi16(V a, V b) {
    return _mm256_unpackhi_epi16(a, b);
}
inline V Add(V a, V b) {
    return _mm256_add_epi16(a, b);
}
inline V Sub(V a, V b) {
    return _mm256_sub_epi16(a, b);
}
inline V Mul(V a, short k) {
    return _mm256_mullo_epi16(a, _mm256_set1_epi16(k));
}
inline V Words(short k) {
    return _mm256_set1_epi16(k);
}
inline V Or(V a, V b) {
    return _mm256_or_si256(a, b);
}
inline V And(V a, V b) {
    return _mm256_and_si256(a, b);
}
inline V ShiftRight(V a) {
    return _mm256_srli_epi16(a, 8);
}
inline V ShiftLeft(V a) {
    return _mm256_slli_epi16(a, 8);
}
inline void Load(const uint8_t* src, V v[6]) {
    for (int i = 0; i < 6; ++i)
        v[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 96 + 16 * i)), 1);
}
inline void Store(const V o[4], uint8_t* dst) {
    for (int i = 0; i < 2; ++i) {
        const V a = o[2 * i], b = o[2 * i + 1];
        _mm256_storeu_si256(reinterpret_cast<V*>(dst + 32 * i),
                            _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<V*>(dst + 64 + 32 * i),
                            _mm256_permute2x128_si256(a, b, 0x31));
    }
}
#include "yuyv_rows.inc"
}  // namespace avx2
#pragma GCC pop_options

int RowSse2(const uint8_t* __restrict src, int width, uint8_t* __restrict dst) {
    return sse2::Row(src, width, dst);
}

__attribute__((target("avx2"))) int RowAvx2(const uint8_t* __restrict src, int width,
                                            uint8_t* __restrict dst) {
    return avx2::Row(src, width, dst);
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
