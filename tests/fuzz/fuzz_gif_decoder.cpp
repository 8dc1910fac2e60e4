// libFuzzer target: CGifDecoder in both modes, rendering through the loop,
// and the thumbnail resize of the first frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "overlay/gif_decoder.h"
#include "overlay/gif_thumbnail.h"

using lumora::overlay::CGifDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool all_frames : {true, false}) {
        CGifDecoder decoder;
        if (!decoder.OpenMemory({data, size}, all_frames)) continue;
        // The width is widened to size_t first, so the product is not worked out in int.
        const size_t pixels = size_t(decoder.screen_width()) * decoder.screen_height();
        std::vector<uint8_t> picture(pixels * 3), mask(pixels);
        // Goes through the frames twice and one picture further: 3 frames give 7 renders. From 20
        // frames on (20 * 2 + 1 = 41) the cap of 40 holds, which bounds the time one input takes.
        const size_t renders = std::min<size_t>(decoder.frame_count() * 2 + 1, 40);
        for (size_t i = 0; i < renders; ++i) {
            if (!decoder.Render(picture, mask)) break;
            // Only the first picture of the single-frame mode is resized.
            if (i == 0 && !all_frames) {
                std::vector<uint8_t> thumbnail(7 * 5 * 3);
                lumora::overlay::ResizeCornerAligned(picture, decoder.screen_width(),
                                                     decoder.screen_height(), thumbnail, 7, 5);
            }
        }
        decoder.Reset();
    }
    return 0;
}
