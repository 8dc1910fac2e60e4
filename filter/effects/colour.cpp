#include "effects/colour.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// Partial histograms keep runs of one value from stalling on one counter.
using Histograms = std::array<std::array<uint32_t, 256>, 8>;

inline void Count(const uint8_t* luma, int n, Histograms& parts) {
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        uint32_t four;
        std::memcpy(&four, luma + x, 4);
        ++parts[0][four & 0xFF];
        ++parts[1][(four >> 8) & 0xFF];
        ++parts[2][(four >> 16) & 0xFF];
        ++parts[3][four >> 24];
    }
    for (; x < n; ++x) ++parts[0][luma[x]];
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

// Noise 32 pixels a step. Four vectors of generator lanes hold 32 consecutive
// draws and jump 32 draws ahead each step, so the values and their order are
// those of Next(). Per row only the first (width / 32) * 32 pixels are done.
class NoiseAvx2 {
  public:
    LUMORA_TARGET_AVX2 NoiseAvx2() {
        // Lane e of vector k holds draw 4k + e (e < 4) or 16 + 4k + e - 4 (e >= 4):
        // the two packs below then give the 32 amounts in draw order.
        alignas(32) uint32_t mul[4][8];
        alignas(32) uint32_t add[4][8];
        for (int k = 0; k < 4; ++k)
            for (int e = 0; e < 8; ++e) {
                const int draw = e < 4 ? 4 * k + e : 16 + 4 * k + e - 4;
                Random r(0);
                r.Discard(draw + 1);
                add[k][e] = r.state();
                uint32_t m = 1;
                for (int i = 0; i <= draw; ++i) m *= Random::kMultiplier;
                mul[k][e] = m;
            }
        for (int k = 0; k < 4; ++k) {
            mul_[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(mul[k]));
            add_[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(add[k]));
        }
        Random r(0);
        r.Discard(32);
        uint32_t m = 1;
        for (int i = 0; i < 32; ++i) m *= Random::kMultiplier;
        stepMul_ = _mm256_set1_epi32(static_cast<int>(m));
        stepAdd_ = _mm256_set1_epi32(static_cast<int>(r.state()));
        // Output bytes 32v ... 32v + 31 take amount (byte / 3): move the dwords
        // holding them into each half, then spread each amount over three bytes.
        static constexpr int kFirstDword[3][2] = {{0, 1}, {2, 4}, {4, 4}};
        alignas(32) int8_t spread[3][32];
        alignas(32) int32_t move[3][8];
        for (int v = 0; v < 3; ++v)
            for (int half = 0; half < 2; ++half) {
                const int first = kFirstDword[v][half];
                for (int d = 0; d < 4; ++d) move[v][4 * half + d] = first + d;
                for (int j = 0; j < 16; ++j)
                    spread[v][16 * half + j] =
                        static_cast<int8_t>((32 * v + 16 * half + j) / 3 - 4 * first);
            }
        for (int v = 0; v < 3; ++v) {
            spread_[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(spread[v]));
            move_[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(move[v]));
        }
    }

