// What the virtual camera's writer thread pays per frame for each output,
// against a memcpy of the BGR frame (counter `x_memcpy`):
// - pipewire/<format>: PipeWireCamera::Deliver into a buffer of the node,
//   read by GStreamer's pipewiresrc (YUY2 converted in the buffer; yuy2_copy
//   with the device's YUYV frame at hand; BGRx; RGB);
// - fifo: the v4l2loopback path, YUYV conversion and the write() of the
//   frame into a FIFO that a thread drains.
// The PipeWire ones need a daemon and GStreamer: pipewire_camera.sh runs
// this against a private one; without one they say so and skip.
//
//   bash bench/components/pipewire_camera.sh build/bin/bench_pipewire_camera
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "packed_rgb.h"
#include "pipewire_output.h"
#include "platform/threads.h"
#include "pw_consumer.h"
#include "yuyv.h"

namespace {

using namespace lumora::videosend;
using Clock = std::chrono::steady_clock;

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}};

std::vector<uint8_t> Picture(Size s) {
    std::vector<uint8_t> f(BgrStride(s.w) * s.h);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    return f;
}

// The yardstick: the mean time of one memcpy of the frame.
double MemcpySeconds(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out(frame.size());
    constexpr int kRuns = 200;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        std::memcpy(out.data(), frame.data(), out.size());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / kRuns;
}

std::string TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "lumora-bpw-XXXXXX").string();
    return mkdtemp(templ.data());
}

void PipeWireDeliver(benchmark::State& state, Size s, const char* format, bool reuse_yuyv) {
    const std::vector<uint8_t> bgr = Picture(s);
    std::vector<uint8_t> yuyv(YuyvFrameBytes(s.w, s.h));
    BgrToYuyv(bgr, s.w, s.h, true, yuyv);
    const std::span<const uint8_t> ready =
        reuse_yuyv ? std::span<const uint8_t>(yuyv) : std::span<const uint8_t>();
    size_t frame_bytes = yuyv.size();
    if (std::strcmp(format, "BGRx") == 0) frame_bytes = size_t(s.w) * 4 * s.h;
    if (std::strcmp(format, "RGB") == 0) frame_bytes = ((size_t(s.w) * 3 + 3) & ~size_t{3}) * s.h;

    PipeWireCamera camera(std::chrono::milliseconds(0));
    camera.Deliver(bgr, s.w, s.h, true, 333333, ready);  // makes the node
    if (!videosend_test::WaitForNode(kPipeWireCameraName, std::chrono::seconds(10))) {
        state.SkipWithError("no PipeWire daemon (run pipewire_camera.sh)");
        return;
    }
    const std::string dir = TempDir();
    videosend_test::Consumer consumer(kPipeWireCameraName, format, frame_bytes, dir + "/gst.log");
    // Until the consumer streams.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!consumer.WaitFrames(2, std::chrono::milliseconds(5)) && Clock::now() < until)
        camera.Deliver(bgr, s.w, s.h, true, 333333, ready);
    if (consumer.Frames() < 2) {
        std::filesystem::remove_all(dir);
        state.SkipWithError("the consumer got no frames");
        return;
    }
    const double yardstick = MemcpySeconds(bgr);
    double total = 0;
    for (auto _ : state) {
        // Only delivered frames are timed; a full consumer is waited out.
        for (;;) {
            const auto t0 = Clock::now();
            const bool sent = camera.Deliver(bgr, s.w, s.h, true, 333333, ready);
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (sent) {
                state.SetIterationTime(t);
                total += t;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / yardstick;
    state.counters["dropped"] = static_cast<double>(camera.Stats().dropped);
    std::filesystem::remove_all(dir);
}

void FifoWrite(benchmark::State& state, Size s) {
    const std::vector<uint8_t> bgr = Picture(s);
    std::vector<uint8_t> yuyv(YuyvFrameBytes(s.w, s.h));
    const std::string dir = TempDir();
    const std::string fifo = dir + "/camera";
    mkfifo(fifo.c_str(), 0600);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = open(fifo.c_str(), O_WRONLY);
    fcntl(reader, F_SETFL, 0);
    fcntl(writer, F_SETPIPE_SZ, 1 << 20);
    std::thread drain;
    lumora::StartThread(drain, [&] {
        std::vector<uint8_t> sink(1 << 16);
        while (read(reader, sink.data(), sink.size()) > 0) {
        }
    });
    const double yardstick = MemcpySeconds(bgr);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        BgrToYuyv(bgr, s.w, s.h, true, yuyv);
        size_t done = 0;
        while (done < yuyv.size()) {
            const ssize_t n = write(writer, yuyv.data() + done, yuyv.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        total += t;
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / yardstick;
    close(writer);
    if (drain.joinable()) drain.join();
    close(reader);
    std::filesystem::remove_all(dir);
}

const bool kRegistered = [] {
    for (Size s : kSizes) {
        const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
        benchmark::RegisterBenchmark(("videosend/fifo/" + size).c_str(), FifoWrite, s)
            ->UseManualTime()
            ->Iterations(500);
        const std::pair<const char*, bool> outputs[] = {
            {"YUY2", false}, {"YUY2", true}, {"BGRx", false}, {"RGB", false}};
        for (const auto& [format, reuse] : outputs)
            benchmark::RegisterBenchmark(
                ("videosend/pipewire/" + std::string(format) + (reuse ? "_copy/" : "/") + size)
                    .c_str(),
                PipeWireDeliver, s, format, reuse)
                ->UseManualTime()
                ->Iterations(500);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
