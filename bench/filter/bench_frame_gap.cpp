// The largest gap between two frames at the renderer while SetGifFrame loads
// a 200-frame 640x480 GIF during 30 fps streaming, against the steady gap
// and against decoding the same file while holding the filter lock.
// Goal: no gap above 1.5 frame periods while a GIF loads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/module_state.h"
#include "core/prismo.h"
#include "overlay/overlay_state.h"
#include "test_graph.h"

using namespace prismo_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 640, kH = 480;
// At 33,333 microseconds a frame the stream runs at 30 fps, and the goal of 1.5 periods comes to
// about 50 ms.
constexpr auto kPeriod = std::chrono::microseconds(33333);

// Delivers the pattern at a steady 30 frames a second.
class PacedStream : public TestStream {
public:
    using TestStream::TestStream;
    HRESULT FillBuffer(IMediaSample* sample) override {
        // A default time_point means no frame has been sent yet, so the schedule starts at the
        // first call and that frame goes out at once.
        if (next_ == Clock::time_point{}) next_ = Clock::now();
        std::this_thread::sleep_until(next_);
        // The next deadline is counted from the last deadline, not from now, so lateness does not
        // add up: a frame sent 10 ms late is followed by one about 23 ms later. After a stall
        // longer than a period the deadlines lie in the past, and frames go out without sleeping
        // until the schedule is caught up.
        next_ += kPeriod;
        return TestStream::FillBuffer(sample);
    }

private:
    Clock::time_point next_{};
};

class PacedSource : public CSource {
public:
    PacedSource() : CSource("paced source", nullptr, kTestSourceClsid) {
        HRESULT hr = S_OK;
        AddPin(std::make_unique<PacedStream>(&hr, this, kW, kH, true));
    }
};

// Records when each frame arrives.
class GapRenderer : public CBaseRenderer {
public:
    explicit GapRenderer(HRESULT* phr) : CBaseRenderer(kTestRendererClsid, "gaps", nullptr, phr) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->subtype == MEDIASUBTYPE_RGB24 ? S_OK : E_FAIL;
    }
    HRESULT DoRenderSample(IMediaSample*) override {
        // Arrivals are added on the streaming thread while main reads them from a running graph,
        // so both sides take mutex_.
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
        return S_OK;
    }
    // Largest gap between arrivals in [from, to], in ms.
    double LargestGapMs(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        double largest = 0;
        for (size_t i = 1; i < arrivals_.size(); ++i)
            if (arrivals_[i] >= from && arrivals_[i - 1] <= to)
                largest = std::max(
                    largest, std::chrono::duration<double, std::milli>(arrivals_[i] - arrivals_[i - 1])
                                 .count());
        return largest;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
};

// Empty callbacks for the CPrismo constructor, passed in this order, so that no face detection
// work adds to the gaps.
int NoInit(int, int, const char*) { return 0; }
void NoData(unsigned char*) {}
int NoFaces() { return 0; }
void NoPos(int*) {}
void NoUninit() {}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/bench-frame-gap-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    const std::string gif = std::string(dir) + "/testsrc-640x480-200.gif";
    // The timeout bounds a hanging ffmpeg, and the empty standard input keeps it from reading the
    // terminal.
    const std::string cmd = "timeout 120 ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                            "testsrc=size=640x480:rate=25 -frames:v 200 -f gif '" + gif +
                            "' </dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_frame_gap needs ffmpeg to make its GIF\n");
        std::filesystem::remove_all(dir);
        // Failing to make the GIF ends with status 0, so a machine without ffmpeg skips the
        // measurement instead of reporting an error.
        return 0;
    }
    const std::u16string widePath = Utf8ToWide(gif);

    ComPtr<IGraphBuilder> graph;
    CreateInstance(CLSID_FilterGraph, &graph);
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(new PacedSource));
    auto* prismo = new CPrismo(nullptr, &hr, {&NoInit, &NoData, &NoFaces, &NoPos, &NoUninit});
    // The cast goes through CBaseFilter to select that base's IBaseFilter. The raw prismo pointer
    // stays usable for as long as the graph objects are held.
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(static_cast<CBaseFilter*>(prismo)));
    auto* renderer = new GapRenderer(&hr);
    ComPtr<IBaseFilter> rendererRef(static_cast<IBaseFilter*>(renderer));
    if (FAILED(AddAndConnect(graph.Get(), {source.Get(), filter.Get(), rendererRef.Get()}))) {
        std::fprintf(stderr, "cannot connect the graph\n");
        return 1;
    }
    // With no reference clock the renderer does not wait for presentation times, so the pace comes
    // from PacedStream alone.
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    auto control = graph.As<IMediaControl>();
    control->Run();
    IEffect* effect = prismo;

    constexpr int kLoads = 8;
    // One second lets start-up gaps pass before the steady window of two seconds, about 60 frames,
    // begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto steadyFrom = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double steady = renderer->LargestGapMs(steadyFrom, Clock::now());

    // What the setter does now: load and decode off the filter lock.
    double loadMin = 1e9, loadMax = 0, gapLoading = 0;
    for (int i = 0; i < kLoads; ++i) {
        const auto from = Clock::now();
        if (effect->SetGifFrame(widePath.c_str(), 0, 0) != S_OK) std::fprintf(stderr, "load failed\n");
        const auto to = Clock::now();
        loadMin = std::min(loadMin, Ms(to - from));
        loadMax = std::max(loadMax, Ms(to - from));
        // Some nine frame periods, so that the frame closing the last gap has arrived before it is
        // measured, and so that one load does not run into the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The window reaches two periods, about 67 ms, past the return of the setter, to include a
        // delay that shows only in the frames just after it.
        gapLoading = std::max(gapLoading, renderer->LargestGapMs(from, to + kPeriod * 2));
    }

    // The same decode with the filter lock held throughout, for comparison.
    double gapLocked = 0;
    for (int i = 0; i < kLoads; ++i) {
        const auto from = Clock::now();
        {
            // The lock's scope covers the whole decode. The loaded overlay is declared after the
            // lock and so is destroyed before the lock is released, which puts freeing it in the
            // locked time too.
            CAutoLock lock(&lumora::prismo::ModuleFilterLock());
            auto loaded = lumora::overlay::LoadGifOverlay(gif);
            if (!loaded) std::fprintf(stderr, "load failed\n");
        }
        const auto to = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gapLocked = std::max(gapLocked, renderer->LargestGapMs(from, to + kPeriod * 2));
    }
    // Streaming ends before the scratch folder is removed and the results are printed.
    control->Stop();
    std::filesystem::remove_all(dir);

    const double period = Ms(kPeriod);
    std::printf("frame period                       %7.1f ms\n", period);
    std::printf("largest gap, steady                %7.1f ms (%.2f periods)\n", steady, steady / period);
    std::printf("SetGifFrame, 200 x 640x480         %7.1f .. %.1f ms (%d loads)\n", loadMin, loadMax,
                kLoads);
    // The verdict is only printed: a gap above the limit does not change the exit status.
    std::printf("largest gap while SetGifFrame runs %7.1f ms (%.2f periods) %s\n", gapLoading,
                gapLoading / period, gapLoading <= 1.5 * period ? "ok" : "ABOVE 1.5 PERIODS");
    std::printf("largest gap, decode under the lock %7.1f ms (%.2f periods)\n", gapLocked,
                gapLocked / period);
    return 0;
}
