// A graph of a camera filter and a sink that records every sample it gets,
// for the V4L2 source tests (fake device and PipeWire alike).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/streams.h"
#include "platform/objbase.h"

namespace lumora::v4l2::test {

using namespace std::chrono_literals;

// Long enough for any machine; a test that waits this long has failed.
inline constexpr auto kPatience = 20s;

struct Received {
    // The -1 values survive when GetTime writes nothing, so a sample without times can be told
    // from one that starts at 0.
    REFERENCE_TIME start = -1, end = -1;
    bool discontinuity = false;
    std::vector<uint8_t> bytes;
};

inline constexpr CLSID kRecordingSinkClsid = MakeGuid("3B9F2E61-7C4D-4A8B-B15E-0D6A2C9E7F41");

class CRecordingSink final : public CBaseRenderer {
  public:
    explicit CRecordingSink(HRESULT* phr)
        : CBaseRenderer(kRecordingSinkClsid, "Recording Sink", nullptr, phr) {}

    // Only the major type is checked. Subtype and format block play no part, so the sink takes
    // whatever video type the camera side offers.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Samples render on arrival: the fake camera's clock is virtual.
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override {
        // S_OK makes the base renderer draw at once instead of scheduling the sample against its
        // start time.
        return S_OK;
    }
    // Runs on the delivering thread. The bytes are copied because the sample's buffer can be
    // reused after the call, and the copy is made before the lock is taken so that readers are not
    // held up by it.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        Received r;
        sample->GetTime(&r.start, &r.end);
        r.discontinuity = sample->IsDiscontinuity() == S_OK;
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        const LONG length = sample->GetActualDataLength();
        if (bits && length > 0) r.bytes.assign(bits, bits + length);
        {
            std::lock_guard lock(lock_);
            samples_.push_back(std::move(r));
        }
        // Notifying after the lock is released lets a woken WaitFor take the mutex straight away.
        changed_.notify_all();
        return S_OK;
    }

    // Waits until `count` samples came in all; false after kPatience.
    bool WaitFor(size_t count) {
        // The count runs from the sink's creation and is not reset by Stop, so WaitFor(3) returns
        // at once when three samples are already recorded.
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return samples_.size() >= count; });
    }
    // Returns a copy, so a test can walk the list while the streaming thread goes on appending.
    std::vector<Received> Samples() {
        std::lock_guard lock(lock_);
        return samples_;
    }
    size_t Count() {
        std::lock_guard lock(lock_);
        return samples_.size();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> samples_;
};

struct Event {
    LONG code = 0;
    // NextEvent has already freed the parameters when a test sees these, so compare them as plain
    // numbers and do not follow them as pointers.
    LONG_PTR p1 = 0, p2 = 0;
};

