// CPrismo::Transform per frame (the sample copy plus the mode's work) against
// memcpy of the same frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/prismo.h"
#include "test_graph.h"

using namespace prismo_test;

namespace {

// Owns an allocator with a single buffer and holds that buffer as one media sample, so Transform
// can be given samples without a running stream.
struct Samples {
    ComPtr<IMemAllocator> alloc;
    ComPtr<IMediaSample> sample;
    explicit Samples(LONG size) {
        CMemAllocator::CreateInstance(nullptr, IID_IMemAllocator, alloc.PutVoid());
        ALLOCATOR_PROPERTIES req, actual;
        req.cBuffers = 1, req.cbBuffer = size, req.cbAlign = 16;
        alloc->SetProperties(&req, &actual);
        // The allocator must be committed before GetBuffer, which fails on an uncommitted one.
        alloc->Commit();
        alloc->GetBuffer(&sample, nullptr, nullptr, 0);
    }
    ~Samples() {
        // The sample goes back to the allocator first, because Decommit can free the memory only
        // once no buffer is outstanding.
        sample = nullptr;
        alloc->Decommit();
    }
};

// Empty callbacks, so the timings hold no face detection work.
int NoFace(int, int, const char*) { return 0; }
void NoData(unsigned char*) {}
int NoProcess() { return 0; }
void NoPos(int*) {}
void NoUninit() {}

// A filter connected to a w x h RGB24 source, so it knows its frame size.
struct Connected {
    ComPtr<IGraphBuilder> graph;
    ComPtr<CPrismo> prismo;
    ComPtr<IBaseFilter> source, renderer;
    Connected(int w, int h) {
        CreateInstance(CLSID_FilterGraph, &graph);
        HRESULT hr = S_OK;
        prismo = ComPtr<CPrismo>(
            new CPrismo(nullptr, &hr, {&NoFace, &NoData, &NoProcess, &NoPos, &NoUninit}));
        source = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(new TestSource(w, h)));
        renderer = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(new CaptureRenderer(&hr)));
        auto* f = static_cast<IBaseFilter*>(static_cast<CBaseFilter*>(prismo.Get()));
        // Connecting settles the media type and with it the frame size. The graph is not run here,
        // so the benchmark loop is the caller of Transform.
        AddAndConnect(graph.Get(), {source.Get(), f, renderer.Get()});
    }
};

void BM_Memcpy(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // Widened before the multiplication, so the product is computed as size_t.
    const size_t bytes = static_cast<size_t>(Stride(w)) * h;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        // Keeps the compiler from dropping a copy whose result is not read.
        benchmark::DoNotOptimize(b.data());
    }
    // Both benchmarks report bytes per second over the same frame size, so their rates can be
    // compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Transform(benchmark::State& state, int effectType) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const LONG bytes = Stride(w) * h;
    Connected c(w, h);
    Samples in(bytes), out(bytes);
    BYTE* p = nullptr;
    in.sample->GetPointer(&p);
    // The input is filled once, outside the timed loop, and the same sample pair serves each
    // iteration.
    FillPattern(p, w, h, 0);
    in.sample->SetActualDataLength(bytes);
    in.sample->SetSyncPoint(TRUE);
    IEffect* effect = c.prismo.Get();
    effect->SetEffectType(effectType);
    // Set whatever the effect type, so the registered cases share one setup.
    effect->SetZoom(200);
    for (auto _ : state) {
        c.prismo->Transform(in.sample.Get(), out.sample.Get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Args({640, 480})->Args({1280, 720});
// The last argument of each capture becomes effectType, while Args supplies width and height. A
// 1280 x 720 frame has three times the pixels of a 640 x 480 one, 921,600 against 307,200, which
// shows how the cost grows with size.
BENCHMARK_CAPTURE(BM_Transform, copy, 0)->Args({640, 480})->Args({1280, 720});
BENCHMARK_CAPTURE(BM_Transform, zoom, 53)->Args({640, 480})->Args({1280, 720});
BENCHMARK_CAPTURE(BM_Transform, twirl, 12)->Args({640, 480})->Args({1280, 720});

BENCHMARK_MAIN();
