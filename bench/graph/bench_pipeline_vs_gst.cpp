// CPU of the whole program against the same job done by GStreamer, side by
// side on this machine: the built-in test camera paced at 30 fps through the
// preview graph with no effect and the virtual camera on, against
// `gst-launch-1.0 videotestsrc is-live=true ! BGR ! videoconvert ! YUY2 !
// filesink`. Rounds alternate between the two; the figure to read is the
// ratio of the medians, per case.
//
// Both sides pay the same sink and neither pays a reader: each writes its
// YUYV frames into the same FIFO, which a forked child process drains (it
// holds the FIFO open for reading and writing, so a writer always finds a
// reader and the reader never sees an end). Lumora's figure is this
// process's own CPU (getrusage RUSAGE_SELF: the child is not in it),
// GStreamer's is gst-launch's (wait4 on it alone). The child counts what it
// read, so a round whose frames did not reach the FIFO fails.
//
// The MJPEG case has the test camera send 1280x720 MJPG, as real cameras do
// at that size, which the stock decompressor decodes. The camera compresses
// each frame (TurboJPEG, 4:2:2, quality 85), so the GStreamer side does too:
// `videotestsrc is-live=true ! BGR ! jpegenc quality=85 ! jpegdec !
// videoconvert ! YUY2 ! filesink`, the same pictures made, compressed,
// decoded and converted.
//
//   bench_pipeline_vs_gst [seconds per round] [rounds] [case, e.g. "1280x720 MJPG"]
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "LumoraU.h"
#include "graph/graph_manage.h"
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

double Seconds(const rusage& u) {
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double SelfCpu() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u);
}

// What the FIFO's reader (a child process) has read, in memory shared with it.
std::atomic<long long>* g_fifoBytes = nullptr;

// Forks the reader before any thread starts; its pid, or -1.
pid_t StartReader(const std::string& fifo) {
    void* shared = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return -1;
    g_fifoBytes = new (shared) std::atomic<long long>(0);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Open for writing too: the FIFO always has a reader, and read() waits
    // for data instead of seeing an end between two writers.
    const int fd = open(fifo.c_str(), O_RDWR);
    if (fd < 0) _exit(1);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) *g_fifoBytes += n;
    }
}

// Bytes of one YUYV frame as either side writes it (width padded to a pair).
long long YuyvBytes(int width, int height) {
    return static_cast<long long>((width + 1) / 2 * 4) * height;
}

struct Case {
    int width, height;
    bool mjpeg;
    std::string Name() const {
        return std::to_string(width) + "x" + std::to_string(height) + (mjpeg ? " MJPG" : " YUY2");
    }
};

// The preview graph rebuilt around the camera's MJPG format at that size, as
// SetVideoSize rebuilds it around a size.
bool UseMjpeg(int width, int height) {
    CGraphManage* m = g_pGraphManage.load();
    if (!m || !m->m_pCapture) return false;
    ComPtr<IEnumPins> pins;
    if (FAILED(m->m_pCapture->EnumPins(&pins))) return false;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IPin> pin;
    while (!config && pins->Next(1, &pin, nullptr) == S_OK) config = pin.As<IAMStreamConfig>();
    AM_MEDIA_TYPE* mt = nullptr;
    if (!config || FAILED(config->GetFormat(&mt))) return false;
    mt->subtype = MEDIASUBTYPE_MJPG;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    m->StopGraph();
    m->DisconnectAll();
    const HRESULT hr = config->SetFormat(mt);
    DeleteMediaType(mt);
    return SUCCEEDED(hr) && SUCCEEDED(m->BuildPreviewGraph());
}

