// Flash frames, single thread:
//  - advancing and drawing each sample movie (flash1..4.swf) per picture at
//    320x240 and 640x480 (goal: at most 2 ms a picture at 320x240);
//  - the per-frame composite of a Flash picture over the video, against a
//    memcpy of the same frame (the ratio is the composite's cost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/movie.h"
#include "flash/player.h"
#include "flash/rasterizer.h"
#include "overlay/compositor.h"

using namespace lumora::flash;

namespace {

void BM_DrawSample(benchmark::State& state) {
    const std::string path = std::string(LUMORA_FLASH_SAMPLES) + "/flash" +
                             std::to_string(state.range(0)) + ".swf";
    auto movie = LoadMovieFile(path);
    if (!movie) {
        state.SkipWithError("sample movie missing");
        return;
    }
    const int w = static_cast<int>(state.range(1)), h = w * 3 / 4;
    Player player(movie);
    Rasterizer rasterizer;
    std::vector<uint8_t> picture(PictureStride(w) * size_t(h));
    for (auto _ : state) {
        player.Advance();
        rasterizer.Draw(player, {0, 0, 0, 255}, {picture, w, h});
        benchmark::DoNotOptimize(picture.data());
    }
}
BENCHMARK(BM_DrawSample)
    ->ArgsProduct({{1, 2, 3, 4}, {320, 640}})
    ->ArgNames({"movie", "width"})
    ->Unit(benchmark::kMicrosecond);

// A picture like the samples': a band of colour round a black middle.
std::vector<uint8_t> BorderPicture(int w, int h) {
    std::vector<uint8_t> p(PictureStride(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < 16 || y < 16 || x >= w - 16 || y >= h - 16)
                std::memset(p.data() + size_t(y) * PictureStride(w) + size_t(x) * 3, 0x80, 3);
    return p;
}

void BM_CompositeFlash(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    const auto flash = BorderPicture(w, h);
    std::vector<uint8_t> frame(flash.size(), 0x40);
    for (auto _ : state) {
        lumora::overlay::CompositeFlashOverlay(flash, {frame, w, h});
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_CompositeFlash)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    const std::vector<uint8_t> src(PictureStride(w) * size_t(h), 0x80);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_MemcpyFrame)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
