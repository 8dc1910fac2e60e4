#include "effects/colour.h"

#include <algorithm>
#include <array>
#include <vector>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

bool Fits(std::span<uint8_t> picture, int width, int height) {
    return width > 0 && height > 0 && picture.size() >= PictureBytes(width, height);
}

LUMORA_CLONES
void InvertBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

LUMORA_CLONES
void GrayRow(uint8_t* p, int width) {
    for (int x = 0; x < width; ++x) {
        const auto g = static_cast<uint8_t>(Luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]));
        p[3 * x] = g;
        p[3 * x + 1] = g;
        p[3 * x + 2] = g;
    }
}

LUMORA_CLONES
void NoiseAmounts(const uint16_t* draws, int16_t* amounts, int n) {
    for (int i = 0; i < n; ++i) amounts[i] = static_cast<int16_t>((draws[i] - 16383) * 50 / 32767);
}

LUMORA_CLONES
void NoiseRow(uint8_t* p, const int16_t* amounts, int width) {
    for (int x = 0; x < width; ++x) {
        const int n = amounts[x];
        for (int k = 0; k < 3; ++k)
            p[3 * x + k] = static_cast<uint8_t>(std::clamp(p[3 * x + k] + n, 0, 255));
    }
}

LUMORA_CLONES
void LumaRow(const uint8_t* p, uint8_t* luma, int width) {
    for (int x = 0; x < width; ++x)
        luma[x] = static_cast<uint8_t>(Luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]));
}

// The colour-difference parts of the conversion, by their inputs. Chroma values
// are kept as V' = V - 128 and U' = U - 128.
struct EqualizeTables {
    std::array<int16_t, 511> v;   // R - Y + 255 -> V'
    std::array<int16_t, 511> u;   // B - Y + 255 -> U'
    std::array<int16_t, 256> r;   // V' + 128 -> V' + ((V' * 103) >> 8)
    std::array<int16_t, 256> gu;  // U' + 128 -> (U' * 88) >> 8
    std::array<int16_t, 256> gv;  // V' + 128 -> (V' * 183) >> 8
    std::array<int16_t, 256> b;   // U' + 128 -> U' + ((U' * 198) >> 8)

    EqualizeTables() {
        for (int d = -255; d <= 255; ++d) {
            v[d + 255] = static_cast<int16_t>(std::clamp((d * 182 + 32768) >> 8, 0, 255) - 128);
            u[d + 255] = static_cast<int16_t>(std::clamp((d * 145 + 32768) >> 8, 0, 255) - 128);
        }
        for (int c = -128; c < 128; ++c) {
            r[c + 128] = static_cast<int16_t>(c + ((c * 103) >> 8));
            gu[c + 128] = static_cast<int16_t>((c * 88) >> 8);
            gv[c + 128] = static_cast<int16_t>((c * 183) >> 8);
            b[c + 128] = static_cast<int16_t>(c + ((c * 198) >> 8));
        }
    }
};

const EqualizeTables& Tables() {
    static const EqualizeTables tables;
    return tables;
}

#if LUMORA_AVX2
using namespace simd;

