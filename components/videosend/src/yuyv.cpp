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

// The SSE2 kernel takes blocks of 32 pixels (96 bytes) per 128-bit lane: five
// rounds of byte interleaving of the block's two halves turn B G R B G R ...
// into 32 B, 32 G and 32 R (interleaving is i -> 2i mod 95, and 2^5 = 32 is the
// inverse of 3 there). The sums then fit 16-bit lanes: Y's stays below 65536,
// and the plain loop's chroma sums halved, (2x + 256) >> 9 == (x + 128) >> 8,
// within +-28688; so it rounds exactly as the plain loop does.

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

// The shuffle kernels gather each sum's bytes with pshufb and weigh them with
// pmaddubsw: Y = (25 b + 86 g) + (66 r + 43 g), U = 56 (b0 + b1) - 37 (g0 + g1)
// - 19 (r0 + r1), V = 56 (r0 + r1) - 47 (g0 + g1) - 9 (b0 + b1); no product
// pair passes 28560, so pmaddubsw never saturates, and the sums with their
// biases end in 0 to 65535, exact modulo 2^16 as above.
struct ShuffleTables {
    int8_t control[2][3][16];  // per half of the lane and term
    int8_t weight[3][16];
    int8_t bias[16];
};

constexpr ShuffleTables MakeShuffleTables() {
    ShuffleTables t{};
    constexpr int8_t kZero = -128;  // pshufb's zero byte
    for (int word = 0; word < 8; ++word) {
        const int k = word / 2, first = k & ~1;
        const bool luma = word % 2 == 0, u = k % 2 == 0;
        // Bytes of pixel j, channel c (0 B, 1 G, 2 R) and their weights per term.
        int at[3][2][2];  // [term][byte] = {pixel, channel}
        int w[3][2];
        if (luma) {
            const int a[3][2][2] = {{{k, 0}, {k, 1}}, {{k, 2}, {k, 1}}, {{-1, 0}, {-1, 0}}};
            const int b[3][2] = {{25, 86}, {66, 43}, {0, 0}};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 2; ++j) {
                    at[i][j][0] = a[i][j][0], at[i][j][1] = a[i][j][1], w[i][j] = b[i][j];
                }
        } else {
            const int c1 = u ? 0 : 2, c3 = u ? 2 : 0;
            const int k1 = 56, k2 = u ? -37 : -47, k3 = u ? -19 : -9;
            const int chan[3] = {c1, 1, c3}, weights[3] = {k1, k2, k3};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 2; ++j) {
                    at[i][j][0] = first + j, at[i][j][1] = chan[i], w[i][j] = weights[i];
                }
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j) {
                for (int half = 0; half < 2; ++half)
                    t.control[half][i][2 * word + j] =
                        at[i][j][0] < 0 ? kZero
                                        : static_cast<int8_t>(4 * half + 3 * at[i][j][0] +
                                                              at[i][j][1]);
                t.weight[i][2 * word + j] = static_cast<int8_t>(w[i][j]);
            }
        const int bias = luma ? 128 + 4096 : 128 + 32768;
        t.bias[2 * word] = static_cast<int8_t>(bias & 0xFF);
        t.bias[2 * word + 1] = static_cast<int8_t>(bias >> 8);
    }
    return t;
}
constexpr ShuffleTables kShuffle = MakeShuffleTables();

#pragma GCC push_options
#pragma GCC target("ssse3")
namespace ssse3 {
using V = __m128i;
constexpr int kBlock = 8;
inline V Bytes(const int8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
inline V Shuffle(V a, V control) {
    return _mm_shuffle_epi8(a, control);
}
inline V MulAdd(V bytes, V weights) {
    return _mm_maddubs_epi16(bytes, weights);
}
inline V Add(V a, V b) {
    return _mm_add_epi16(a, b);
}
inline V High(V a) {
    return _mm_srli_epi16(a, 8);
}
inline V Pack(V a, V b) {
    return _mm_packus_epi16(a, b);
}
inline V Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
inline void Store(V v, uint8_t* dst) {
    _mm_storeu_si128(reinterpret_cast<V*>(dst), v);
}
#include "yuyv_shuffle.inc"
}  // namespace ssse3
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
// Lane 0 takes 8 pixels, lane 1 the next 8.
using V = __m256i;
constexpr int kBlock = 16;
inline V Bytes(const int8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline V Shuffle(V a, V control) {
    return _mm256_shuffle_epi8(a, control);
}
inline V MulAdd(V bytes, V weights) {
    return _mm256_maddubs_epi16(bytes, weights);
}
inline V Add(V a, V b) {
    return _mm256_add_epi16(a, b);
}
inline V High(V a) {
    return _mm256_srli_epi16(a, 8);
}
inline V Pack(V a, V b) {
    return _mm256_packus_epi16(a, b);
}
inline V Load(const uint8_t* p) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
}
inline void Store(V v, uint8_t* dst) {
    _mm256_storeu_si256(reinterpret_cast<V*>(dst), v);
}
#include "yuyv_shuffle.inc"
}  // namespace avx2
#pragma GCC pop_options

int RowSse2(const uint8_t* __restrict src, int width, uint8_t* __restrict dst) {
    return sse2::Row(src, width, dst);
}

__attribute__((target("ssse3"))) int RowSsse3(const uint8_t* __restrict src, int width,
                                              uint8_t* __restrict dst) {
    return ssse3::Row(src, width, dst);
}

__attribute__((target("avx2"))) int RowAvx2(const uint8_t* __restrict src, int width,
                                            uint8_t* __restrict dst) {
    return avx2::Row(src, width, dst);
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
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
            return HasAvx2() ? RowAvx2 : HasSsse3() ? RowSsse3 : RowSse2;
        case YuyvKernel::kSse2:
            return RowSse2;
        case YuyvKernel::kSsse3:
            return HasSsse3() ? RowSsse3 : nullptr;
        case YuyvKernel::kAvx2:
            return HasAvx2() ? RowAvx2 : nullptr;
#else
        case YuyvKernel::kBest:
            return RowScalar;
        case YuyvKernel::kSse2:
        case YuyvKernel::kSsse3:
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
