#include "effects/raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/simd.h"

namespace lumora::effects {

namespace {

// Positions of one axis: destination index k reads source indices i0[k] and
// i1[k] with weights w0[k] = N - r and w1[k] = r, N being the destination length
// minus one (at least 1) and r the accumulator's remainder.
struct Axis {
    int srcLen = -1;
    int dstLen = -1;
    int denom = 1;
    std::vector<int32_t> i0, i1, w0, w1;
    std::vector<uint32_t> pairs;  // w0 | w1 << 16, for the multiply-add

    void Build(int src, int dst) {
        if (src == srcLen && dst == dstLen) return;
        srcLen = src;
        dstLen = dst;
        denom = std::max(dst - 1, 1);
        i0.resize(dst);
        i1.resize(dst);
        w0.resize(dst);
        w1.resize(dst);
        pairs.resize(dst);
        int64_t acc = 0;
        for (int k = 0; k < dst; ++k) {
            const auto q = static_cast<int32_t>(acc / denom);
            const auto r = static_cast<int32_t>(acc % denom);
            i0[k] = q;
            i1[k] = r > 0 ? q + 1 : q;
            w0[k] = denom - r;
            w1[k] = r;
            pairs[k] = static_cast<uint32_t>(denom - r) | static_cast<uint32_t>(r) << 16;
            acc += src - 1;
        }
    }
};

// Division by the constant D as a multiply and a shift, exact for every sum the
// resampler forms (n < 256 * D): with 2^F >= 256 * D^2 and M = ceil(2^F / D),
// n * M / 2^F differs from n / D by less than n * D / (D * 2^F) < 1 / D.
struct Divider {
    uint64_t d = 1;
    uint32_t mul = 0;
    int shift = 0;
    bool exact = false;  // false: use a real division