// 255 - b is b ^ 255; aligned, four registers a step.
LUMORA_TARGET_AVX2 void InvertAvx2(uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(p + i) & 31) != 0) {
        p[i] = static_cast<uint8_t>(255 - p[i]);
        ++i;
    }
    const __m256i ones = _mm256_set1_epi8(-1);
    for (; i + 128 <= n; i += 128) {
        auto* v = reinterpret_cast<__m256i*>(p + i);
        const __m256i a = _mm256_load_si256(v);
        const __m256i b = _mm256_load_si256(v + 1);
        const __m256i c = _mm256_load_si256(v + 2);
        const __m256i d = _mm256_load_si256(v + 3);
        _mm256_store_si256(v, _mm256_xor_si256(a, ones));
        _mm256_store_si256(v + 1, _mm256_xor_si256(b, ones));
        _mm256_store_si256(v + 2, _mm256_xor_si256(c, ones));
        _mm256_store_si256(v + 3, _mm256_xor_si256(d, ones));
    }
    for (; i < n; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

LUMORA_TARGET_AVX2 int GrayRowAvx2(uint8_t* p, int width) {
    const int n = BlockPixels(width);
    for (int x = 0; x < n; x += 8) {
        const __m256i y = Luma8(LoadPixels8(p + 3 * x));
        StorePixels8(p + 3 * x, _mm256_or_si256(_mm256_or_si256(y, _mm256_slli_epi32(y, 8)),
                                                _mm256_slli_epi32(y, 16)));
    }
    return n;
}

// Noise for the first BlockPixels(width) pixels, drawing as many numbers in order.
LUMORA_TARGET_AVX2 int NoiseRowAvx2(uint8_t* p, int width, Random& random) {
    const int n = BlockPixels(width);
    if (n == 0) return 0;
    Random lanes = random;
    alignas(32) uint32_t s[8];
    for (int j = 0; j < 8; ++j) {
        lanes.Next();
        s[j] = lanes.state();
    }
    // Eight draws as one affine step: state -> state * mul + add.
    uint32_t mul = 1;
    for (int j = 0; j < 8; ++j) mul *= Random::kMultiplier;
    Random fromZero(0);
    fromZero.Discard(8);
    const uint32_t add = fromZero.state();
    __m256i state = _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i vmul = _mm256_set1_epi32(static_cast<int>(mul));
    const __m256i vadd = _mm256_set1_epi32(static_cast<int>(add));
    const __m256i mask15 = _mm256_set1_epi32(0x7FFF);
    const __m256i bytes3 = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1,
                                            0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1);
    const __m256 divisor = _mm256_set1_ps(32767.0f);
    for (int x = 0; x < n; x += 8) {
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(state, 16), mask15);
        state = _mm256_add_epi32(_mm256_mullo_epi32(state, vmul), vadd);
        const __m256i t = _mm256_mullo_epi32(_mm256_sub_epi32(r, _mm256_set1_epi32(16383)),
                                             _mm256_set1_epi32(50));
        // t / 32767 truncated: |t| < 2^20, so the float quotient never rounds
        // across an integer and truncating it is exact.
        const __m256i amount = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(t), divisor));
        // The amount's low byte copied to blue, green and red.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i up = _mm256_shuffle_epi8(_mm256_max_epi32(amount, zero), bytes3);
        const __m256i down =
            _mm256_shuffle_epi8(_mm256_max_epi32(_mm256_sub_epi32(zero, amount), zero), bytes3);
        const __m256i v = LoadPixels8(p + 3 * x);
        StorePixels8(p + 3 * x, _mm256_subs_epu8(_mm256_adds_epu8(v, up), down));
    }
    random.Discard(n);
    return n;
}

LUMORA_TARGET_AVX2 int LumaRowAvx2(const uint8_t* p, uint8_t* luma, int width) {
    const int n = BlockPixels(width);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int x = 0; x < n; x += 8) {
        const __m256i y = Luma8(LoadPixels8(p + 3 * x));
        // Narrow eight 32-bit lanes to eight bytes.
        __m256i w = _mm256_packus_epi32(y, y);
        w = _mm256_packus_epi16(w, w);
        w = _mm256_permutevar8x32_epi32(w, order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + x), _mm256_castsi256_si128(w));
    }
    return n;
}

LUMORA_TARGET_AVX2 inline __m256i Times(__m256i a, int k) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}

LUMORA_TARGET_AVX2 inline __m256i ToByte(__m256i a) {
    return _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

LUMORA_TARGET_AVX2 int EqualizeRowAvx2(uint8_t* p, int width, const int32_t* map) {
    const int n = BlockPixels(width);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i c128 = _mm256_set1_epi32(128);
    const __m256i c32768 = _mm256_set1_epi32(32768);
    for (int x = 0; x < n; x += 8) {
        const __m256i v = LoadPixels8(p + 3 * x);
        const __m256i b = _mm256_and_si256(v, low);
        const __m256i r = _mm256_srli_epi32(v, 16);
        const __m256i y = Luma8(v);
        const __m256i cv =
            _mm256_sub_epi32(ToByte(_mm256_srai_epi32(
                                 _mm256_add_epi32(Times(_mm256_sub_epi32(r, y), 182), c32768), 8)),
                             c128);
        const __m256i cu =
            _mm256_sub_epi32(ToByte(_mm256_srai_epi32(
                                 _mm256_add_epi32(Times(_mm256_sub_epi32(b, y), 145), c32768), 8)),
                             c128);
        const __m256i ym = _mm256_i32gather_epi32(map, y, 4);
        const __m256i r2 =
            _mm256_add_epi32(_mm256_add_epi32(ym, cv), _mm256_srai_epi32(Times(cv, 103), 8));
        const __m256i g2 =
            _mm256_sub_epi32(_mm256_sub_epi32(ym, _mm256_srai_epi32(Times(cu, 88), 8)),
                             _mm256_srai_epi32(Times(cv, 183), 8));
        const __m256i b2 =
            _mm256_add_epi32(_mm256_add_epi32(ym, cu), _mm256_srai_epi32(Times(cu, 198), 8));
        const __m256i out =
            _mm256_or_si256(_mm256_or_si256(ToByte(b2), _mm256_slli_epi32(ToByte(g2), 8)),
                            _mm256_slli_epi32(ToByte(r2), 16));
        StorePixels8(p + 3 * x, out);
    }
    return n;
}
#endif

}  // namespace