    // Returns the pixels done; `random` is advanced past their draws.
    LUMORA_TARGET_AVX2 int Row(uint8_t* p, int width, Random& random) const {
        const int blocks = width / 32;
        if (blocks == 0) return 0;
        const __m256i start = _mm256_set1_epi32(static_cast<int>(random.state()));
        __m256i s[4];
        for (int k = 0; k < 4; ++k)
            s[k] = _mm256_add_epi32(_mm256_mullo_epi32(start, mul_[k]), add_[k]);
        const __m256i low15 = _mm256_set1_epi16(0x7FFF);
        const __m256i mid = _mm256_set1_epi16(16383);
        const __m256i flip = _mm256_set1_epi8(-128);
        for (int b = 0; b < blocks; ++b, p += 96) {
            const __m256i r01 = _mm256_and_si256(
                _mm256_packus_epi32(_mm256_srli_epi32(s[0], 16), _mm256_srli_epi32(s[1], 16)),
                low15);
            const __m256i r23 = _mm256_and_si256(
                _mm256_packus_epi32(_mm256_srli_epi32(s[2], 16), _mm256_srli_epi32(s[3], 16)),
                low15);
            for (auto& lane : s)
                lane = _mm256_add_epi32(_mm256_mullo_epi32(lane, stepMul_), stepAdd_);
            // (r - 16383) * 50 / 32767 toward zero is sign(a) * ((|a| * 25601) >> 24)
            // with a = r - 16383, checked for every r.
            const __m256i a01 = _mm256_sub_epi16(r01, mid);
            const __m256i a23 = _mm256_sub_epi16(r23, mid);
            const __m256i n01 = _mm256_sign_epi16(
                _mm256_srli_epi16(
                    _mm256_mulhi_epu16(_mm256_abs_epi16(a01), _mm256_set1_epi16(25601)), 8),
                a01);
            const __m256i n23 = _mm256_sign_epi16(
                _mm256_srli_epi16(
                    _mm256_mulhi_epu16(_mm256_abs_epi16(a23), _mm256_set1_epi16(25601)), 8),
                a23);
            const __m256i amounts = _mm256_packs_epi16(n01, n23);
            for (int v = 0; v < 3; ++v) {
                const __m256i n =
                    _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(amounts, move_[v]), spread_[v]);
                auto* q = reinterpret_cast<__m256i*>(p + 32 * v);
                // Clamped b + n as a signed saturating add on b - 128.
                const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(q), flip);
                _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_adds_epi8(x, n), flip));
            }
        }
        random.Discard(static_cast<uint64_t>(blocks) * 32);
        return blocks * 32;
    }

  private:
    __m256i mul_[4], add_[4];
    __m256i stepMul_, stepAdd_;
    __m256i spread_[3], move_[3];
};

// Thirty-two pixels as planes: the bytes of channel k (0 blue, 1 green, 2 red) in
// pixel order, pixels 0-15 in the lower half and 16-31 in the upper one. Each
// half holds its 48 bytes as three 16-byte parts; blends and one lane swap make
// them from three plain loads.
struct Block32 {
    __m256i part[3];
};

LUMORA_TARGET_AVX2 inline Block32 LoadBlock32(const uint8_t* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
    return {{_mm256_blend_epi32(a, b, 0xF0), _mm256_permute2x128_si256(a, c, 0x21),
             _mm256_blend_epi32(b, c, 0xF0)}};
}

// The pshufb masks moving bytes between the three parts and the planes.
struct PlaneMasks {
    alignas(32) int8_t gather[3][3][32];   // [channel][part]: part bytes to plane bytes
    alignas(32) int8_t scatter[3][3][32];  // [part][channel]: plane bytes to part bytes

    PlaneMasks() {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 32; ++i) {
                    const int q = 3 * (i % 16) + k;  // plane byte i: pixel i's channel k
                    gather[k][j][i] = static_cast<int8_t>(q / 16 == j ? q % 16 : -128);
                    const int t = 16 * j + i % 16;  // part byte i: channel t % 3 of pixel t / 3
                    scatter[j][k][i] = static_cast<int8_t>(t % 3 == k ? t / 3 : -128);
                }
    }
};

LUMORA_TARGET_AVX2 inline __m256i Mask(const int8_t* m) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

LUMORA_TARGET_AVX2 inline __m256i Plane(const Block32& b, const PlaneMasks& m, int k) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b.part[0], Mask(m.gather[k][0])),
                                           _mm256_shuffle_epi8(b.part[1], Mask(m.gather[k][1]))),
                           _mm256_shuffle_epi8(b.part[2], Mask(m.gather[k][2])));
}

LUMORA_TARGET_AVX2 inline void StoreBlock32(uint8_t* p, const __m256i plane[3],
                                            const PlaneMasks& m) {
    __m256i part[3];
    for (int j = 0; j < 3; ++j)
        part[j] =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(plane[0], Mask(m.scatter[j][0])),
                                            _mm256_shuffle_epi8(plane[1], Mask(m.scatter[j][1]))),
                            _mm256_shuffle_epi8(plane[2], Mask(m.scatter[j][2])));
    auto* q = reinterpret_cast<__m256i*>(p);
    _mm256_storeu_si256(q, _mm256_permute2x128_si256(part[0], part[1], 0x20));
    _mm256_storeu_si256(q + 1, _mm256_blend_epi32(part[2], part[0], 0xF0));
    _mm256_storeu_si256(q + 2, _mm256_permute2x128_si256(part[1], part[2], 0x31));
}

