// Filters and helpers the stock-filter and device tests build graphs with:
// a sink that records what reaches it (and can be made to stall), a source
// that plays a fixed list of frames, a video host that records what it is
// shown, and a few graph shortcuts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/streams.h"
#include "platform/objbase.h"

namespace lumora::test {

using namespace std::chrono_literals;

// Long enough for any machine; a test that waits this long has failed.
inline constexpr auto kPatience = 20s;

// Hands back two views of one object: the returned ComPtr, which owns a reference, and *self, a
// bare pointer through which a test reaches members of T that IBaseFilter lacks. *self adds no
// reference, so it is valid only while the returned pointer or another owner, such as a graph,
// keeps the filter alive. Pass a null self when it isn't needed.
template <class T, class... Args>
ComPtr<IBaseFilter> MakeFilter(T** self, Args&&... args) {
    HRESULT hr = S_OK;
    T* object = new T(&hr, std::forward<Args>(args)...);
    // The reference is taken before hr is checked, so an object whose constructor reported failure
    // still has an owner.
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(object));
    EXPECT_EQ(S_OK, hr);
    if (self) *self = object;
    return filter;
}

// --- a recording sink ---------------------------------------------------------

inline constexpr CLSID kTestSinkClsid = MakeGuid("5D7B0C3E-8E51-4F0B-9C51-2A4E6B7D9F10");

// DoRenderSample and EndOfStream write the record while the test reads it from its own thread.
// lock_ guards every member except accept_, which is fixed at construction, and changed_ announces
// each change. The getters return copies, so a test can inspect them while frames keep arriving.
class CTestSink final : public CBaseRenderer {
  public:
    using Accept = std::function<bool(const CMediaType&)>;

    explicit CTestSink(HRESULT* phr, Accept accept = {})
        : CBaseRenderer(kTestSinkClsid, "Test Sink", nullptr, phr), accept_(std::move(accept)) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        // The conditional binds more loosely than ||, so this reads as (no accept_, or accept_
        // agrees) ? S_OK : refusal. Without a callback every type is taken.
        return !accept_ || accept_(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // S_OK tells the base renderer to draw at once instead of waiting for the sample's start time,
    // so frames are recorded as fast as they arrive.
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override {
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        // If GetTime leaves start unwritten, as for a sample without time stamps, times_ records
        // -1 for that frame.
        REFERENCE_TIME start = -1, end = -1;
        sample->GetTime(&start, &end);
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        const LONG length = sample->GetActualDataLength();
        {
            std::lock_guard lock(lock_);
            times_.push_back(start);
            last_.assign(bits, bits + length);
            // The default probe_ of SIZE_MAX is never below a length, so nothing is probed until
            // SetProbe is called. A frame too short for the offset adds no entry: offset 10 needs
            // at least 11 bytes. probes_ can therefore be shorter than times_.
            if (probe_ < static_cast<size_t>(length)) probes_.push_back(bits[probe_]);
            ++count_;
            // A keeping sink holds its newest samples past Receive, as the
            // Video Send Filter's mailbox and writer do.
            if (keep_) {
                // The ComPtr adds a reference, so the allocator can't reuse this buffer while it
                // is queued. With keep_ at 2, the third sample makes the queue 3 long and the
                // oldest is let go.
                kept_.emplace_back(sample);
                if (kept_.size() > keep_) kept_.pop_front();
            }
        }
        // Notifying before the stall below lets WaitForCount return while the sink is still
        // holding this very sample.
        changed_.notify_all();
        // A stalled sink keeps the sample until it is let go, or until the
        // graph pauses or stops it (as a renderer's presentation wait would);
        // a stuck one only when it is let go.
        std::unique_lock lock(lock_);
        while (stall_ && (stuck_ || !m_bAbort)) changed_.wait_for(lock, 2ms);
        return S_OK;
    }
    HRESULT EndOfStream() override {
        {
            // The flag is set before the base class handles the end, so WaitForEnd can return
            // while that handling is still under way.
            std::lock_guard lock(lock_);
            ended_ = true;
        }
        changed_.notify_all();
        return CBaseRenderer::EndOfStream();
    }

    // Remembers the byte at `offset` of every frame.
    void SetProbe(size_t offset) {
        std::lock_guard lock(lock_);
        probe_ = offset;
    }
    std::vector<uint8_t> probes() {
        std::lock_guard lock(lock_);
        return probes_;
    }
    // `stuck` has an effect only together with `stall`. A stuck sink ignores m_bAbort, so a test
    // must call SetStall(false) before it can expect DoRenderSample to return.
    void SetStall(bool stall, bool stuck = false) {
        {
            std::lock_guard lock(lock_);
            stall_ = stall;
            stuck_ = stuck;
        }
        changed_.notify_all();
    }
    // Keeps the newest `n` samples past Receive (until it is destroyed).
    void SetKeep(size_t n) {
        std::lock_guard lock(lock_);
        keep_ = n;
    }
    // Counts frames since construction or the last Clear, not since this call. Returns false if
    // kPatience runs out first.
    bool WaitForCount(size_t n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= n; });
    }
    bool WaitForEnd() {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return ended_; });
    }
    size_t count() {
        std::lock_guard lock(lock_);
        return count_;
    }
    std::vector<REFERENCE_TIME> times() {
        std::lock_guard lock(lock_);
        return times_;
    }
    std::vector<uint8_t> last() {
        std::lock_guard lock(lock_);
        return last_;
    }
    // Resets only what was recorded. The probe offset, the stall flags, the keep limit and the
    // samples already kept stay as they were.
    void Clear() {
        std::lock_guard lock(lock_);
        times_.clear();
        last_.clear();
        probes_.clear();
        count_ = 0;
        ended_ = false;
    }

  private:
    Accept accept_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<REFERENCE_TIME> times_;
    std::vector<uint8_t> last_;
    std::vector<uint8_t> probes_;
    size_t probe_ = SIZE_MAX;
    size_t count_ = 0;
    size_t keep_ = 0;
    std::deque<ComPtr<IMediaSample>> kept_;
    bool stall_ = false;
    bool stuck_ = false;
    bool ended_ = false;
};

