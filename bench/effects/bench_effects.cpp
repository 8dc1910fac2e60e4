// Each picture effect per frame, optimised and plain, beside a memcpy of the same
// frame. "x_memcpy" is the frame time over the memcpy time measured at start,
// "ns_px" the frame time per pixel (the library prints both with a seconds
// suffix, as it does for every rate). The rotations run one whole turn, 360
// frames, so that runs of either version time the same angles.
//
//   bench_effects --benchmark_filter=1280x720
//
// LUMORA_EFFECTS_BASELINE=1 times the paths taken without AVX2.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "effects/dispatch.h"
#include "effects/raster.h"
#include "effects/simd.h"
#include "reference.h"

namespace {

using namespace lumora::effects;

// Times picture effects on noise frames in two versions, the one behind ApplyPictureEffect and the
// plain one from the reference code, together with crop-and-scale and a bare memcpy. For each
// size, main first measures the memcpy time and passes it to each benchmark it registers for that
// size; AddRatio then turns it into the counters. Effect state such as mirror, bounce, random
// numbers and angle is local to a benchmark function, so it carries over from frame to frame but
// not from one benchmark to the next. The library starts running them once the registration is
// done.
struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};

// The seed is fixed, so both versions of an effect get the same bytes in each run. The cast keeps
// the low 8 bits of each 32-bit random number.
std::vector<uint8_t> NoisePicture(int w, int h) {
    std::vector<uint8_t> p(PictureBytes(w, h));
    std::mt19937 gen(42);
    for (auto& b : p) b = static_cast<uint8_t>(gen());
    return p;
}

// Seconds per memcpy of one frame, the best of several rounds.
double MemcpySeconds(int w, int h) {
    std::vector<uint8_t> a = NoisePicture(w, h), b(a.size());
    // Larger than any real time, so the first round always replaces it.
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i) {
            std::memcpy(b.data(), a.data(), a.size());
            // Together with ClobberMemory this makes the compiler assume that b is read, so that
            // it cannot drop copies whose result is unused.
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
        const auto t1 = std::chrono::steady_clock::now();
        // The minimum is taken because interruptions can only make a round slower. Each round is
        // divided by its 50 copies.
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / 50);
    }
    return best;
}

// The library multiplies the value by the iterations and divides by the time; kInvert turns that
// over into time per iteration divided by the value. With a memcpy of 0.1 ms, 100 frames in 0.25 s
// give 100 * 0.0001 / 0.25 = 0.04, inverted 25: a frame costs 25 copies.
void AddRatio(benchmark::State& state, double memcpySeconds, Size s) {
    const auto kPerFrame =
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["x_memcpy"] = benchmark::Counter(memcpySeconds, kPerFrame);
    // The value is the time a frame would take at one nanosecond per pixel. For 320x240 that is
    // 76.8 microseconds, so a frame of 153.6 microseconds shows as 2.
    state.counters["ns_px"] = benchmark::Counter(1e-9 * s.w * s.h, kPerFrame);
}

// Ties one effect's name in the benchmark list to the type number for ApplyPictureEffect and to
// its plain version.
struct Effect {
    const char* name;
    int type;
    // One signature for all effects, so that Reference can call any of them; each entry uses the
    // state it needs and ignores the rest. The state belongs to the caller, and the last argument
    // counts the frames of a rotation.
    std::function<void(uint8_t*, int, int, ref::Mirror&, ref::Bounce&, Random&, int&)> reference;
};

