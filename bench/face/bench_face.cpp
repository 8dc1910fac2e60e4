// The face detector per half-size picture, and what the face path costs the
// streaming thread per frame (sampling every fifth frame, then the effect).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "EffectTypes.h"
#include "face/face_api.h"
#include "face/face_path.h"
#include "face/detector_module.h"
#include "face_fixture.h"

namespace {

using namespace lumora::face;

// The photograph (320 x 240, bottom-up) scaled to width x height.
std::vector<uint8_t> photo_frame(int width, int height) {
    const auto photo = face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp"));
    std::vector<uint8_t> frame(stride(width) * height);
    if (photo.width == 0 ||
        !lumora::effects::Resample(photo.pixels, photo.width, photo.height, frame, width, height)) {
        return {};
    }
    return frame;
}

// The detector on the half-size picture of a frame of 2 w x 2 h.
void BM_Detector(benchmark::State& state) {
    const int hw = static_cast<int>(state.range(0)), hh = static_cast<int>(state.range(1));
    const bool grey = state.range(2) != 0;
    std::vector<uint8_t> frame = photo_frame(2 * hw, 2 * hh);
    if (frame.empty()) return state.SkipWithError("fixture missing");
    if (grey) std::fill(frame.begin(), frame.end(), 128);
    std::vector<uint8_t> half(half_picture_size(2 * hw, 2 * hh));
    FaceState fs;
    face_path({frame, 2 * hw, 2 * hh}, 0, zoom_steps(2 * hw, 2 * hh), {}, fs, half, kEffectsRaster);
    const FaceApi api = OpenDetectorModule(LUMORA_MODULE_DIR).api;
    if (!api.initialize || api.initialize(hw, hh, LUMORA_MODULE_DIR) != 1) {
        return state.SkipWithError("no cascade");
    }
    int faces = 0;
    for (auto _ : state) {
        faces = detect_face(api, half.data()) ? 1 : 0;
        benchmark::DoNotOptimize(faces);
    }
    api.uninitialize();
    state.counters["face"] = faces;
}
BENCHMARK(BM_Detector)
    ->ArgNames({"w", "h", "grey"})
    ->Args({160, 120, 0})
    ->Args({320, 240, 0})
    ->Args({160, 120, 1})
    ->Args({320, 240, 1})
    ->Unit(benchmark::kMillisecond);

// The face path on the streaming thread at width x height, with a face in
// view; the tracker is measured while it holds its zoom (a crop every frame).
void BM_FacePath(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int type = static_cast<int>(state.range(2));
    const std::vector<uint8_t> source = photo_frame(w, h);
    if (source.empty()) return state.SkipWithError("fixture missing");
    std::vector<uint8_t> frame = source;
    std::vector<uint8_t> half(half_picture_size(w, h));
    const ZoomSteps steps = zoom_steps(w, h);
    const Rect face{w * 108 / 320, h * 38 / 240, w * 64 / 320, h * 64 / 240};
    FaceState fs;
    fs.zoom_step = kTrackerSteps;
    fs.anchor = face;
    int signals = 0;
    for (auto _ : state) {
        // The copy from the input sample, which the face path always follows.
        std::memcpy(frame.data(), source.data(), frame.size());
        signals += face_path({frame, w, h}, type, steps, {1, face}, fs, half, kEffectsRaster);
        benchmark::ClobberMemory();
    }
    state.counters["sampled"] = benchmark::Counter(signals, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FacePath)
    ->ArgNames({"w", "h", "type"})
    ->Args({640, 480, lumora::effect::kMosaic})
    ->Args({640, 480, lumora::effect::kDrawRect})
    ->Args({640, 480, lumora::effect::kFaceTracker})
    ->Args({640, 480, 30})  // face path with no face effect: sampling only
    ->Unit(benchmark::kMicrosecond);

// The frame copy alone, the baseline for the figures above.
void BM_FrameCopy(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<uint8_t> source(stride(w) * h, 77);
    std::vector<uint8_t> frame(source.size());
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCopy)->ArgNames({"w", "h"})->Args({640, 480})->Unit(benchmark::kMicrosecond);

// Sampling alone: every frame is a sampling frame.
void BM_Sampling(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> frame = photo_frame(w, h);
    if (frame.empty()) return state.SkipWithError("fixture missing");
    std::vector<uint8_t> half(half_picture_size(w, h));
    FaceState fs;
    for (auto _ : state) {
        fs.detection_counter = 0;
        benchmark::DoNotOptimize(
            face_path({frame, w, h}, 30, zoom_steps(w, h), {}, fs, half, kEffectsRaster));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Sampling)->ArgNames({"w", "h"})->Args({640, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
