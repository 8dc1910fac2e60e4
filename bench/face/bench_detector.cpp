// newfaceapi1's process() per half-picture size, with how many faces it finds
// in the face scenes (face_scenes.h): on the first call, and after 24 calls on
// the same picture, as a still camera would show it (enough for every band of
// the whole-picture search at 640 x 480).
//
// Counters: recall_first / false_first, recall / false (after 24 calls), and
// worst_ms, the dearest single call seen on the photograph.
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "face_scenes.h"
#include "newfaceapi1.h"

namespace {

constexpr int kStillCalls = 24;

std::vector<cv::Rect> faces_found() {
    std::array<int, 4 * NEWFACEAPI1_MAX_FACES> records{};
    const int n = std::min(process(), NEWFACEAPI1_MAX_FACES);
    std::vector<cv::Rect> found;
    if (n <= 0) return found;
    get_face_pos(records.data());
    for (int i = 0; i < n; ++i)
        found.emplace_back(records[4 * i], records[4 * i + 1], records[4 * i + 2],
                           records[4 * i + 3]);
    return found;
}

// The picture in the detector's layout: rows padded to a multiple of 4.
std::vector<uint8_t> padded(const cv::Mat& picture) {
    const int row = face_fixture::row_bytes(picture.cols);
    std::vector<uint8_t> out(static_cast<std::size_t>(row) * picture.rows);
    for (int r = 0; r < picture.rows; ++r)
        std::copy_n(picture.ptr<uint8_t>(r), picture.cols * 3, out.begin() + r * row);
    return out;
}

void BM_Process(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<face_scenes::Scene> scenes = face_scenes::make_scenes(w, h);
    if (scenes.empty()) return state.SkipWithError("fixture missing");

    face_scenes::Score first, still;
    for (const face_scenes::Scene& scene : scenes) {
        std::vector<uint8_t> picture = padded(scene.picture);
        if (initialize(w, h, LUMORA_MODULE_DIR) != 1) return state.SkipWithError("no cascade");
        set_bmp_data(picture.data());
        first.add(scene.faces, faces_found());
        std::vector<cv::Rect> found;
        for (int i = 1; i < kStillCalls; ++i) found = faces_found();
        still.add(scene.faces, found);
        uninitialize();
    }

    std::vector<uint8_t> photo = padded(scenes.front().picture);
    initialize(w, h, LUMORA_MODULE_DIR);
    set_bmp_data(photo.data());
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(process());
        worst = std::max(worst, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    }
    uninitialize();
    state.counters["faces"] = first.faces;
    state.counters["recall_first"] = first.recall();
    state.counters["false_first"] = first.false_hits;
    state.counters["recall"] = still.recall();
    state.counters["false"] = still.false_hits;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_Process)
    ->ArgNames({"w", "h"})
    ->Args({160, 120})
    ->Args({320, 240})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