    explicit Divider(uint64_t divisor) : d(divisor) {
        if (d >= (uint64_t{1} << 23)) return;  // M would not fit 32 bits
        int f = 0;
        while ((uint64_t{1} << f) < 256 * d * d) ++f;
        const uint64_t m = ((uint64_t{1} << f) + d - 1) / d;
        if (m > 0xFFFFFFFFu) return;
        mul = static_cast<uint32_t>(m);
        shift = f;
        exact = true;
    }
};

struct Tables {
    Axis cols, rows;
    std::vector<uint32_t> line[2];  // horizontally weighted source rows
    int lineRow[2] = {-1, -1};
    std::vector<uint8_t> window;  // crop-and-scale's copy of the window
};

Tables& LocalTables() {
    thread_local Tables tables;
    return tables;
}

// out[3c + k] = w0[c] * row[3 i0[c] + k] + w1[c] * row[3 i1[c] + k] for columns
// first ... n - 1.
void WeighColumns(const uint8_t* row, const Axis& cols, int first, int n, uint32_t* out) {
    const int32_t* i0 = cols.i0.data();
    const int32_t* i1 = cols.i1.data();
    const int32_t* w0 = cols.w0.data();
    const int32_t* w1 = cols.w1.data();
    for (int c = first; c < n; ++c) {
        const uint8_t* a = row + 3 * i0[c];
        const uint8_t* b = row + 3 * i1[c];
        const uint32_t wa = static_cast<uint32_t>(w0[c]);
        const uint32_t wb = static_cast<uint32_t>(w1[c]);
        out[3 * c + 0] = wa * a[0] + wb * b[0];
        out[3 * c + 1] = wa * a[1] + wb * b[1];
        out[3 * c + 2] = wa * a[2] + wb * b[2];
    }
}

#if LUMORA_AVX2
// WeighRow's multiply-add for columns 0 ... n - 1, each read as one 8-byte load:
// the right source is the left one or its neighbour, so both sit in those bytes
// (a weight of 0 discards the neighbour when it is not used).
LUMORA_TARGET_AVX2 void WeighRowAvx2(const uint8_t* row, const Axis& cols, int n, uint32_t* out) {
    const __m128i pairs = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const int32_t* i0 = cols.i0.data();
    const uint32_t* w = cols.pairs.data();
    for (int c = 0; c < n; ++c) {
        int64_t q;
        std::memcpy(&q, row + 3 * i0[c], 8);
        // (left, right) byte pairs of blue, green and red as 16-bit values.
        const __m128i ab = _mm_shuffle_epi8(_mm_cvtsi64_si128(q), pairs);
        const __m128i h = _mm_madd_epi16(ab, _mm_set1_epi32(static_cast<int>(w[c])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * c), h);
    }
}
#endif

// The same for a whole row; `readable` bytes may be read from `row` on. `out`
// has room for one value more than the row needs.
void WeighRow(const uint8_t* row, size_t readable, const Axis& cols, uint32_t* out) {
    int fast = 0;
#if LUMORA_SSE2
    // Each pixel as one multiply-add of (a, b) byte pairs by (w0, w1): the four
    // 32-bit results are blue, green, red and a spare that the next pixel
    // overwrites. Columns whose 4-byte read would pass the readable end go slow.
    fast = cols.dstLen;
    while (fast > 0 && 3 * static_cast<size_t>(cols.i1[fast - 1]) + 4 > readable) --fast;
    int c = 0;
#if LUMORA_AVX2
    if (simd::HasAvx2()) {
        // Eight bytes are read from each left source.
        c = fast;
        while (c > 0 && 3 * static_cast<size_t>(cols.i0[c - 1]) + 8 > readable) --c;
        WeighRowAvx2(row, cols, c, out);
    }
#endif
    const int32_t* i0 = cols.i0.data();
    const int32_t* i1 = cols.i1.data();
    const uint32_t* pairs = cols.pairs.data();
    const __m128i zero = _mm_setzero_si128();
    for (; c < fast; ++c) {
        int32_t a;
        int32_t b;
        std::memcpy(&a, row + 3 * i0[c], 4);
        std::memcpy(&b, row + 3 * i1[c], 4);
        const __m128i ab =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
        const __m128i h = _mm_madd_epi16(ab, _mm_set1_epi32(static_cast<int>(pairs[c])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * c), h);
    }
#endif
    WeighColumns(row, cols, fast, cols.dstLen, out);
}

LUMORA_CLONES
void BlendRows(const uint32_t* a, const uint32_t* b, uint32_t wa, uint32_t wb, uint32_t half,
               uint32_t mul, int shift, uint8_t* out, int n) {
    for (int k = 0; k < n; ++k) {
        const uint32_t sum = wa * a[k] + wb * b[k] + half;
        out[k] = static_cast<uint8_t>((static_cast<uint64_t>(sum) * mul) >> shift);
    }
}

LUMORA_CLONES
void BlendRow(const uint32_t* a, uint32_t wa, uint32_t half, uint32_t mul, int shift, uint8_t* out,
              int n) {
    for (int k = 0; k < n; ++k) {
        const uint32_t sum = wa * a[k] + half;
        out[k] = static_cast<uint8_t>((static_cast<uint64_t>(sum) * mul) >> shift);
    }
}

#if LUMORA_AVX2
// n / D for eight sums below 2^31: (n * mul) >> shift on even and odd lanes.
LUMORA_TARGET_AVX2 inline __m256i Divide8(__m256i n, __m256i mul, __m128i shift) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, mul), shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), mul), shift);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

LUMORA_TARGET_AVX2 inline __m256i Sum8(const uint32_t* a, const uint32_t* b, __m256i wa, __m256i wb,
                                       __m256i half) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(va, wa), half);
    if (b != nullptr) {
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(vb, wb));
    }
    return sum;
}

// BlendRows / BlendRow for the first multiple of 32 bytes; b may be null (wb = 0).
LUMORA_TARGET_AVX2 int BlendAvx2(const uint32_t* a, const uint32_t* b, uint32_t wa, uint32_t wb,
                                 uint32_t half, uint32_t mul, int shift, uint8_t* out, int n) {
    const __m256i vwa = _mm256_set1_epi32(static_cast<int>(wa));
    const __m256i vwb = _mm256_set1_epi32(static_cast<int>(wb));
    const __m256i vhalf = _mm256_set1_epi32(static_cast<int>(half));
    const __m256i vmul = _mm256_set1_epi32(static_cast<int>(mul));
    const __m128i vshift = _mm_cvtsi32_si128(shift);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i q0 = Divide8(Sum8(a + k, b ? b + k : nullptr, vwa, vwb, vhalf), vmul, vshift);
        const __m256i q1 =
            Divide8(Sum8(a + k + 8, b ? b + k + 8 : nullptr, vwa, vwb, vhalf), vmul, vshift);
        const __m256i q2 =
            Divide8(Sum8(a + k + 16, b ? b + k + 16 : nullptr, vwa, vwb, vhalf), vmul, vshift);
        const __m256i q3 =
            Divide8(Sum8(a + k + 24, b ? b + k + 24 : nullptr, vwa, vwb, vhalf), vmul, vshift);
        // Values are below 256; the packs work per 128-bit half, the permute restores order.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(q0, q1), _mm256_packus_epi32(q2, q3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_permutevar8x32_epi32(bytes, order));
    }
    return k;
}
#endif