// The benchmarks keep pointers to these entries, so the table must live as long as the program.
// Punch, Pinch, Twirl and Cylinder share RadialWarp and differ in its last argument: 0, 1, 2 and
// 3.
const Effect kEffects[] = {
    {"Emboss", kEmboss,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::Emboss(p, w, h); }},
    {"Spread", kSpread,
     [](uint8_t* p, int w, int h, auto&, auto&, Random& r, int&) { ref::Spread(p, w, h, r); }},
    {"Invert", kInvert,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::Invert(p, w, h); }},
    {"MagicMirror", kMagicMirror,
     [](uint8_t* p, int w, int h, ref::Mirror& m, auto&, auto&, int&) {
         ref::MagicMirror(p, w, h, m);
     }},
    {"Gray", kGray,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::Gray(p, w, h); }},
    {"Ellipse", kEllipse,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::Ellipse(p, w, h); }},
    {"Wall", kWall,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::Wall(p, w, h); }},
    {"Impact", kImpact,
     [](uint8_t* p, int w, int h, auto&, ref::Bounce& b, auto&, int&) { ref::Impact(p, w, h, b); }},
    {"Punch", kPunch,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::RadialWarp(p, w, h, 0); }},
    {"Twirl", kTwirl,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::RadialWarp(p, w, h, 2); }},
    {"Noise", kNoise,
     [](uint8_t* p, int w, int h, auto&, auto&, Random& r, int&) { ref::Noise(p, w, h, r); }},
    {"Jitter", kJitter,
     [](uint8_t* p, int w, int h, auto&, auto&, Random& r, int&) { ref::Jitter(p, w, h, r); }},
    {"Pinch", kPinch,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::RadialWarp(p, w, h, 1); }},
    {"Cylinder", kCylinder,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::RadialWarp(p, w, h, 3); }},
    {"Equalize", kEqualize,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int&) { ref::Equalize(p, w, h); }},
    {"RotateX", kRotateX,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int& a) {
         // One degree per frame, from 0 to 359 and then from 0 again, so 360 iterations cover each
         // angle once. The other two rotations count the same way about their own axis.
         ref::Rotate(p, w, h, a++ % 360, 0, 0);
     }},
    {"RotateY", kRotateY,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int& a) {
         ref::Rotate(p, w, h, 0, a++ % 360, 0);
     }},
    {"RotateZ", kRotateZ,
     [](uint8_t* p, int w, int h, auto&, auto&, auto&, int& a) {
         ref::Rotate(p, w, h, 0, 0, a++ % 360);
     }},
};

void Optimised(benchmark::State& state, const Effect* e, Size s, double memcpySeconds) {
    const std::vector<uint8_t> input = NoisePicture(s.w, s.h);
    std::vector<uint8_t> picture = input;
    Random random;
    EffectState effectState;
    MagicMirrorState mirror = MagicMirrorState::AtStart(s.w, s.h);
    EffectCache cache;
    EffectContext ctx{random, effectState, mirror, cache};
    // This call also stays out of the timing, so the loop shows the steady cost of a frame and not
    // that of the first one at a new size.
    ApplyPictureEffect(e->type, picture, s.w, s.h, ctx);  // builds per-size tables
    for (auto _ : state) {
        // Fresh input now and then, so that repeated effects (Invert, Emboss) do
        // not settle on a picture that is cheaper than a camera frame.
        if (state.iterations() % 16 == 0) std::memcpy(picture.data(), input.data(), input.size());
        ApplyPictureEffect(e->type, picture, s.w, s.h, ctx);
        benchmark::DoNotOptimize(picture.data());
    }
    AddRatio(state, memcpySeconds, s);
}

void Reference(benchmark::State& state, const Effect* e, Size s, double memcpySeconds) {
    const std::vector<uint8_t> input = NoisePicture(s.w, s.h);
    std::vector<uint8_t> picture = input;
    // The plain version starts from the same mirror state as Optimised, so both begin with the
    // same zoom and axis. The fields are copied by position, so their order must match
    // ref::Mirror.
    MagicMirrorState start = MagicMirrorState::AtStart(s.w, s.h);
    ref::Mirror mirror{start.zoomStep, start.growing, start.mirrorAxis, start.horizontalStep,
                       start.verticalStep};
    ref::Bounce bounce;
    Random random;
    int angle = 0;
    for (auto _ : state) {
        if (state.iterations() % 16 == 0) std::memcpy(picture.data(), input.data(), input.size());
        e->reference(picture.data(), s.w, s.h, mirror, bounce, random, angle);
        benchmark::DoNotOptimize(picture.data());
    }
    AddRatio(state, memcpySeconds, s);
}

