// Overlay benchmarks:
//  - loading a 320x240, 50-frame GIF in all-frames mode, CGifDecoder against
//    giflib's DGifSlurp of the same file;
//  - per-frame compositing at 640x480 against a memcpy of the frame.
// Ratios of the same run are printed after the table.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "overlay/compositor.h"
#include "overlay/gif_decoder.h"
#include "overlay/overlay_state.h"
#include "overlay/still_bitmap.h"

namespace ov = lumora::overlay;

namespace {

constexpr int kW = 640, kH = 480;

std::string g_gif320;  // 320x240, 50 frames
std::string g_gif640;  // 640x480, frames change every step

// The source text goes in unquoted because it carries several ffmpeg arguments, while the path is
// single-quoted and so must not contain a single quote. The result is true when the command exits
// with 0; a missing ffmpeg, a failed encode or the 120 second timeout all give false. Input comes
// from /dev/null so that ffmpeg cannot wait for the terminal.
bool MakeGif(const std::string& path, const char* source) {
    const std::string cmd = std::string("timeout 120 ffmpeg -hide_banner -loglevel error -y ") +
                            source + " -f gif '" + path + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

void BM_LoadGif_Ours(benchmark::State& state) {
    for (auto _ : state) {
        // The decoder is built inside the loop, so every iteration pays for opening and decoding
        // the file again, as the giflib run does.
        ov::CGifDecoder d;
        if (!d.Open(g_gif320, true)) state.SkipWithError("cannot load");
        benchmark::DoNotOptimize(d.frame_count());
        d.Reset();
    }
}
BENCHMARK(BM_LoadGif_Ours)->Unit(benchmark::kMillisecond);

void BM_LoadGif_GiflibSlurp(benchmark::State& state) {
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(g_gif320.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib cannot load");
        benchmark::DoNotOptimize(gif->ImageCount);
        DGifCloseFile(gif, &error);
    }
}
BENCHMARK(BM_LoadGif_GiflibSlurp)->Unit(benchmark::kMillisecond);

struct Frames {
    // The second vector takes its size from the first, which works because frame is declared
    // before copy and members are initialized in declaration order.
    Frames() : frame(ov::FrameStride(kW) * kH), copy(frame.size()) {
        // The cast keeps the low eight bits, so byte 9 becomes 279 - 256 = 23.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31);
    }
    ov::FrameView view() { return {frame, kW, kH}; }
    std::vector<uint8_t> frame, copy;
};

// The baseline for the compositing ratios: main looks its time up under this function's name.
void BM_Memcpy(benchmark::State& state) {
    Frames f;
    for (auto _ : state) {
        std::memcpy(f.copy.data(), f.frame.data(), f.frame.size());
        // Makes the compiler treat the written memory as observed, so that the copy cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.frame.size());
}
BENCHMARK(BM_Memcpy);

// Arg 0: bits per pixel. Arg 1 (32 bits): 0 = alpha of every value, 1 = a
// decorative frame (opaque 48-pixel border, transparent inside).
void BM_CompositeStill(benchmark::State& state) {
    const int bits = int(state.range(0));
    Frames f;
    const size_t stride = ov::BitmapStride(kW, bits);
    std::vector<uint8_t> bitmap(stride * kH);
    // i * 13 alone repeats every 256 bytes; the i / 977 term shifts the pattern slowly. Byte 977
    // gets 158 instead of 157.
    for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<uint8_t>(i * 13 + i / 977);
    if (bits == 32 && state.range(1) == 1) {
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                // At 640x480 rows 0 to 47 and 432 to 479 and columns 0 to 47 and 592 to 639 are
                // border. The 544x384 inside is 68 percent of the picture.
                const bool border = r < 48 || r >= kH - 48 || c < 48 || c >= kW - 48;
                // Alpha is the fourth byte of a pixel and runs the unusual way here: 0 is opaque
                // and 255 transparent.
                bitmap[r * stride + c * 4 + 3] = border ? 0 : 255;
            }
    }
    for (auto _ : state) {
        ov::CompositeStill({bitmap, kW, kH, bits}, 0, 0, f.view());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CompositeStill)->Args({24, 0})->Args({32, 0})->Args({32, 1});

void BM_CompositeGif(benchmark::State& state) {
    Frames f;
    std::vector<uint8_t> picture(size_t(kW) * kH * 3, 200), mask(size_t(kW) * kH);
    // Runs of seven pixels alternate between 0 and 1. A row of 640 is not a multiple of 14, so the
    // runs shift from row to row instead of forming columns.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 7) % 2;  // half transparent
    for (auto _ : state) {
        ov::CompositeGif({picture, mask, kW, kH}, 0, 0, f.view());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CompositeGif);

void BM_CompositeFlash(benchmark::State& state) {
    Frames f;
    std::vector<uint8_t> flash(f.frame.size(), 0);
    // Steps by whole pixels and sets just the first byte: pixels 0 to 10 stay black, 11 to 21 get
    // 90, and so on.
    for (size_t i = 0; i < flash.size(); i += 3)
        if ((i / 3 / 11) % 2) flash[i] = 90;  // half black
    for (auto _ : state) {
        ov::CompositeFlashOverlay(flash, f.view());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CompositeFlash);

// Mode 51 when the delay has passed on every video frame: render the next
// GIF frame, then composite it.
void BM_StepGifWithFrameChange(benchmark::State& state) {
    Frames f;
    ov::OverlayState overlay;
    if (overlay.SetGifFrame(g_gif640, 0, 0, 0) != S_OK) state.SkipWithError("cannot load");
    uint32_t now = 0;
    for (auto _ : state) {
        now += 100000;
        overlay.StepGif(f.view(), now);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StepGifWithFrameChange);

// Keeps the real time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Errored runs and aggregates are left out, and a repeated name keeps its last time. The
    // adjusted time is in the run's own unit, so milliseconds are scaled to nanoseconds: 2.5 ms is
    // stored as 2500000. Other units are taken as nanoseconds, so a benchmark registered here in
    // microseconds or seconds would need its own factor.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                ns[r.benchmark_name()] =
                    r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/bench-overlay-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    g_gif320 = std::string(dir) + "/testsrc-320x240-50.gif";
    g_gif640 = std::string(dir) + "/testsrc-640x480.gif";
    // Both files must exist before the benchmarks run, since those read the two global paths. Two
    // seconds at 25 frames per second make the 50 frames; the second file has 10.
    if (!MakeGif(g_gif320, "-t 2 -f lavfi -i testsrc=size=320x240:rate=25") ||
        !MakeGif(g_gif640, "-t 1 -f lavfi -i testsrc=size=640x480:rate=10")) {
        std::fprintf(stderr, "bench_overlay needs ffmpeg to make its GIFs\n");
        std::filesystem::remove_all(dir);
        // Without the GIFs nothing is measured, yet the exit code stays 0, so a machine without
        // ffmpeg does not count as a failure.
        return 0;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::filesystem::remove_all(dir);

    auto& ns = reporter.ns;
    auto ratio = [&](const std::string& a, const std::string& b) {
        // A command-line filter or an error can leave either time out. Checking first matters
        // because indexing the map would insert a zero and divide by it.
        if (ns.count(a) && ns.count(b))
            std::printf("%-36s %6.2f x %s\n", a.c_str(), ns[a] / ns[b], b.c_str());
    };
    std::printf("\nratios (real time, this run):\n");
    ratio("BM_LoadGif_Ours", "BM_LoadGif_GiflibSlurp");
    // These strings must match the registered names with their arguments appended; a mismatch
    // silently drops the line from the output.
    for (const char* c :
         {"BM_CompositeStill/24/0", "BM_CompositeStill/32/0", "BM_CompositeStill/32/1",
          "BM_CompositeGif", "BM_CompositeFlash", "BM_StepGifWithFrameChange"})
        ratio(c, "BM_Memcpy");
    benchmark::Shutdown();
    return 0;
}
