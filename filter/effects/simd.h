#pragma once
// Internal: code generation helpers shared by the kernels.
//
// The baseline stays SSE2, so the module runs on any x86-64 machine; hot loops
// also have AVX2 versions picked at run time. Only operations that round the same
// way on every instruction set are used (no fused multiply-add, see CMake), so
// every version gives the same bytes.

#include <cstdint>
#include <cstring>

// Not under the sanitizers: their runtime is not up yet when the clone resolvers
// run at load time, and ThreadSanitizer instruments those resolvers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define LUMORA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMORA_CLONES
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMORA_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMORA_AVX2 1
#define LUMORA_TARGET_AVX2 __attribute__((target("avx2")))

namespace lumora::effects::simd {

// Whether the AVX2 paths may run; tests and benchmarks turn them off to check
// and time the baseline.
inline bool& Avx2Allowed() {
    static bool allowed = true;
    return allowed;
}

inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && Avx2Allowed();
}

// Eight 3-byte pixels as eight 32-bit lanes (b | g << 8 | r << 16). Reads 4 bytes
// past the 24 of the block.
LUMORA_TARGET_AVX2 inline __m256i LoadPixels8(const uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(v, spread);
}

// Writes exactly the 24 bytes of eight pixels from their 32-bit lanes.
LUMORA_TARGET_AVX2 inline void StorePixels8(uint8_t* p, __m256i v) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i c = _mm256_shuffle_epi8(v, pack);
    const __m128i lo = _mm256_castsi256_si128(c);
    const __m128i hi = _mm256_extracti128_si256(c, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);  // its last 4 bytes are rewritten below
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), hi);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(hi, 8));
    std::memcpy(p + 20, &last, 4);
}

// Pixels of a row that the 8-pixel blocks may cover: loads read 4 bytes past a
// block, so the final block must end at least 4 bytes before the row's pixels do.
inline int BlockPixels(int width) {
    return width >= 10 ? ((width - 2) / 8) * 8 : 0;
}

// Luma (77 R + 150 G + 29 B) >> 8 of pixel lanes.
LUMORA_TARGET_AVX2 inline __m256i Luma8(__m256i v) {
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i br = _mm256_and_si256(v, lowBytes);                       // b, r
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), lowBytes);  // g, 0
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((77 << 16) | 29)),
                                         _mm256_madd_epi16(g, _mm256_set1_epi32(150)));
    return _mm256_srli_epi32(sum, 8);
}

// Eight consecutive draws of a Random per step, lane j holding draw j.
struct Draws8 {
    __m256i state;
    __m256i mul;
    __m256i add;
};

// Lanes that continue `next`, the state before the first draw.
LUMORA_TARGET_AVX2 inline Draws8 StartDraws(uint32_t next) {
    alignas(32) uint32_t s[8];
    uint32_t mul = 1;
    uint32_t add = 0;
    for (int j = 0; j < 8; ++j) {
        next = next * 1103515245u + 12345u;
        s[j] = next;
        mul *= 1103515245u;
        add = add * 1103515245u + 12345u;
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(s)),
            _mm256_set1_epi32(static_cast<int>(mul)), _mm256_set1_epi32(static_cast<int>(add))};
}

// The next eight values, 0 ... 32767.
LUMORA_TARGET_AVX2 inline __m256i NextDraws(Draws8& d) {
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(d.state, 16), _mm256_set1_epi32(0x7FFF));
    d.state = _mm256_add_epi32(_mm256_mullo_epi32(d.state, d.mul), d.add);
    return r;
}

}  // namespace lumora::effects::simd
#endif