void Invert(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height)) return;
#if LUMORA_AVX2
    if (simd::HasAvx2()) {
        InvertAvx2(picture.data(), PictureBytes(width, height));
        return;
    }
#endif
    InvertBytes(picture.data(), PictureBytes(width, height));
}

void Gray(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    for (int row = 0; row < height; ++row) {
        uint8_t* p = picture.data() + stride * row;
        int done = 0;
#if LUMORA_AVX2
        if (simd::HasAvx2()) done = GrayRowAvx2(p, width);
#endif
        GrayRow(p + 3 * done, width - done);
    }
}

void Noise(std::span<uint8_t> picture, int width, int height, Random& random) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    std::vector<uint16_t> draws(width);
    std::vector<int16_t> amounts(width);
    for (int row = 0; row < height; ++row) {
        uint8_t* p = picture.data() + stride * row;
        int done = 0;
#if LUMORA_AVX2
        if (simd::HasAvx2()) done = NoiseRowAvx2(p, width, random);
#endif
        const std::span<uint16_t> rest(draws.data(), width - done);
        random.Fill(rest);
        NoiseAmounts(rest.data(), amounts.data(), width - done);
        NoiseRow(p + 3 * done, amounts.data(), width - done);
    }
}

void Equalize(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);

    // Four partial histograms keep runs of one value from stalling on one counter.
    constexpr int kChunk = 1024;
    std::array<std::array<uint32_t, 256>, 4> parts{};
    uint8_t luma[kChunk];
    for (int row = 0; row < height; ++row) {
        const uint8_t* p = picture.data() + stride * row;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = std::min(kChunk, width - x0);
            int done = 0;
#if LUMORA_AVX2
            if (simd::HasAvx2()) done = LumaRowAvx2(p + 3 * x0, luma, n);
#endif
            LumaRow(p + 3 * (x0 + done), luma + done, n - done);
            int x = 0;
            for (; x + 4 <= n; x += 4) {
                ++parts[0][luma[x]];
                ++parts[1][luma[x + 1]];
                ++parts[2][luma[x + 2]];
                ++parts[3][luma[x + 3]];
            }
            for (; x < n; ++x) ++parts[0][luma[x]];
        }
    }
    std::array<uint64_t, 256> cumulative;
    uint64_t sum = 0;
    for (int k = 0; k < 256; ++k) {
        sum += uint64_t{parts[0][k]} + parts[1][k] + parts[2][k] + parts[3][k];
        cumulative[k] = sum;
    }
    const uint64_t c0 = cumulative[0];
    const uint64_t range = cumulative[255] - c0;
    if (range == 0) return;
    // (c[k] - c[0]) * 255 / range truncated: the product is exact in a double, so
    // an integer division gives the same value.
    std::array<int32_t, 256> map;
    for (int k = 0; k < 256; ++k) map[k] = static_cast<int32_t>((cumulative[k] - c0) * 255 / range);

    const EqualizeTables& t = Tables();
    for (int row = 0; row < height; ++row) {
        uint8_t* p = picture.data() + stride * row;
        int x = 0;
#if LUMORA_AVX2
        if (simd::HasAvx2()) x = EqualizeRowAvx2(p, width, map.data());
#endif
        for (p += 3 * x; x < width; ++x, p += 3) {
            const int y = Luma(p[2], p[1], p[0]);
            const int v = t.v[p[2] - y + 255];
            const int u = t.u[p[0] - y + 255];
            const int ym = map[y];
            p[2] = static_cast<uint8_t>(std::clamp(ym + t.r[v + 128], 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(ym - t.gu[u + 128] - t.gv[v + 128], 0, 255));
            p[0] = static_cast<uint8_t>(std::clamp(ym + t.b[u + 128], 0, 255));
        }
    }
}

}  // namespace lumora::effects
