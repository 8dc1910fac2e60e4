// What the outside filters cost per frame, on the thread that pays:
// - motion detector, streaming thread, once per check: the luma grid of one
//   camera frame per format, and the background model's comparison;
// - snapshot filter, its writer thread, once per picture: BMP and JPEG;
// - virtual camera: the copy into the mailbox (streaming thread) and the
//   YUYV conversion (its writer thread) per kernel, against a memcpy of the
//   frame, per frame.
//
//   bench_outside_filters --benchmark_filter=1280x720
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "luma_grid.h"
#include "motion_model.h"
#include "picture_writer.h"
#include "scene.h"
#include "virtual_camera.h"
#include "yuyv.h"

namespace {

using lumora::motion::PixelLayout;

// Times the work of the motion detector, the snapshot filter and the virtual camera on synthetic
// noisy pictures, at four frame sizes. The inputs are rendered and encoded before each timed loop,
// so the loop holds the work under test and not its preparation. The benchmarks share no state:
// each builds its own frame, grid, model or sender. They are registered by a static initialiser,
// so the list is complete when the main function from BENCHMARK_MAIN starts running them.
struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};

std::string SizeName(Size s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// A fixed seed gives the same noise in each run, so timings can be compared. Callers pass
// different seeds where they need pictures that differ.
lumora::motion::test::Picture NoisyScene(Size s, int seed) {
    lumora::motion::test::Picture p = lumora::motion::test::Scene(s.w, s.h);
    std::mt19937 rng(seed);
    lumora::motion::test::AddNoise(&p, 4.0, &rng);
    return p;
}

void LumaGrid(benchmark::State& state, PixelLayout layout, Size s) {
    const auto frame = lumora::motion::test::Encode(NoisyScene(s, 1), layout, true);
    lumora::motion::LumaGrid grid;
    // A layout the grid refuses is reported as skipped; the return comes ahead of the loop, so
    // nothing is timed for it.
    if (!grid.Configure({layout, s.w, s.h, true})) {
        state.SkipWithError("configure");
        return;
    }
    for (auto _ : state) {
        // Keeps the result alive, so that the call cannot be dropped as unused.
        benchmark::DoNotOptimize(grid.Sample(frame));
        benchmark::ClobberMemory();
    }
    // The rate counts encoded bytes, which differ by format for the same picture: 640x480 is
    // 614,400 bytes in YUY2 and 460,800 in NV12. Compare formats by time per frame, not by bytes
    // per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame.size()));
}

// Prepares eight grids up front and then cycles through them, so that the loop times the model
// alone, without encoding or sampling. One model lives through the whole loop and compares each
// picture with what it kept from earlier ones.
void MotionCheck(benchmark::State& state, Size s) {
    lumora::motion::LumaGrid grid;
    grid.Configure({PixelLayout::kYUY2, s.w, s.h, false});
    std::vector<std::vector<float>> pictures;
    for (int i = 0; i < 8; ++i) {
        auto p = NoisyScene(s, i);
        // The box moves 30 pixels to the right per picture, so consecutive pictures differ by more
        // than noise. The last one starts at 20 + 30 * 7 = 230 and is 32 wide at 320x240, so it
        // still fits the smallest frame.
        lumora::motion::test::DrawBox(&p, 20 + 30 * i, s.h / 3, s.w / 10, s.h / 10, 250, 250, 250);
        grid.Sample(lumora::motion::test::Encode(p, PixelLayout::kYUY2));
        // The cells are copied out because the same grid object samples the next picture.
        pictures.emplace_back(grid.cells().begin(), grid.cells().end());
    }
    const auto watched = lumora::motion::WatchedCells(grid.geometry(), {}, false);
    lumora::motion::MotionModel model;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            model.Check(pictures[i++ % pictures.size()], grid.geometry(), watched, 1, 0.1));
    }
    // The model works on cells, not pixels, so the label shows the grid that the time belongs to.
    state.SetLabel(std::to_string(grid.geometry().columns) + "x" +
                   std::to_string(grid.geometry().rows) + " cells");
}

// The seed is fixed, so the BMP, JPEG, YUYV, memcpy and submit benchmarks of one size all work on
// the same picture.
lumora::snap::Frame SnapFrame(Size s) {
    const auto p = NoisyScene(s, 3);
    return lumora::snap::Frame{s.w, s.h, true,
                               lumora::motion::test::Encode(p, PixelLayout::kRGB24, true)};
}

void EncodeBmp(benchmark::State& state, Size s) {
    const lumora::snap::Frame f = SnapFrame(s);
    for (auto _ : state) benchmark::DoNotOptimize(lumora::snap::EncodeBmp(f));
}

void EncodeJpeg(benchmark::State& state, Size s) {
    const lumora::snap::Frame f = SnapFrame(s);
    // Quality 80 is repeated in the registered name jpeg_q80; change both together.
    for (auto _ : state) benchmark::DoNotOptimize(lumora::snap::EncodeJpeg(f, 80));
}

