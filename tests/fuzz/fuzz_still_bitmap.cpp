// libFuzzer target: the still-bitmap loader (every kind it reads: palettes,
// run lengths, bit fields, top-down rows) and its compositor, at a few
// positions on a small picture.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "overlay/compositor.h"
#include "overlay/still_bitmap.h"

using namespace lumora::overlay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bitmap = ParseStillBitmap({data, size});
    if (!bitmap) return 0;
    // Whatever the file said, the picture holds every row it claims.
    if (bitmap->pixels.size() !=
        BitmapStride(bitmap->width, bitmap->bit_count) * size_t(bitmap->height))
        std::abort();
    constexpr int kWidth = 37, kHeight = 21;
    std::vector<uint8_t> frame(FrameStride(kWidth) * kHeight, 0x55);
    const StillSource source{bitmap->pixels, bitmap->width, bitmap->height, bitmap->bit_count};
    for (auto [x, y] : {std::pair{0, 0}, {-3, 5}, {30, -2}, {36, 20}})
        CompositeStill(source, x, y, {frame, kWidth, kHeight});
    return 0;
}