// Percent of a core the preview graph takes over `seconds`; negative on failure.
double LumoraCpu(const Case& c, double seconds) {
    const int width = c.width, height = c.height;
    Initialize_Lumora();
    if (!RenderDevice(TestCameraIndex())) {
        Unintialize_Lumora();
        return -1;
    }
    int size[2] = {width, height};
    if (c.mjpeg ? !UseMjpeg(width, height) : !SetVideoSize(size)) {
        Unintialize_Lumora();
        return -1;
    }
    CountingHost host;
    SetVideoWindow(&host, 0, 0, width, height);
    SetEffectType(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    const long f0 = host.frames;
    const long long b0 = *g_fifoBytes;
    const double c0 = SelfCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = SelfCpu() - c0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long frames = host.frames - f0;
    const long long bytes = *g_fifoBytes - b0;
    SetVideoWindow(nullptr, 0, 0, 0, 0);
    Unintialize_Lumora();
    // Not running at its pace, or not writing its frames into the FIFO.
    if (frames < seconds * 20 || bytes < seconds * 20 * YuyvBytes(width, height)) return -1;
    return 100.0 * cpu / wall;
}

// Percent of a core the GStreamer pipeline takes for `seconds` of frames.
double GstCpu(const Case& c, double seconds, const std::string& fifo) {
    const std::string caps = ",width=" + std::to_string(c.width) +
                             ",height=" + std::to_string(c.height) + ",framerate=30/1";
    const std::string buffers = "num-buffers=" + std::to_string(static_cast<int>(seconds * 30));
    std::vector<std::string> args = {"gst-launch-1.0",
                                     "-q",
                                     "videotestsrc",
                                     "is-live=true",
                                     buffers,
                                     "!",
                                     "video/x-raw,format=BGR" + caps};
    if (c.mjpeg) args.insert(args.end(), {"!", "jpegenc", "quality=85", "!", "jpegdec"});
    args.insert(args.end(), {"!", "videoconvert", "!", "video/x-raw,format=YUY2", "!", "filesink",
                             "location=" + fifo});
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const long long b0 = *g_fifoBytes;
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
    // Let the reader take the last frames, then see that they all came.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (*g_fifoBytes - b0 < static_cast<long long>(seconds * 30) * YuyvBytes(c.width, c.height))
        return -1;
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
    const std::string only = argc > 3 ? argv[3] : "";
    unsetenv("LUMORA_TEST_PATTERN_UNPACED");
    const std::string sink =
        (std::filesystem::temp_directory_path() / ("lumora-bench-vcam-" + std::to_string(getpid())))
            .string();
    if (mkfifo(sink.c_str(), 0600) != 0) return 1;
    setenv("LUMORA_VIRTUAL_CAMERA", sink.c_str(), 1);
    setenv("LUMORA_PIPEWIRE_CAMERA", "0", 1);  // GStreamer publishes no node either
    const pid_t reader = StartReader(sink);
    if (reader < 0) {
        std::filesystem::remove(sink);
        return 1;
    }
    int failures = 0;
    const Case cases[] = {
        {320, 240, false}, {640, 480, false}, {1280, 720, false}, {1280, 720, true}};
    for (const Case& c : cases) {
        if (!only.empty() && c.Name() != only) continue;
        std::vector<double> lumora, gst;
        for (int r = 0; r < rounds; ++r) {
            lumora.push_back(LumoraCpu(c, seconds));
            gst.push_back(GstCpu(c, seconds, sink));
        }
        const bool failed = std::min(Median(lumora), Median(gst)) < 0 ||
                            *std::min_element(lumora.begin(), lumora.end()) < 0 ||
                            *std::min_element(gst.begin(), gst.end()) < 0;
        failures += failed;
        std::printf("%-14s  Lumora %5.1f %%  GStreamer %5.1f %%  ratio %.2f%s\n", c.Name().c_str(),
                    Median(lumora), Median(gst), Median(lumora) / Median(gst),
                    failed ? "  (a run failed)" : "");
        std::fflush(stdout);
    }
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    std::printf("FIFO: %lld bytes read by the reader\n", g_fifoBytes->load());
    std::filesystem::remove(sink);
    return failures ? 1 : 0;
}
