// What the audio source tests share: a sink that keeps every buffer it is
// given, and a run of a source into it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "../filters/test_filters.h"

namespace lumora::test {

// Records what an audio source delivers through a filter graph. The sink copies each arriving
// sample into an AudioBuffer and appends it under a lock, while the test thread waits for a count
// and then takes its own copy of the list. AudioGraph builds and connects the graph but does not
// run it; a test checks `connected` first, then uses `control`.
inline constexpr CLSID kAudioSinkClsid = MakeGuid("C2E7A41D-5F3B-4A8E-9D60-7B1F2E8C3A94");

// The -1 defaults cannot be mistaken for 0, the stamp of a stream's first buffer.
struct AudioBuffer {
    REFERENCE_TIME start = -1, end = -1;
    LONGLONG mediaStart = -1, mediaEnd = -1;
    bool discontinuity = false;
    std::vector<int16_t> pcm;
};

class CAudioSink final : public CBaseRenderer {
  public:
    explicit CAudioSink(HRESULT* phr) : CBaseRenderer(kAudioSinkClsid, "Audio Sink", nullptr, phr) {}

    // Only the major type is checked; DoRenderSample takes the data to be 16-bit samples.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // S_OK makes the base renderer draw at once instead of waiting for the sample's time, so any
    // pacing seen comes from the source.
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override {
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        AudioBuffer b;
        sample->GetTime(&b.start, &b.end);
        sample->GetMediaTime(&b.mediaStart, &b.mediaEnd);
        b.discontinuity = sample->IsDiscontinuity() == S_OK;
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        // A negative length becomes 0 before the cast, which would otherwise turn it into a huge
        // size.
        const auto length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
        // Rounds down to whole samples: 5 bytes give 2 samples, and 4 bytes are copied.
        b.pcm.resize(length / 2);
        std::memcpy(b.pcm.data(), bits, b.pcm.size() * 2);
        {
            std::lock_guard lock(lock_);
            buffers_.push_back(std::move(b));
        }
        changed_.notify_all();
        return S_OK;
    }
    // Returns false if kPatience runs out first; a count already reached returns at once.
    bool WaitForCount(size_t n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return buffers_.size() >= n; });
    }
    std::vector<AudioBuffer> buffers() {
        std::lock_guard lock(lock_);
        return buffers_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<AudioBuffer> buffers_;
};

// A graph of `source` into an audio sink; without a clock when `clocked` is
// false (then nothing waits for its time).
struct AudioGraph {
    explicit AudioGraph(IBaseFilter* source, bool clocked = true) {
        graph = NewGraph();
        sinkFilter = MakeFilter<CAudioSink>(&sink);
        graph->AddFilter(source, u"Audio Source");
        graph->AddFilter(sinkFilter.Get(), u"Sink");
        connected = ConnectFilters(graph.Get(), source, sinkFilter.Get());
        if (!clocked) graph.As<IMediaFilter>()->SetSyncSource(nullptr);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEventEx>();
    }
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> sinkFilter;
    // Points into the filter that sinkFilter holds, so it is good only as long as that reference.
    CAudioSink* sink = nullptr;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    HRESULT connected = E_FAIL;
};

// Every sample of every buffer, in order.
inline std::vector<int16_t> Joined(const std::vector<AudioBuffer>& buffers) {
    std::vector<int16_t> all;
    for (const AudioBuffer& b : buffers) all.insert(all.end(), b.pcm.begin(), b.pcm.end());
    return all;
}

}  // namespace lumora::test