// Has the shape of CTestSink::Accept, so it can be passed as the sink's type check. A positive
// biHeight means the bottom row comes first in memory; a type without a video header gives false.
inline bool IsRgb24BottomUp(const CMediaType& type) {
    const VIDEOINFOHEADER* vih = type.VideoInfo();
    return *type.Subtype() == MEDIASUBTYPE_RGB24 && vih && vih->bmiHeader.biHeight > 0;
}

// --- a source that plays a list of frames, then ends the stream ---------------

inline constexpr CLSID kScriptedSourceClsid = MakeGuid("7A1C2E44-0B9D-4E6A-8F31-5C2D7E9B1A22");

// The type and frames are const; next_ is the only moving part, and OnThreadCreate rewinds it, so
// each new streaming thread plays the list from the first frame again.
class CScriptedStream final : public CSourceStream {
  public:
    CScriptedStream(HRESULT* phr, CSource* filter, const CMediaType& type,
                    std::vector<std::vector<uint8_t>> frames)
        : CSourceStream("Scripted", phr, filter, u"Out"), type_(type), frames_(std::move(frames)) {}

    HRESULT GetMediaType(CMediaType* type) override {
        *type = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        // Starting at 1 keeps the request above zero when the list is empty or holds only empty
        // frames.
        LONG size = 1;
        for (const auto& f : frames_) size = std::max(size, static_cast<LONG>(f.size()));
        ALLOCATOR_PROPERTIES want = *props, actual;
        want.cBuffers = std::max<LONG>(want.cBuffers, 1);
        // The larger of the downstream request and the longest frame wins: frames of 100 and 300
        // bytes with a request for 200 ask for 300.
        want.cbBuffer = std::max(want.cbBuffer, size);
        want.cbAlign = std::max<LONG>(want.cbAlign, 1);
        return allocator->SetProperties(&want, &actual);
    }
    HRESULT OnThreadCreate() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        // S_FALSE makes the base class's loop deliver the end of the stream. An empty list gets
        // here on the first call.
        if (next_ >= frames_.size()) return S_FALSE;
        const std::vector<uint8_t>& frame = frames_[next_];
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        // The allocator may have settled on another size than the one asked for, so the room is
        // checked before the copy.
        if (static_cast<LONG>(frame.size()) > sample->GetSize()) return E_FAIL;
        std::copy(frame.begin(), frame.end(), bits);
        sample->SetActualDataLength(static_cast<LONG>(frame.size()));
        // Times are in 100 ns units, about 30 frames a second. Each frame ends where the next
        // starts: index 2 runs from 666666 to 999999. The cast comes first so that the product is
        // 64-bit.
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(next_) * 333333, end = start + 333333;
        sample->SetTime(&start, &end);
        ++next_;
        return S_OK;
    }

  private:
    const CMediaType type_;
    const std::vector<std::vector<uint8_t>> frames_;
    size_t next_ = 0;
};

class CScriptedSource final : public CSource {
  public:
    CScriptedSource(HRESULT* phr, const CMediaType& type, std::vector<std::vector<uint8_t>> frames)
        : CSource("Scripted Source", nullptr, kScriptedSourceClsid) {
        // The filter owns its only pin. phr goes to the pin, so a failure there reaches the hr
        // that MakeFilter checks.
        AddPin(std::make_unique<CScriptedStream>(phr, this, type, std::move(frames)));
    }
};

