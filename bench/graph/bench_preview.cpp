// The whole preview graph through the graph manager's exports: the built-in
// test camera unpaced -> motion detector -> decompressor -> effect filter ->
// tee -> { virtual camera into a file, snapshot filter -> video renderer into
// a counting host, null renderer }. Reports frames per second and CPU time
// per frame, with the effect filter copying (mode 0) and in Twirl (12).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <cstdio>

#include "LumoraU.h"
#include "platform/dshow.h"
#include "test_camera.h"

namespace {

class CountingHost : public IVideoHost {
  public:
    void SetVideoRect(const RECT&) override {}
    void SetVideoVisible(bool) override {}
    void PresentFrame(const BITMAPINFOHEADER&, const BYTE*, size_t) override { ++frames; }
    std::atomic<long> frames{0};
};

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PreviewGraph(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int effect = static_cast<int>(state.range(2));
    Initialize_Lumora();
    if (!RenderDevice(TestCameraIndex())) {
        state.SkipWithError("the preview graph could not be built");
        Unintialize_Lumora();
        return;
    }
    int size[2] = {width, height};
    SetVideoSize(size);
    CountingHost host;
    SetVideoWindow(&host, 0, 0, width, height);
    SetEffectType(effect);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // warm up

    long frames = 0;
    double cpu = 0;
    for (auto _ : state) {
        const long f0 = host.frames;
        const double c0 = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        frames += host.frames - f0;
        cpu += CpuSeconds() - c0;
        state.SetIterationTime(1.0);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000.0 / static_cast<double>(frames) : 0.0;
    SetVideoWindow(nullptr, 0, 0, 0, 0);
    Unintialize_Lumora();
}

}  // namespace

BENCHMARK(BM_PreviewGraph)
    ->ArgNames({"w", "h", "effect"})
    ->Args({320, 240, 0})
    ->Args({320, 240, 12})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 12})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    // Unpaced camera; the virtual camera writes into a pipe that a reader drains.
    setenv("LUMORA_TEST_PATTERN_UNPACED", "1", 1);
    const std::string sink =
        (std::filesystem::temp_directory_path() / ("lumora-bench-vcam-" + std::to_string(getpid())))
            .string();
    if (mkfifo(sink.c_str(), 0600) != 0) return 1;
    setenv("LUMORA_VIRTUAL_CAMERA", sink.c_str(), 1);
    std::atomic<bool> done{false};
    std::atomic<long long> bytesRead{0};
    std::thread reader([&] {
        const int fd = open(sink.c_str(), O_RDONLY | O_NONBLOCK);
        std::vector<char> buffer(1 << 20);
        while (!done) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n > 0)
                bytesRead += n;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(fd);
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    done = true;
    reader.join();
    std::printf("virtual camera: %lld bytes read from the pipe\n", bytesRead.load());
    std::filesystem::remove(sink);
    return 0;
}