// camera -> sink, connected directly.
class CaptureGraph {
  public:
    explicit CaptureGraph(IBaseFilter* camera) : camera_(camera) {
        EXPECT_EQ(S_OK, CreateInstance(CLSID_FilterGraph, &graph_));
        HRESULT hr = S_OK;
        sink_ = new CRecordingSink(&hr);
        // This reference keeps the sink alive; sink_ is a plain pointer to the same object, kept
        // to reach the recording methods.
        sinkFilter_ = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sink_));
        EXPECT_EQ(S_OK, graph_->AddFilter(camera_.Get(), u"Video Capture"));
        EXPECT_EQ(S_OK, graph_->AddFilter(sinkFilter_.Get(), u"Sink"));
        EXPECT_EQ(S_OK, graph_.As(&control_));
        EXPECT_EQ(S_OK, graph_.As(&events_));
    }
    ~CaptureGraph() {
        // Stop comes before the drain so that streaming does not go on posting events while the
        // queue is being emptied.
        if (control_) control_->Stop();
        // Events that hold a reference to the camera.
        Event e;
        while (NextEvent(0, &e)) {
        }
        if (graph_) {
            if (middle_) graph_->RemoveFilter(middle_.Get());
            graph_->RemoveFilter(sinkFilter_.Get());
            graph_->RemoveFilter(camera_.Get());
        }
    }

    HRESULT Connect() {
        ComPtr<IPin> out = Pin(camera_.Get(), PINDIR_OUTPUT),
                     in = Pin(sinkFilter_.Get(), PINDIR_INPUT);
        if (!out || !in) return E_FAIL;
        return graph_->ConnectDirect(out.Get(), in.Get(), nullptr);
    }
    // camera -> `middle` -> sink instead.
    HRESULT ConnectThrough(IBaseFilter* middle) {
        if (HRESULT hr = graph_->AddFilter(middle, u"Middle"); FAILED(hr)) return hr;
        // Set only once AddFilter has succeeded, so the destructor removes exactly what was added,
        // even if a later connection fails.
        middle_ = middle;
        ComPtr<IPin> out = Pin(camera_.Get(), PINDIR_OUTPUT), in = Pin(middle, PINDIR_INPUT);
        ComPtr<IPin> out2 = Pin(middle, PINDIR_OUTPUT), in2 = Pin(sinkFilter_.Get(), PINDIR_INPUT);
        if (!out || !in || !out2 || !in2) return E_FAIL;
        if (HRESULT hr = graph_->ConnectDirect(out.Get(), in.Get(), nullptr); FAILED(hr)) return hr;
        return graph_->ConnectDirect(out2.Get(), in2.Get(), nullptr);
    }
    HRESULT Run() { return control_->Run(); }
    HRESULT Stop() { return control_->Stop(); }
    HRESULT Pause() { return control_->Pause(); }

    // The next event within `ms`; false when none came. Parameters are
    // copied and freed.
    bool NextEvent(LONG ms, Event* out) {
        LONG code;
        LONG_PTR p1, p2;
        if (events_->GetEvent(&code, &p1, &p2, ms) != S_OK) return false;
        *out = {code, p1, p2};
        events_->FreeEventParams(code, p1, p2);
        return true;
    }
    // Waits for the first error event (EC_ERRORABORT or EC_DEVICE_LOST).
    bool WaitForError(Event* out) {
        // Waits in slices of up to 100 ms until the deadline. Other events that arrive meanwhile
        // are taken off the queue and lost to later NextEvent calls.
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < giveUp) {
            Event e;
            if (!NextEvent(100, &e)) continue;
            if (e.code == EC_ERRORABORT || e.code == EC_DEVICE_LOST) {
                *out = e;
                return true;
            }
        }
        return false;
    }
    // Whether an error event is queued now.
    bool ErrorQueued() {
        // This consumes events too: everything up to and including the first error is gone
        // afterwards, so a second call reports only a further error.
        Event e;
        while (NextEvent(0, &e))
            if (e.code == EC_ERRORABORT || e.code == EC_DEVICE_LOST) return true;
        return false;
    }

    static ComPtr<IPin> Pin(IBaseFilter* filter, PIN_DIRECTION dir) {
        ComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(&pins))) return {};
        ComPtr<IPin> pin;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION d;
            if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
            // Gives up the reference to the rejected pin before &pin is handed to Next again.
            pin.Reset();
        }
        return {};
    }

    CRecordingSink& sink() { return *sink_; }
    IPin* CameraPin() {
        // The pin is looked up once and held in cameraPin_, so the raw pointer returned stays
        // valid as long as this object does.
        if (!cameraPin_) cameraPin_ = Pin(camera_.Get(), PINDIR_OUTPUT);
        return cameraPin_.Get();
    }

  private:
    ComPtr<IBaseFilter> camera_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    CRecordingSink* sink_ = nullptr;
    ComPtr<IBaseFilter> sinkFilter_;
    ComPtr<IPin> cameraPin_;
    ComPtr<IBaseFilter> middle_;
};

}  // namespace lumora::v4l2::test