// (77 R + 150 G + 29 B) >> 8 of sixteen pixels in 16-bit lanes: the sum stays
// below 65536, so wrapping 16-bit products and a logical shift give it exactly.
LUMORA_TARGET_AVX2 inline __m256i Luma16(__m256i b, __m256i g, __m256i r) {
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(77)),
                                          _mm256_mullo_epi16(g, _mm256_set1_epi16(150))),
                         _mm256_mullo_epi16(b, _mm256_set1_epi16(29)));
    return _mm256_srli_epi16(sum, 8);
}

// floor(c * k / 256) in 16-bit lanes for |c| < 256 and 0 < k < 256: mulhi gives
// (c * 256k) >> 16, or for k above 127 (2c * 128k) >> 16, with no shift.
LUMORA_TARGET_AVX2 inline __m256i Scale256(__m256i c, int k) {
    if (k < 128) return _mm256_mulhi_epi16(c, _mm256_set1_epi16(static_cast<short>(k * 256)));
    return _mm256_mulhi_epi16(_mm256_add_epi16(c, c),
                              _mm256_set1_epi16(static_cast<short>(k * 128)));
}

// The first pass over pixels 0 ... n - 1, n a multiple of 32: their lumas and
// their clamped chroma V' and U' as bytes, while the lumas of the row before
// (`counted`, if any) are counted. The counting is bound by memory operations
// and the rest by the vector units, so one loop overlaps them; the row before
// is long stored, so its bytes are plain loads. The chroma does not depend on
// the map: worked out here, it leaves the second pass only writing the picture.
// ((d * k + 32768) >> 8) clamped to 0 ... 255, less 128, is floor(d * k / 256)
// clamped to -128 ... 127, which the signed saturating pack does.
LUMORA_TARGET_AVX2 void FirstPassAvx2(const uint8_t* p, uint8_t* luma, int8_t* cv, int8_t* cu,
                                      int n, const PlaneMasks& masks, const uint8_t* counted,
                                      Histograms& parts) {
    const __m256i zero = _mm256_setzero_si256();
    for (int x = 0; x < n; x += 32) {
        const Block32 block = LoadBlock32(p + 3 * x);
        const __m256i b = Plane(block, masks, 0);
        const __m256i g = Plane(block, masks, 1);
        const __m256i r = Plane(block, masks, 2);
        const __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
        const __m256i rlo = _mm256_unpacklo_epi8(r, zero), rhi = _mm256_unpackhi_epi8(r, zero);
        const __m256i lo = Luma16(blo, _mm256_unpacklo_epi8(g, zero), rlo);
        const __m256i hi = Luma16(bhi, _mm256_unpackhi_epi8(g, zero), rhi);
        const __m256i y = _mm256_packus_epi16(lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x), y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cv + x),
                            _mm256_packs_epi16(Scale256(_mm256_sub_epi16(rlo, lo), 182),
                                               Scale256(_mm256_sub_epi16(rhi, hi), 182)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cu + x),
                            _mm256_packs_epi16(Scale256(_mm256_sub_epi16(blo, lo), 145),
                                               Scale256(_mm256_sub_epi16(bhi, hi), 145)));
        if (counted)
            for (const uint8_t* c = counted + x; c < counted + x + 32; c += 8) {
                // Half the bytes from a register (the high-byte moves cost no
                // shift) and half from memory, to share the load units.
                uint32_t four;
                std::memcpy(&four, c, 4);
                ++parts[0][four & 0xFF];
                ++parts[1][(four >> 8) & 0xFF];
                four >>= 16;
                ++parts[2][four & 0xFF];
                ++parts[3][four >> 8];
                ++parts[4][c[4]];
                ++parts[5][c[5]];
                ++parts[6][c[6]];
                ++parts[7][c[7]];
            }
    }
}

