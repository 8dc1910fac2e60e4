/*
 * Rewrites padded B G R rows as top-down BGRx or RGB rows. BgrToPacked checks all sizes once and
 * picks the source row for each output row; a vector loop then converts the front of the row and
 * returns how many pixels it did, and a plain loop finishes from there. Where the vector code is
 * not compiled in or the processor lacks SSSE3, the plain loop does whole rows.
 */
#include "packed_rgb.h"

#include "yuyv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMORA_PACKED_SIMD 1
#endif

namespace lumora::videosend {

namespace {

// Pixels `from` to `width` of a row.
void BgrxTail(const uint8_t* __restrict src, int from, int width, uint8_t* __restrict dst) {
    for (int x = from; x < width; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 0xFF;
    }
}

void RgbTail(const uint8_t* __restrict src, int from, int width, uint8_t* __restrict dst) {
    // Source and target both use 3 bytes a pixel, but the first and third change places: B G R
    // becomes R G B.
    for (int x = from; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

#if LUMORA_PACKED_SIMD
// Four pixels a step; the 16-byte load reads 4 bytes past them, so the last
// step ends two pixels before the row does.
__attribute__((target("ssse3"))) int BgrxSsse3(const uint8_t* src, int width, uint8_t* dst) {
    // An index of -1 makes the shuffle write a zero byte, which leaves room for the 0xFF that is
    // then merged in. In little-endian order 0xFF000000 has its 0xFF in the fourth byte.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // At width 8 only the step at x = 0 runs, since 4 + 6 is more than 8; it returns 4 and the
    // tail converts pixels 4 to 7.
    for (; x + 6 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(p, spread), alpha));
    }
    return x;
}

// Four pixels a step, stored as 16 bytes whose last 4 the next step (or the
// tail) writes again; the same bounds as above.
__attribute__((target("ssse3"))) int RgbSsse3(const uint8_t* src, int width, uint8_t* dst) {
    // The last four indices merely fill the register. At width 6 the single step stores bytes 0 to
    // 15 of an 18-byte row, and the tail rewrites bytes 12 to 17.
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(p, swap));
    }
    return x;
}

bool HasSsse3() {
    // The processor is asked once; later calls read the stored answer.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

bool BgrToPacked(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
                 PackedLayout layout, std::span<uint8_t> out, size_t stride, bool simd) {
    if (width <= 0 || height <= 0) return false;
    const size_t src_stride = BgrStride(width);
    const size_t row = PackedPixelBytes(layout) * static_cast<size_t>(width);
    // The last output row needs only its pixels, not its padding: RGB at width 5, height 2 and
    // stride 16 needs 16 + 15 = 31 bytes. The source must hold full rows throughout.
    if (stride < row || bgr.size() < src_stride * static_cast<size_t>(height) ||
        out.size() < stride * static_cast<size_t>(height - 1) + row)
        return false;
#if LUMORA_PACKED_SIMD
    const bool ssse3 = simd && HasSsse3();
#else
    (void)simd;
#endif
    for (int y = 0; y < height; ++y) {
        // Output is top-down, so with 480 bottom-up rows the first output row reads source row
        // 479.
        const uint8_t* src =
            bgr.data() + src_stride * static_cast<size_t>(bottom_up ? height - 1 - y : y);
        uint8_t* dst = out.data() + stride * static_cast<size_t>(y);
        const bool rgb = layout == PackedLayout::kRgb;
        int from = 0;
#if LUMORA_PACKED_SIMD
        if (ssse3) from = rgb ? RgbSsse3(src, width, dst) : BgrxSsse3(src, width, dst);
#endif
        (rgb ? RgbTail : BgrxTail)(src, from, width, dst);
    }
    return true;
}

}  // namespace lumora::videosend