void BlendRowsSlow(const uint32_t* a, const uint32_t* b, uint64_t wa, uint64_t wb, uint64_t half,
                   uint64_t d, uint8_t* out, int n) {
    for (int k = 0; k < n; ++k) out[k] = static_cast<uint8_t>((wa * a[k] + wb * b[k] + half) / d);
}

// When the width is kept, the column weights are all N' and 0, and the sum is
// N' v + floor(D / 2) over D = N' N, v being the weighted sum along the other
// axis. Then floor((N' v + H) / (N' N)) = floor((v + N - t) / N) with
// t = ceil((N' N - H) / N'): one pass, one smaller division. Returns N - t.
// (Kept heights gain nothing this way: the columns still need their gather.)
uint32_t OneAxisBias(uint64_t kept, uint64_t moved) {
    const uint64_t d = kept * moved;
    const uint64_t t = (d - d / 2 + kept - 1) / kept;
    return static_cast<uint32_t>(moved - t);
}

void VerticalRowScalar(const uint8_t* a, const uint8_t* b, uint32_t wa, uint32_t wb, uint32_t bias,
                       const Divider& div, uint8_t* out, int n) {
    for (int k = 0; k < n; ++k) {
        const uint32_t sum = wa * a[k] + wb * b[k] + bias;
        out[k] = static_cast<uint8_t>((static_cast<uint64_t>(sum) * div.mul) >> div.shift);
    }
}

#if LUMORA_AVX2
// The first multiple of 16 of n bytes of VerticalRowScalar.
LUMORA_TARGET_AVX2 int VerticalRowAvx2(const uint8_t* a, const uint8_t* b, uint32_t wa, uint32_t wb,
                                       uint32_t bias, const Divider& div, uint8_t* out, int n) {
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(wa | wb << 16));
    const __m256i vbias = _mm256_set1_epi32(static_cast<int>(bias));
    const __m256i vmul = _mm256_set1_epi32(static_cast<int>(div.mul));
    const __m128i vshift = _mm_cvtsi32_si128(div.shift);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i va =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
        const __m256i vb =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
        // (a, b) pairs times (wa, wb); unpack and pack below undo each other's order.
        const __m256i lo =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), weights), vbias);
        const __m256i hi =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), weights), vbias);
        const __m256i words =
            _mm256_packus_epi32(Divide8(lo, vmul, vshift), Divide8(hi, vmul, vshift));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(bytes));
    }
    return k;
}
#endif

bool Overlap(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const auto* a0 = a.data();
    const auto* b0 = b.data();
    return a0 < b0 + b.size() && b0 < a0 + a.size();
}