// The new blue, green and red of sixteen pixels in 16-bit lanes (not yet limited
// to 0 ... 255) from their chroma V', U' and mapped luma.
LUMORA_TARGET_AVX2 inline void Equalize16(__m256i cv, __m256i cu, __m256i ym, __m256i out[3]) {
    out[0] = _mm256_add_epi16(_mm256_add_epi16(ym, cu), Scale256(cu, 198));
    out[1] = _mm256_sub_epi16(_mm256_sub_epi16(ym, Scale256(cu, 88)), Scale256(cv, 183));
    out[2] = _mm256_add_epi16(_mm256_add_epi16(ym, cv), Scale256(cv, 103));
}

// The 256-byte map as sixteen 16-entry tables for pshufb, chained by XOR: with
// a signed saturating subtraction of 16t, lookup t of the lower (upper) eight
// gives a byte exactly when the index (index ^ 128) is at least 16t, so the XOR
// of the lookups that do give one telescopes to map[index].
struct ByteMap {
    __m256i table[16];  // the lower eight, then the upper eight
};

LUMORA_TARGET_AVX2 inline void BuildByteMap(const int32_t* map, ByteMap& t) {
    alignas(32) uint8_t row[32];
    for (int h = 0; h < 16; ++h) {
        for (int j = 0; j < 16; ++j) {
            const int prev = h % 8 == 0 ? 0 : map[16 * (h - 1) + j];
            row[j] = row[16 + j] = static_cast<uint8_t>(map[16 * h + j] ^ prev);
        }
        t.table[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
    }
}

LUMORA_TARGET_AVX2 inline __m256i LookUp(const ByteMap& t, __m256i index) {
    const __m256i flipped = _mm256_xor_si256(index, _mm256_set1_epi8(-128));
    __m256i out = _mm256_setzero_si256();
    for (int h = 0; h < 8; ++h) {
        const __m256i step = _mm256_set1_epi8(static_cast<char>(16 * h));
        out = _mm256_xor_si256(out, _mm256_shuffle_epi8(t.table[h], _mm256_subs_epi8(index, step)));
        out = _mm256_xor_si256(
            out, _mm256_shuffle_epi8(t.table[8 + h], _mm256_subs_epi8(flipped, step)));
    }
    return out;
}

// The mapped lumas of the 128 pixels at `luma`: each table is loaded once for
// four registers.
LUMORA_TARGET_AVX2 inline void LookUp128(const ByteMap& t, const uint8_t* luma, __m256i out[4]) {
    __m256i index[4], flipped[4];
    for (int i = 0; i < 4; ++i) {
        index[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 32 * i));
        flipped[i] = _mm256_xor_si256(index[i], _mm256_set1_epi8(-128));
        out[i] = _mm256_setzero_si256();
    }
    for (int h = 0; h < 8; ++h) {
        const __m256i step = _mm256_set1_epi8(static_cast<char>(16 * h));
        const __m256i lower = t.table[h];
        const __m256i upper = t.table[8 + h];
        for (int i = 0; i < 4; ++i) {
            out[i] = _mm256_xor_si256(out[i],
                                      _mm256_shuffle_epi8(lower, _mm256_subs_epi8(index[i], step)));
            out[i] = _mm256_xor_si256(
                out[i], _mm256_shuffle_epi8(upper, _mm256_subs_epi8(flipped[i], step)));
        }
    }
}

// Signed bytes as 16-bit lanes, the lower and the upper eight of each half.
LUMORA_TARGET_AVX2 inline __m256i WidenLow(__m256i v) {
    return _mm256_srai_epi16(_mm256_unpacklo_epi8(v, v), 8);
}
LUMORA_TARGET_AVX2 inline __m256i WidenHigh(__m256i v) {
    return _mm256_srai_epi16(_mm256_unpackhi_epi8(v, v), 8);
}

// The 32 pixels at p from their mapped lumas and chroma; the picture is only
// written. The saturating packs limit each channel to 0 ... 255.
LUMORA_TARGET_AVX2 inline void EqualizeBlock(uint8_t* p, __m256i ym, const int8_t* cv,
                                             const int8_t* cu, const PlaneMasks& masks) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cv));
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cu));
    __m256i lo[3], hi[3], planes[3];
    Equalize16(WidenLow(v), WidenLow(u), _mm256_unpacklo_epi8(ym, zero), lo);
    Equalize16(WidenHigh(v), WidenHigh(u), _mm256_unpackhi_epi8(ym, zero), hi);
    for (int k = 0; k < 3; ++k) planes[k] = _mm256_packus_epi16(lo[k], hi[k]);
    StoreBlock32(p, planes, masks);
}

