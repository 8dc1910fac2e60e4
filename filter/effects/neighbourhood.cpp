#include "effects/neighbourhood.h"

#include <cstring>
#include <vector>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

bool Fits(std::span<uint8_t> picture, int width, int height) {
    return width > 0 && height > 0 && picture.size() >= PictureBytes(width, height);
}

// out[k] = clamp(out[k] - below[k] + 128) for the bytes of one row.
LUMORA_CLONES
void EmbossRow(uint8_t* out, const uint8_t* below, int n) {
    for (int k = 0; k < n; ++k) {
        const int v = out[k] - below[k] + 128;
        out[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

LUMORA_CLONES
void SpreadSteps(const uint16_t* draws, int32_t* steps, int32_t step, int n) {
    for (int i = 0; i < n; ++i) steps[i] = (draws[i] % 10 - 5) * step;
}

LUMORA_CLONES
void JitterSteps(const uint16_t* draws, int8_t* d, int n) {
    for (int i = 0; i < n; ++i) d[i] = static_cast<int8_t>(4 * (draws[i] - 16383) / 32767);
}

inline void CopyPixel(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, 3);
}

#if LUMORA_AVX2
// Eight pixels from in + offset[j] to out + 3 j. Plain moves beat a gather here;
// the first seven move four bytes, the fourth landing on the next pixel.
LUMORA_TARGET_AVX2 inline void MovePixels8(uint8_t* out, const uint8_t* in, __m256i offset) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offset);
    for (int j = 0; j < 7; ++j) {
        uint32_t v;
        std::memcpy(&v, in + at[j], 4);
        std::memcpy(out + 3 * j, &v, 4);
    }
    std::memcpy(out + 21, in + at[7], 3);
}

// clamp(a - b + 128) is the signed saturating difference of a - 128 and b - 128,
// moved back by 128.
LUMORA_TARGET_AVX2 int EmbossRowAvx2(uint8_t* out, const uint8_t* below, int n) {
    const __m256i bias = _mm256_set1_epi8(-128);
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i a =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + k)), bias);
        const __m256i b =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + k)), bias);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_xor_si256(_mm256_subs_epi8(a, b), bias));
    }
    return k;
}

// Spread for pixels 5 ... 5 + n - 1 of one row (n a multiple of 8), drawing n numbers.
LUMORA_TARGET_AVX2 void SpreadRowAvx2(uint8_t* out, const uint8_t* in, int n, int32_t diagonal,
                                      Random& random) {
    simd::Draws8 draws = simd::StartDraws(random.state());
    const __m256i lanes3 = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256i vdiag = _mm256_set1_epi32(diagonal);
    for (int i = 0; i < n; i += 8) {
        const __m256i r = simd::NextDraws(draws);
        // r % 10 for r < 32768: r / 10 is (r * 52429) >> 19 there.
        const __m256i tenth =
            _mm256_srli_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(52429)), 19);
        const __m256i d =
            _mm256_sub_epi32(_mm256_sub_epi32(r, _mm256_mullo_epi32(tenth, _mm256_set1_epi32(10))),
                             _mm256_set1_epi32(5));
        const __m256i offset = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(3 * i), lanes3),
                                                _mm256_mullo_epi32(d, vdiag));
        MovePixels8(out + 3 * i, in, offset);
    }
    random.Discard(n);
}

// Jitter for pixels 1 ... n of a row whose every d stays inside (n a multiple of 8).
LUMORA_TARGET_AVX2 void JitterRowAvx2(uint8_t* out, const uint8_t* in, int n, int32_t up,
                                      Random& random) {
    simd::Draws8 draws = simd::StartDraws(random.state());
    const __m256i lanes3 = _mm256_setr_epi32(3, 6, 9, 12, 15, 18, 21, 24);
    const __m256i vup = _mm256_set1_epi32(up);
    for (int i = 0; i < n; i += 8) {
        const __m256i r = simd::NextDraws(draws);
        // d = -1, 0, 1 or 2 at the thresholds of 4 (r - 16383) / 32767.
        __m256i d = _mm256_set1_epi32(-1);
        d = _mm256_sub_epi32(d, _mm256_cmpgt_epi32(r, _mm256_set1_epi32(8191)));
        d = _mm256_sub_epi32(d, _mm256_cmpgt_epi32(r, _mm256_set1_epi32(24574)));
        d = _mm256_sub_epi32(d, _mm256_cmpgt_epi32(r, _mm256_set1_epi32(32766)));
        const __m256i offset = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(3 * i), lanes3),
                                                _mm256_mullo_epi32(d, vup));
        MovePixels8(out + 3 + 3 * i, in, offset);
    }
    random.Discard(n);
}
#endif

}  // namespace