// A VIDEOINFOHEADER type as cameras describe them.
inline CMediaType VideoType(const GUID& subtype, int width, int height, WORD bitCount,
                            DWORD compression) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = 333333;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    // The sign is kept as given: a negative height describes a top-down picture.
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bitCount;
    vih->bmiHeader.biCompression = compression;
    // Must come last, because the size is worked out from the header fields set above. 640x480 at
    // 24 bits gives 1920 * 480 = 921600 bytes.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    return type;
}

// --- a video host that records -----------------------------------------------

class TestVideoHost final : public IVideoHost {
  public:
    void SetVideoRect(const RECT& rect) override {
        std::lock_guard lock(lock_);
        rect_ = rect;
    }
    void SetVideoVisible(bool visible) override {
        std::lock_guard lock(lock_);
        visible_ = visible;
    }
    void PresentFrame(const BITMAPINFOHEADER& format, const BYTE* bits, size_t size) override {
        {
            std::lock_guard lock(lock_);
            format_ = format;
            // Copied during the call, so frame() doesn't depend on how long the caller keeps its
            // buffer.
            frame_.assign(bits, bits + size);
            ++frames_;
        }
        changed_.notify_all();
    }
    // The count is never reset, so to wait for new frames pass frames() plus the number wanted.
    bool WaitForFrames(size_t n) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return frames_ >= n; });
    }
    size_t frames() {
        std::lock_guard lock(lock_);
        return frames_;
    }
    RECT rect() {
        std::lock_guard lock(lock_);
        return rect_;
    }
    bool visible() {
        std::lock_guard lock(lock_);
        return visible_;
    }
    BITMAPINFOHEADER format() {
        std::lock_guard lock(lock_);
        return format_;
    }
    std::vector<uint8_t> frame() {
        std::lock_guard lock(lock_);
        return frame_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    RECT rect_{};
    bool visible_ = false;
    BITMAPINFOHEADER format_{};
    std::vector<uint8_t> frame_;
    size_t frames_ = 0;
};

// --- graph shortcuts -----------------------------------------------------------

inline ComPtr<IGraphBuilder> NewGraph() {
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(S_OK, CreateInstance(CLSID_FilterGraph, &graph));
    return graph;
}

inline ComPtr<IBaseFilter> NewFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    // EXPECT records the failure but lets the test run on, so callers should be ready for a null
    // filter.
    EXPECT_EQ(S_OK, CreateInstance(clsid, &filter)) << GuidToString(clsid);
    return filter;
}

inline std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    // A failed enumeration looks the same to the caller as a filter with no such pins.
    if (FAILED(filter->EnumPins(&e))) return pins;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        // push_back takes a reference of its own; the Release below gives back the one that came
        // from Next.
        if (d == dir) pins.push_back(pin);
        pin->Release();
    }
    return pins;
}

// The first pin of that direction that is not connected.
inline ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION dir) {
    for (ComPtr<IPin>& pin : Pins(filter, dir)) {
        ComPtr<IPin> peer;
        // ConnectedTo fails on an unconnected pin, so failure is the answer sought here.
        if (FAILED(pin->ConnectedTo(&peer))) return pin;
    }
    return nullptr;
}

// Joins the first free output of `up` to the first free input of `down`
// with intelligent connect, as the graph manager does.
inline HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
    ComPtr<IPin> out = FreePin(up, PINDIR_OUTPUT), in = FreePin(down, PINDIR_INPUT);
    if (!out || !in) return E_FAIL;
    // Connect may put further filters between the two, so FiltersOf can then list more than the
    // test added.
    return graph->Connect(out.Get(), in.Get());
}

inline CLSID ClassOf(IBaseFilter* filter) {
    CLSID clsid{};
    filter->GetClassID(&clsid);
    return clsid;
}

// Attach takes over the reference that Next hands out, so no Release follows, unlike in Pins. The
// list keeps its filters alive until it is destroyed.
inline std::vector<ComPtr<IBaseFilter>> FiltersOf(IGraphBuilder* graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(&e))) return filters;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) filters.push_back(ComPtr<IBaseFilter>::Attach(f));
    return filters;
}

inline void DisconnectAll(IGraphBuilder* graph) {
    for (ComPtr<IBaseFilter>& f : FiltersOf(graph))
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (ComPtr<IPin>& pin : Pins(f.Get(), dir)) {
                // Disconnect breaks only the pin it is given. Both directions are walked so that
                // each end of a connection gets its own call.
                ComPtr<IPin> peer;
                if (SUCCEEDED(pin->ConnectedTo(&peer))) graph->Disconnect(pin.Get());
            }
}

inline CMediaType ConnectionType(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    CMediaType type;
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        // The copy must come before FreeMediaType, which releases the format block mt points to.
        // An unconnected pin yields a default CMediaType.
        type = mt;
        FreeMediaType(mt);
    }
    return type;
}

}  // namespace lumora::test