void BgrToYuyv(benchmark::State& state, Size s, lumora::videosend::YuyvKernel kernel) {
    // Asked when the benchmark runs and not at registration, so a kernel this CPU lacks shows up
    // as skipped instead of missing from the list.
    if (!lumora::videosend::YuyvKernelAvailable(kernel)) {
        state.SkipWithError("kernel not available");
        return;
    }
    const lumora::snap::Frame f = SnapFrame(s);
    // Allocated once, outside the loop, so that the allocation is not timed.
    std::vector<uint8_t> out(lumora::videosend::YuyvFrameBytes(s.w, s.h));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lumora::videosend::BgrToYuyv(f.bytes, s.w, s.h, true, out, kernel));
        benchmark::ClobberMemory();
    }
    // Counts the BGR input and not the smaller YUYV output, as FrameMemcpy does, so the two rates
    // can be divided directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.bytes.size()));
}

// The yardstick of the conversion: one copy of the BGR frame.
void FrameMemcpy(benchmark::State& state, Size s) {
    const lumora::snap::Frame f = SnapFrame(s);
    std::vector<uint8_t> out(f.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.bytes.data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.bytes.size()));
}

// A device layer that takes every write at once.
class NullIo final : public lumora::videosend::DeviceIo {
  public:
    std::vector<std::string> VideoNodes() override { return {}; }
    lumora::videosend::NodeKind Kind(const std::string&) override {
        return lumora::videosend::NodeKind::kRegular;
    }
    // A made-up descriptor that stands for success. No file is behind it, so it must not reach a
    // real system call; the other methods ignore it.
    int Open(const std::string&, int) override { return 3; }
    void Close(int) override {}
    int Ioctl(int, unsigned long, void*) override { return 0; }
    // Reports the full size as written, so the sender sees no short write.
    ssize_t Write(int, const void*, size_t size) override { return static_cast<ssize_t>(size); }
    int WaitWritable(int, int) override { return 1; }
};

// What the streaming thread pays per frame: putting it into the mailbox.
void SenderSubmit(benchmark::State& state, Size s) {
    const lumora::snap::Frame f = SnapFrame(s);
    lumora::videosend::SenderOptions options;
    // The name is free to choose, since NullIo ignores it.
    options.device = "null";
    lumora::videosend::VirtualCameraSender sender(std::make_unique<NullIo>(), options);
    const auto kept = std::make_shared<const std::vector<uint8_t>>(f.bytes);
    // keep shares ownership of the vector that data points into, so the bytes live as long as any
    // copy of the view.
    const lumora::videosend::FrameView view{
        .keep = kept, .data = kept->data(), .size = kept->size(), .width = s.w, .height = s.h};
    for (auto _ : state) sender.Submit(view);
    // Lets the writer thread catch up, for at most 10 seconds, before the counters are read. The
    // timing ended with the loop, so this wait is not part of it.
    sender.WaitUntilIdle(std::chrono::seconds(10));
    const auto stats = sender.Stats();
    state.counters["written"] = static_cast<double>(stats.written);
    state.counters["replaced"] = static_cast<double>(stats.replaced);
}

// The value is of no use in itself; initialising it runs the registrations. Each size gets 14
// benchmarks (five layouts, four kernels and five single ones), 56 in all.
const bool kRegistered = [] {
    const std::pair<const char*, PixelLayout> layouts[] = {
        {"YUY2", PixelLayout::kYUY2},   {"NV12", PixelLayout::kNV12},
        {"RGB24", PixelLayout::kRGB24}, {"RGB32", PixelLayout::kRGB32},
        {"MJPG", PixelLayout::kMJPG},
    };
    for (Size s : kSizes) {
        const std::string size = SizeName(s);
        for (const auto& [name, layout] : layouts)
            benchmark::RegisterBenchmark(
                ("motion/luma_grid/" + std::string(name) + "/" + size).c_str(), LumaGrid, layout,
                s);
        benchmark::RegisterBenchmark(("motion/model_check/" + size).c_str(), MotionCheck, s);
        benchmark::RegisterBenchmark(("snap/bmp/" + size).c_str(), EncodeBmp, s);
        benchmark::RegisterBenchmark(("snap/jpeg_q80/" + size).c_str(), EncodeJpeg, s);
        benchmark::RegisterBenchmark(("videosend/memcpy/" + size).c_str(), FrameMemcpy, s);
        const std::pair<const char*, lumora::videosend::YuyvKernel> kernels[] = {
            {"scalar", lumora::videosend::YuyvKernel::kScalar},
            {"sse2", lumora::videosend::YuyvKernel::kSse2},
            {"ssse3", lumora::videosend::YuyvKernel::kSsse3},
            {"avx2", lumora::videosend::YuyvKernel::kAvx2},
        };
        for (const auto& [name, kernel] : kernels)
            benchmark::RegisterBenchmark(
                ("videosend/bgr_to_yuyv/" + std::string(name) + "/" + size).c_str(), BgrToYuyv, s,
                kernel);
        benchmark::RegisterBenchmark(("videosend/submit/" + size).c_str(), SenderSubmit, s);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
