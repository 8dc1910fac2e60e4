// libFuzzer target: the whole Flash player on one file: parsing, a few
// advances of the timelines, and drawing at two picture sizes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "flash/movie.h"
#include "flash/player.h"
#include "flash/rasterizer.h"

using namespace lumora::flash;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto movie = ParseMovie({data, size});
    if (!movie) return 0;
    auto shared = std::make_shared<const Movie>(std::move(*movie));
    Player player(shared);
    Rasterizer rasterizer;
    std::vector<uint8_t> small(PictureStride(33) * 17), large(PictureStride(96) * 72);
    rasterizer.Draw(player, {0, 0, 0, 255}, {small, 33, 17});
    for (int i = 0; i < 6; ++i) player.Advance();
    rasterizer.Draw(player, {0, 0, 0, 255}, {large, 96, 72});
    return 0;
}
