// What waiting for a camera costs: the whole preview graph on a V4L2 camera
// (the in-memory device of the tests behind the real provider, nodes in a
// scratch folder), the virtual camera into a FIFO that a thread drains, and
// the program's event timer (GetGraphEvent every 250 ms). Reports the
// process's CPU time per second of wall time with that camera unplugged (the
// placeholder at 30 frames a second, the node folder watched) and with no
// camera at all; for scale, live on the built-in test camera at 640 x 480 and
// 30 frames a second (the in-memory device runs as fast as the graph takes
// its frames, so it is no measure of a live camera).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LumoraU.h"
#include "fake_v4l2.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/devices/device_provider.h"
#include "platform/threads.h"
#include "platform/v4l2/v4l2_camera.h"

namespace {

using lumora::v4l2::test::FakeDevice;
using lumora::v4l2::test::FakeFormat;
using lumora::v4l2::test::FakeV4l2;

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Takes events as the program's timer does, for `seconds`.
void RunTimer(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int code = 0, param = 0;
        while (GetGraphEvent(&code, &param)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

enum class Case { kLive, kUnplugged, kNoCamera };

void BM_CameraAway(benchmark::State& state) {
    const auto which = static_cast<Case>(state.range(0));
    std::string templ = (std::filesystem::temp_directory_path() / "lumora-away-XXXXXX").string();
    const std::string dir = mkdtemp(templ.data());
    const std::string node = dir + "/video0", fifo = dir + "/virtual-camera";
    setenv("LUMORA_V4L2_DEVICES", node.c_str(), 1);
    lumora::devices::SetBuiltinCamerasEnabled(which == Case::kLive);
    auto fake = std::make_shared<FakeV4l2>();
    lumora::devices::ScopedDeviceProvider provider(
        std::make_shared<lumora::v4l2::V4l2DeviceProvider>(fake),
        lumora::devices::Placement::kFirst);
    mkfifo(fifo.c_str(), 0600);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread drain;
    lumora::StartThread(drain, [&] {
        std::vector<char> buffer(1 << 16);
        while (!stop) {
            pollfd p{reader, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(reader, buffer.data(), buffer.size()) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    setenv("LUMORA_VIRTUAL_CAMERA", fifo.c_str(), 1);

    FakeDevice camera;
    camera.formats = {FakeFormat(V4L2_PIX_FMT_YUYV, {{640, 480}})};
    if (which == Case::kUnplugged) {
        fake->Add(node, camera);
        std::ofstream(node).put('\0');
    }
    Initialize_Lumora();
    if (which != Case::kNoCamera) RenderDevice(0);
    if (which == Case::kLive) {
        int size[2] = {640, 480};
        SetVideoSize(size);
    }
    RunTimer(1.0);  // settled
    if (which == Case::kUnplugged) {
        fake->Unplug(node);
        std::filesystem::remove(node);
        RunTimer(1.0);
    }

    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        RunTimer(3.0);
        cpu += CpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0;

    Unintialize_Lumora();
    stop = true;
    drain.join();
    close(reader);
    unsetenv("LUMORA_VIRTUAL_CAMERA");
    unsetenv("LUMORA_V4L2_DEVICES");
    lumora::devices::SetBuiltinCamerasEnabled(std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_CameraAway)
    ->ArgName("case")
    ->Arg(static_cast<int>(Case::kLive))
    ->Arg(static_cast<int>(Case::kUnplugged))
    ->Arg(static_cast<int>(Case::kNoCamera))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