bool ResampleStrided(std::span<const uint8_t> src, int sw, int sh, size_t sstride,
                     std::span<uint8_t> dst, int dw, int dh, size_t dstride) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
    if (sw > kMaxResampleSide || sh > kMaxResampleSide || dw > kMaxResampleSide ||
        dh > kMaxResampleSide)
        return false;
    if (src.size() < sstride * (sh - 1) + 3 * static_cast<size_t>(sw)) return false;
    if (dst.size() < dstride * (dh - 1) + 3 * static_cast<size_t>(dw)) return false;
    if (Overlap(src, dst)) return false;

    Tables& t = LocalTables();
    t.cols.Build(sw, dw);
    t.rows.Build(sh, dh);

    if (sw == dw && sh == dh) {
        for (int r = 0; r < dh; ++r)
            std::memcpy(dst.data() + dstride * r, src.data() + sstride * r,
                        3 * static_cast<size_t>(dw));
        return true;
    }
    if (sw == dw) {
        const Divider div(t.rows.denom);
        const uint32_t bias = OneAxisBias(t.cols.denom, t.rows.denom);
        for (int r = 0; r < dh; ++r) {
            const uint8_t* a = src.data() + sstride * t.rows.i0[r];
            const uint8_t* b = src.data() + sstride * t.rows.i1[r];
            const auto wa = static_cast<uint32_t>(t.rows.w0[r]);
            const auto wb = static_cast<uint32_t>(t.rows.w1[r]);
            uint8_t* out = dst.data() + dstride * r;
            int done = 0;
#if LUMORA_AVX2
            if (simd::HasAvx2()) done = VerticalRowAvx2(a, b, wa, wb, bias, div, out, 3 * dw);
#endif
            VerticalRowScalar(a + done, b + done, wa, wb, bias, div, out + done, 3 * dw - done);
        }
        return true;
    }

    const uint64_t denom = static_cast<uint64_t>(t.cols.denom) * t.rows.denom;
    const Divider div(denom);
    const uint64_t half = denom / 2;
    const int n = 3 * dw;
    for (auto& line : t.line) line.resize(n + 1);
    t.lineRow[0] = t.lineRow[1] = -1;

    // Weighed source rows are kept for the next destination row, which often
    // reads the same ones when the picture grows.
    auto weighed = [&](int row, int keep) -> const uint32_t* {
        for (int s = 0; s < 2; ++s)
            if (t.lineRow[s] == row) return t.line[s].data();
        const int slot = t.lineRow[0] == keep ? 1 : 0;
        WeighRow(src.data() + sstride * row, src.size() - sstride * row, t.cols,
                 t.line[slot].data());
        t.lineRow[slot] = row;
        return t.line[slot].data();
    };

    for (int r = 0; r < dh; ++r) {
        const int ra = t.rows.i0[r];
        const int rb = t.rows.i1[r];
        const auto wa = static_cast<uint32_t>(t.rows.w0[r]);
        const auto wb = static_cast<uint32_t>(t.rows.w1[r]);
        uint8_t* out = dst.data() + dstride * r;
        const uint32_t* a = weighed(ra, rb);
        const uint32_t* b = wb > 0 ? weighed(rb, ra) : a;
        if (!div.exact) {
            BlendRowsSlow(a, b, wa, wb, half, denom, out, n);
        } else {
            int done = 0;
#if LUMORA_AVX2
            if (simd::HasAvx2())
                done = BlendAvx2(a, wb == 0 ? nullptr : b, wa, wb, static_cast<uint32_t>(half),
                                 div.mul, div.shift, out, n);
#endif
            if (wb == 0)
                BlendRow(a + done, wa, static_cast<uint32_t>(half), div.mul, div.shift, out + done,
                         n - done);
            else
                BlendRows(a + done, b + done, wa, wb, static_cast<uint32_t>(half), div.mul,
                          div.shift, out + done, n - done);
        }
    }
    return true;
}

}  // namespace

bool Resample(std::span<const uint8_t> src, int sw, int sh, std::span<uint8_t> dst, int dw,
              int dh) {
    return ResampleStrided(src, sw, sh, Stride(sw), dst, dw, dh, Stride(dw));
}

bool ResampleUnpadded(std::span<const uint8_t> src, int sw, int sh, std::span<uint8_t> dst, int dw,
                      int dh) {
    return ResampleStrided(src, sw, sh, 3 * static_cast<size_t>(sw), dst, dw, dh,
                           3 * static_cast<size_t>(dw));
}

bool CropAndScale(std::span<uint8_t> frame, int width, int height, int x, int y, int w, int h) {
    if (width <= 0 || height <= 0 || w <= 0 || h <= 0 || x < 0 || y < 0) return false;
    if (w > width - x || h > height - y) return false;
    if (frame.size() < PictureBytes(width, height)) return false;
    if (w > kMaxResampleSide || h > kMaxResampleSide || width > kMaxResampleSide ||
        height > kMaxResampleSide)
        return false;

    // The window's lowest displayed row is memory row height - y - h.
    const size_t fstride = Stride(width);
    const size_t wstride = Stride(w);
    std::vector<uint8_t>& window = LocalTables().window;
    window.resize(wstride * h);
    const int firstRow = height - y - h;
    for (int i = 0; i < h; ++i)
        std::memcpy(window.data() + wstride * i, frame.data() + fstride * (firstRow + i) + 3 * x,
                    3 * static_cast<size_t>(w));
    return Resample(window, w, h, frame, width, height);
}

}  // namespace lumora::effects