// Runs the yardstick as a benchmark of its own. Its x_memcpy should be near 1; a value far from
// that means the machine's speed has changed since the start, and the other ratios of this size
// are off as well.
void Memcpy(benchmark::State& state, Size s, double memcpySeconds) {
    std::vector<uint8_t> a = NoisePicture(s.w, s.h), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    AddRatio(state, memcpySeconds, s);
}

void Zoom(benchmark::State& state, Size s, double memcpySeconds) {
    std::vector<uint8_t> picture = NoisePicture(s.w, s.h);
    // A zoom of 200 percent shows half the width and half the height: 1280x720 gives a 640x360
    // window, which the loop centres at (320, 180).
    const int w = s.w * 100 / 200, h = s.h * 100 / 200;
    for (auto _ : state) {
        CropAndScale(picture, s.w, s.h, (s.w - w) / 2, (s.h - h) / 2, w, h);
        benchmark::DoNotOptimize(picture.data());
    }
    AddRatio(state, memcpySeconds, s);
}

// Windows of the shapes Magic Mirror and the zoom use, scaled to the frame.
void CropShape(benchmark::State& state, Size s, int w, int h, double memcpySeconds) {
    std::vector<uint8_t> picture = NoisePicture(s.w, s.h);
    for (auto _ : state) {
        CropAndScale(picture, s.w, s.h, (s.w - w) / 2, (s.h - h) / 2, w, h);
        benchmark::DoNotOptimize(picture.data());
    }
    AddRatio(state, memcpySeconds, s);
}

}  // namespace

int main(int argc, char** argv) {
#if LUMORA_AVX2
    // Only the presence of the variable counts, so a value of 0 switches AVX2 off too. This has to
    // happen before the first benchmark runs.
    if (std::getenv("LUMORA_EFFECTS_BASELINE")) lumora::effects::simd::Avx2Allowed() = false;
#endif
    for (const Size s : kSizes) {
        // Measured per size, because the cost of a copy does not grow evenly once a frame outgrows
        // the caches. It comes before the arguments are read, so sizes that a filter leaves out
        // are measured as well.
        const double m = MemcpySeconds(s.w, s.h);
        const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), Memcpy, s, m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Zoom200/" + size).c_str(), Zoom, s, m)
            ->Unit(benchmark::kMillisecond);
        // Seven eighths of the width at full height: 1280x720 gives a 1120x720 window, 80 pixels
        // in from either side.
        benchmark::RegisterBenchmark(("CropWide/" + size).c_str(), CropShape, s, s.w * 7 / 8, s.h,
                                     m)
            ->Unit(benchmark::kMillisecond);
        // Full width at seven eighths of the height: 1280x720 gives a 1280x630 window, 45 rows in
        // from top and bottom.
        benchmark::RegisterBenchmark(("CropTall/" + size).c_str(), CropShape, s, s.w, s.h * 7 / 8,
                                     m)
            ->Unit(benchmark::kMillisecond);
        // Two benchmarks for each of the 18 effects, which with the four above makes 40 per size.
        // Taking e by reference matters: its address is passed on and must point into kEffects,
        // not at a loop copy.
        for (const Effect& e : kEffects) {
            const bool turn = e.type == kRotateX || e.type == kRotateY || e.type == kRotateZ;
            auto* optimised = benchmark::RegisterBenchmark(
                (std::string(e.name) + "/" + size).c_str(), Optimised, &e, s, m);
            auto* plain = benchmark::RegisterBenchmark(
                (std::string(e.name) + "_plain/" + size).c_str(), Reference, &e, s, m);
            for (auto* b : {optimised, plain}) {
                b->Unit(benchmark::kMillisecond);
                if (turn) b->Iterations(360);
            }
        }
    }
    // Initialize takes the flags it knows out of argv; whatever is left is reported by the next
    // call and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
