// CPU of the whole program against the same job done by GStreamer, side by
// side on this machine: the built-in test camera paced at 30 fps through the
// preview graph with no effect and the virtual camera on (into a FIFO that a
// thread of this process drains, so the draining counts against Lumora),
// against `gst-launch-1.0 videotestsrc is-live=true ! BGR ! videoconvert !
// YUY2 ! filesink`. Rounds alternate between the two; the figure to read is
// the ratio of the medians, per size.
//
//   bench_pipeline_vs_gst [seconds per round] [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LumoraU.h"
#include "platform/dshow.h"

namespace {

class CountingHost : public IVideoHost {
  public:
    void SetVideoRect(const RECT&) override {}
    void SetVideoVisible(bool) override {}
    void PresentFrame(const BITMAPINFOHEADER&, const BYTE*, size_t) override { ++frames; }
    std::atomic<long> frames{0};
};

double Seconds(const rusage& u) {
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double SelfCpu() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u);
}

int TestCameraIndex() {
    uint16_t count = 0;
    WCHAR buffer[512];
    GetVideoCaptureDev(&count, buffer);
    int index = 0;
    std::u16string name;
    for (const WCHAR* p = buffer; count && *p; ++p) {
        if (*p != u'\n') {
            name += *p;
            continue;
        }
        if (name == u"Lumora Test Pattern") return index;
        name.clear();
        ++index;
    }
    return -1;
}

// Percent of a core the preview graph takes over `seconds`; negative on failure.
double LumoraCpu(int width, int height, double seconds) {
    Initialize_Lumora();
    if (!RenderDevice(TestCameraIndex())) {
        Unintialize_Lumora();
        return -1;
    }
    int size[2] = {width, height};
    SetVideoSize(size);
    CountingHost host;
    SetVideoWindow(&host, 0, 0, width, height);
    SetEffectType(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    const long f0 = host.frames;
    const double c0 = SelfCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = SelfCpu() - c0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long frames = host.frames - f0;
    SetVideoWindow(nullptr, 0, 0, 0, 0);
    Unintialize_Lumora();
    if (frames < seconds * 20) return -1;  // not running at its pace
    return 100.0 * cpu / wall;
}

// Percent of a core the GStreamer pipeline takes for `seconds` of frames.
double GstCpu(int width, int height, double seconds) {
    const std::string caps =
        ",width=" + std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=30/1";
    const std::string buffers = "num-buffers=" + std::to_string(static_cast<int>(seconds * 30));
    const std::vector<std::string> args = {"gst-launch-1.0",
                                           "-q",
                                           "videotestsrc",
                                           "is-live=true",
                                           buffers,
                                           "!",
                                           "video/x-raw,format=BGR" + caps,
                                           "!",
                                           "videoconvert",
                                           "!",
                                           "video/x-raw,format=YUY2",
                                           "!",
                                           "filesink",
                                           "location=/dev/null"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 100.0 * Seconds(u) / wall;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    unsetenv("LUMORA_TEST_PATTERN_UNPACED");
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
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    });
    int failures = 0;
    for (const auto& [w, h] : {std::pair{320, 240}, {640, 480}, {1280, 720}}) {
        std::vector<double> lumora, gst;
        for (int r = 0; r < rounds; ++r) {
            lumora.push_back(LumoraCpu(w, h, seconds));
            gst.push_back(GstCpu(w, h, seconds));
        }
        const bool failed = std::min(Median(lumora), Median(gst)) < 0 ||
                            *std::min_element(lumora.begin(), lumora.end()) < 0 ||
                            *std::min_element(gst.begin(), gst.end()) < 0;
        failures += failed;
        std::printf("%4dx%-4d  Lumora %5.1f %%  GStreamer %5.1f %%  ratio %.2f%s\n", w, h,
                    Median(lumora), Median(gst), Median(lumora) / Median(gst),
                    failed ? "  (a run failed)" : "");
        std::fflush(stdout);
    }
    done = true;
    reader.join();
    std::printf("virtual camera: %lld bytes read from the pipe\n", bytesRead.load());
    std::filesystem::remove(sink);
    return failures ? 1 : 0;
}
