// The AVI Decompressor's conversion of one camera frame to bottom-up RGB24,
// per input format and size, next to memcpy of the RGB24 frame it writes
// (the least any conversion costs). Inputs are test-camera pictures, so the
// JPEG frames have realistic content. And the test camera's rendering of
// consecutive frames per format.
//
//   bench_platform --benchmark_filter=640x480
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/test_pattern.h"
#include "platform/filters/frame_convert.h"

namespace {

using namespace lumora::video;

// Builds one input frame of `format` from the test picture.
std::vector<uint8_t> MakeFrame(InputFormat format, int w, int h) {
    std::vector<uint8_t> bgr(Rgb24FrameSize(w, h));
    // The frame number and time are the same as in the Render call below, so all formats are made
    // from the same moment of the test pattern.
    RenderPatternBgr(42, 42 * 333333, w, h, bgr);
    const size_t stride = Rgb24Stride(w);
    // Addresses a pixel by its row from the top, although bgr is stored bottom-up: with h = 480, y
    // = 0 reads stored row 479.
    auto top = [&](int x, int y) { return &bgr[static_cast<size_t>(h - 1 - y) * stride + x * 3]; };
    TestPatternGenerator gen;
    std::vector<uint8_t> out;
    switch (format) {
        case InputFormat::kYUY2:
        case InputFormat::kMJPG: {
            gen.Configure(
                format == InputFormat::kYUY2 ? PatternFormat::kYUY2 : PatternFormat::kMJPG, w, h);
            // Render needs room for the largest possible frame and returns the bytes it used; the
            // second resize then cuts the buffer to that length, which matters for JPEG.
            out.resize(gen.max_frame_size());
            out.resize(gen.Render(42, 42 * 333333, out));
            return out;
        }
        case InputFormat::kI420:
        case InputFormat::kNV12: {
            // Luma and chroma sampled straight from the picture (BT.601).
            out.resize(*InputFrameSize(format, w, h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = top(x, y);
                    // The weights map full-range RGB to video-range luma. White gives (220 * 255 +
                    // 128) >> 8 = 219, plus 16 is 235; black gives 16.
                    out[y * w + x] =
                        uint8_t(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
                }
            uint8_t* chroma = out.data() + static_cast<size_t>(w) * h;
            // Each chroma plane holds a quarter of the pixel count, 76800 samples at 640x480.
            const size_t quarter = static_cast<size_t>(w / 2) * (h / 2);
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    // Chroma comes from the top left pixel of each 2x2 block, without averaging
                    // the four.
                    const uint8_t* p = top(2 * x, 2 * y);
                    // The three weights sum to zero, so any grey gives 128. Pure blue gives 112 +
                    // 128 = 240.
                    const auto u =
                        uint8_t(((-38 * p[2] - 74 * p[1] + 112 * p[0] + 128) >> 8) + 128);
                    const auto v = uint8_t(((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) >> 8) + 128);
                    const size_t i = static_cast<size_t>(y) * (w / 2) + x;
                    // I420 stores the whole U plane and then the whole V plane; NV12 stores U and
                    // V in alternating bytes.
                    if (format == InputFormat::kI420) {
                        chroma[i] = u;
                        chroma[quarter + i] = v;
                    } else {
                        chroma[2 * i] = u;
                        chroma[2 * i + 1] = v;
                    }
                }
            return out;
        }
        case InputFormat::kRGB32:
        case InputFormat::kRGB32TopDown:
            // Widens each pixel from three bytes to four with 0 in the last. Here y counts stored
            // rows, not rows from the top as in the lambda above.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &bgr[static_cast<size_t>(y) * stride + x * 3];
                    out.insert(out.end(), {p[0], p[1], p[2], 0});
                }
            return out;
        case InputFormat::kRGB24TopDown:
        case InputFormat::kRGB24:
            return bgr;
    }
    // Reached just for a value outside the enumeration; the empty frame then goes back to the
    // caller.
    return out;
}

void BM_Convert(benchmark::State& state, InputFormat format, int w, int h) {
    const std::vector<uint8_t> in = MakeFrame(format, w, h);
    std::vector<uint8_t> out(Rgb24FrameSize(w, h));
    FrameConverter conv;
    // One conversion outside the timed loop shows that the input is accepted and takes first-use
    // costs out of the measurement. The loop itself does not check results.
    if (!conv.Configure(format, w, h) || conv.Convert(in, out) != ConvertResult::kOk) {
        state.SkipWithError("conversion failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(conv.Convert(in, out));
        benchmark::ClobberMemory();
    }
    // Counts the RGB24 bytes written, not the input bytes, so the rates of all formats compare
    // directly with memcpy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(out.size()));
}

void BM_Memcpy(benchmark::State& state, int w, int h) {
    const std::vector<uint8_t> in(Rgb24FrameSize(w, h), 7);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(out.size()));
}

// The test camera's work per frame: consecutive frames of one format.
void BM_TestCamera(benchmark::State& state, PatternFormat format, int w, int h) {
    TestPatternGenerator gen;
    if (!gen.Configure(format, w, h)) {
        state.SkipWithError("configure failed");
        return;
    }
    // Sized once for the largest frame, so that the loop allocates nothing here even when the
    // length of JPEG frames varies.
    std::vector<uint8_t> out(gen.max_frame_size());
    uint64_t frame = 0;
    for (auto _ : state) {
        // The frame number and time advance together, so the generator is asked for a new picture
        // in each iteration instead of repeating one.
        benchmark::DoNotOptimize(gen.Render(frame, static_cast<int64_t>(frame) * 333333, out));
        ++frame;
        benchmark::ClobberMemory();
    }
}

// The initializer runs before main, which is what gets these benchmarks registered in time for
// BENCHMARK_MAIN; the value itself carries nothing. Each size gets one memcpy, three camera and
// six conversion runs, 20 in all.
const int kRegistered = [] {
    for (const auto& [w, h] : {std::pair{640, 480}, {1280, 720}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), BM_Memcpy, w, h);
        for (const auto& [name, f] : {std::pair{"YUY2", PatternFormat::kYUY2},
                                      {"RGB24", PatternFormat::kRGB24},
                                      {"MJPG", PatternFormat::kMJPG}})
            benchmark::RegisterBenchmark(("test_camera/" + std::string(name) + "/" + size).c_str(),
                                         BM_TestCamera, f, w, h);
        for (InputFormat f :
             {InputFormat::kYUY2, InputFormat::kMJPG, InputFormat::kI420, InputFormat::kNV12,
              InputFormat::kRGB32, InputFormat::kRGB24TopDown}) {
            std::string name = InputFormatName(f);
            // Spaces become underscores so that a name can be typed in a filter argument without
            // quoting.
            for (char& c : name)
                if (c == ' ') c = '_';
            benchmark::RegisterBenchmark((name + "/" + size).c_str(), BM_Convert, f, w, h);
        }
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