// Pixels 0 ... n - 1 of a row, n a multiple of 32, from their lumas and chroma,
// 128 at a time where it can.
LUMORA_TARGET_AVX2 void EqualizeRowAvx2(uint8_t* p, const ByteMap& t, const uint8_t* luma,
                                        const int8_t* cv, const int8_t* cu, int n,
                                        const PlaneMasks& masks) {
    int x = 0;
    for (; x + 128 <= n; x += 128) {
        __m256i ym[4];
        LookUp128(t, luma + x, ym);
        for (int i = 0; i < 4; ++i) {
            const int at = x + 32 * i;
            EqualizeBlock(p + 3 * at, ym[i], cv + at, cu + at, masks);
        }
    }
    for (; x < n; x += 32)
        EqualizeBlock(p + 3 * x,
                      LookUp(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x))),
                      cv + x, cu + x, masks);
}

const PlaneMasks& Masks() {
    static const PlaneMasks masks;
    return masks;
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
#if LUMORA_AVX2
    const NoiseAvx2* lanes = nullptr;
    if (simd::HasAvx2()) {
        static const NoiseAvx2 table;
        lanes = &table;
    }
#endif
    for (int row = 0; row < height; ++row) {
        uint8_t* p = picture.data() + stride * row;
        int done = 0;
#if LUMORA_AVX2
        if (lanes) done = lanes->Row(p, width, random);
#endif
        const std::span<uint16_t> rest(draws.data(), width - done);
        random.Fill(rest);
        NoiseAmounts(rest.data(), amounts.data(), width - done);
        NoiseRow(p + 3 * done, amounts.data(), width - done);
    }
}

void Equalize(std::span<uint8_t> picture, int width, int height, EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    const size_t w = static_cast<size_t>(width);
    const size_t area = w * static_cast<size_t>(height);
    // The lumas of the first pass, kept for the second; on the vector path also
    // the chroma of the blocks.
    int blocks = 0;
#if LUMORA_AVX2
    const PlaneMasks* masks = nullptr;
    if (simd::HasAvx2()) {
        masks = &Masks();
        blocks = width & ~31;
    }
#endif
    uint8_t* const luma = cache.Scratch(0, blocks > 0 ? 3 * area : area);
    [[maybe_unused]] auto* const chromaV = reinterpret_cast<int8_t*>(luma + area);
    [[maybe_unused]] int8_t* const chromaU = chromaV + area;

    Histograms parts{};
    for (int row = 0; row < height; ++row) {
        const uint8_t* p = picture.data() + stride * row;
        uint8_t* l = luma + w * row;
#if LUMORA_AVX2
        if (blocks > 0)
            FirstPassAvx2(p, l, chromaV + w * row, chromaU + w * row, blocks, *masks,
                          row > 0 ? l - w : nullptr, parts);
#endif
        LumaRow(p + 3 * blocks, l + blocks, width - blocks);
        Count(l + blocks, width - blocks, parts);
    }
    Count(luma + w * (height - 1), blocks, parts);  // the blocks of the last row
    std::array<uint64_t, 256> cumulative;
    uint64_t sum = 0;
    for (int k = 0; k < 256; ++k) {
        for (const auto& part : parts) sum += part[k];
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
#if LUMORA_AVX2
    ByteMap bytes;
    if (blocks > 0) BuildByteMap(map.data(), bytes);
#endif
    for (int row = 0; row < height; ++row) {
        uint8_t* p = picture.data() + stride * row;
        const uint8_t* l = luma + w * row;
#if LUMORA_AVX2
        if (blocks > 0) {
            EqualizeRowAvx2(p, bytes, l, chromaV + w * row, chromaU + w * row, blocks, *masks);
        }
#endif
        p += 3 * blocks;
        for (int x = blocks; x < width; ++x, p += 3) {
            const int y = l[x];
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