void Emboss(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height) || width < 2) return;
    // Row i reads rows i and i - 1 of the input; going down from the top row,
    // row i - 1 is still the input when row i is done, so no copy is needed.
    const size_t stride = Stride(width);
    const int n = 3 * (width - 1);
    for (int row = height - 1; row >= 1; --row) {
        uint8_t* out = picture.data() + stride * row + 3;
        int done = 0;
#if LUMORA_AVX2
        if (simd::HasAvx2()) done = EmbossRowAvx2(out, out - stride - 3, n);
#endif
        EmbossRow(out + done, out - stride - 3 + done, n - done);
    }
}

void Spread(std::span<uint8_t> picture, int width, int height, Random& random, EffectCache& cache) {
    if (!Fits(picture, width, height) || width <= 10 || height <= 10) return;
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    uint8_t* copy = cache.Scratch(0, bytes + 4);  // vector reads pass a pixel by a byte
    std::memcpy(copy, picture.data(), bytes);
    std::memset(copy + bytes, 0, 4);

    const int n = width - 10;
    std::vector<uint16_t> draws(n);
    std::vector<int32_t> steps(n);
    // Moving by d rows and d columns is one offset of d * (stride + 3) bytes.
    const auto diagonal = static_cast<int32_t>(stride + 3);
    for (int row = 5; row <= height - 6; ++row) {
        uint8_t* out = picture.data() + stride * row + 15;
        const uint8_t* in = copy + stride * row + 15;
        int done = 0;
#if LUMORA_AVX2
        if (simd::HasAvx2()) {
            done = n & ~7;
            SpreadRowAvx2(out, in, done, diagonal, random);
        }
#endif
        const std::span<uint16_t> rest(draws.data(), n - done);
        random.Fill(rest);
        SpreadSteps(rest.data(), steps.data(), diagonal, n - done);
        for (int i = done; i < n; ++i) CopyPixel(out + 3 * i, in + 3 * i + steps[i - done]);
    }
}

void Jitter(std::span<uint8_t> picture, int width, int height, Random& random, EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    uint8_t* copy = cache.Scratch(0, bytes + 4);  // vector reads pass a pixel by a byte
    std::memcpy(copy, picture.data(), bytes);
    std::memset(copy + bytes, 0, 4);

    std::vector<uint16_t> draws(width);
    std::vector<int8_t> steps(width);
    const auto up = static_cast<int32_t>(stride) - 3;  // one row down, one column right
    // Pixel x takes the input at row - d, x + d, when that lies inside.
    auto scalar = [&](uint8_t* out, const uint8_t* in, int row, int from, int to) {
        const std::span<uint16_t> span(draws.data(), to - from);
        random.Fill(span);
        JitterSteps(span.data(), steps.data(), to - from);
        for (int x = from; x < to; ++x) {
            const int d = steps[x - from];
            if (x + d < 0 || x + d >= width || row - d < 0 || row - d >= height) continue;
            CopyPixel(out + 3 * x, in + 3 * x - d * up);
        }
    };
    for (int row = 0; row < height; ++row) {
        uint8_t* out = picture.data() + stride * row;
        const uint8_t* in = copy + stride * row;
        int from = 0;
#if LUMORA_AVX2
        // Rows 2 ... height - 2 and columns 1 ... width - 3 stay inside for every d.
        if (simd::HasAvx2() && row >= 2 && row <= height - 2 && width >= 4) {
            const int n = (width - 3) & ~7;
            if (n > 0) {
                scalar(out, in, row, 0, 1);
                JitterRowAvx2(out, in, n, up, random);
                from = 1 + n;
            }
        }
#endif
        scalar(out, in, row, from, width);
    }
}

}  // namespace lumora::effects
