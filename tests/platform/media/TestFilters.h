// Small filters for the media-runtime tests: a source that numbers its
// frames, a transform, an in-place transform, converters between in-test
// subtypes, a renderer that checks and counts what it gets, and a clock the
// test moves by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/base/streams.h"

namespace mediatest {

// Subtypes that only these tests use, so that no stock filter matches them.
inline constexpr GUID kSubtypeA = MakeGuid("6D3C0001-6C75-4D6F-7261-746573740001");
inline constexpr GUID kSubtypeB = MakeGuid("6D3C0001-6C75-4D6F-7261-746573740002");
inline constexpr GUID kSubtypeC = MakeGuid("6D3C0001-6C75-4D6F-7261-746573740003");
inline constexpr GUID kSubtypeD = MakeGuid("6D3C0001-6C75-4D6F-7261-746573740004");

inline constexpr LONG kWidth = 8;
inline constexpr LONG kHeight = 4;
// Three bytes a pixel: 8 x 4 x 3 = 96. A row takes 24 bytes, a multiple of four, so the bitmap
// needs no row padding.
inline constexpr LONG kFrameBytes = kWidth * kHeight * 3;
// Source frame n starts at n * kFrameTime.
inline constexpr REFERENCE_TIME kFrameTime = 10 * MILLISECONDS;

// Builds a complete 24-bit video type. The frame duration in it is kFrameTime even when a source
// is given another frameTime; that option changes only the sample times.
inline CMediaType MakeType(const GUID& subtype) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(kFrameBytes);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = kFrameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = kWidth;
    vih->bmiHeader.biHeight = kHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biSizeImage = kFrameBytes;
    return mt;
}

// Byte i of source frame n.
inline BYTE SourceByte(int64_t frame, int i) {
    // The sum wraps at 256: byte 0 of frame 40 is 280 - 256 = 24. The factor 7 makes neighbouring
    // frames differ in every byte, so a repeated or skipped frame is noticed.
    return static_cast<BYTE>(frame * 7 + i);
}

// Asks for `count` buffers of one frame each and leaves the other properties as the caller passed
// them.
inline HRESULT SetOneBuffer(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props, LONG count) {
    props->cBuffers = count;
    props->cbBuffer = kFrameBytes;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant something other than what was asked; more is fine, less is a
    // failure.
    return actual.cbBuffer < kFrameBytes || actual.cBuffers < count ? E_FAIL : S_OK;
}

// --- source -----------------------------------------------------------------

struct SourceOptions {
    GUID subtype = kSubtypeA;
    // Frame numbers start at 0, so -1 never matches and the stream runs until it is stopped. If
    // endAfter and failAt are equal, the end of stream wins, because it is tested first.
    int64_t endAfter = -1;  // frames, then end of stream
    int64_t failAt = -1;    // FillBuffer fails at this frame with `failure`
    HRESULT failure = E_FAIL;
    bool throws = false;  // at `failAt` FillBuffer throws std::bad_alloc instead
    LONG buffers = 2;
    REFERENCE_TIME frameTime = kFrameTime;
};

class TestSource;

// The output pin of the test source. The base class runs the thread: it calls OnThreadCreate, then
// FillBuffer for one frame after another until that reports an end or an error, then
// OnThreadDestroy. The counters are atomic because the test thread reads them meanwhile.
class TestStream : public CSourceStream {
  public:
    TestStream(HRESULT* phr, CSource* filter, const SourceOptions& options)
        : CSourceStream("test stream", phr, filter, u"Out"), options_(options) {}

    HRESULT GetMediaType(CMediaType* type) override {
        *type = MakeType(options_.subtype);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        return SetOneBuffer(allocator, props, options_.buffers);
    }
    HRESULT OnThreadCreate() override {
        frame_ = 0;  // every run starts the stream again
        ++threadsCreated;
        return S_OK;
    }
    HRESULT OnThreadDestroy() override {
        ++threadsDestroyed;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        // The number is taken before the checks, so the call that ends or fails the stream uses
        // one up as well.
        const int64_t n = frame_++;
        // The base class takes S_FALSE as the end of the stream, not as an error.
        if (n == options_.endAfter) return S_FALSE;
        if (n == options_.failAt) {
            if (options_.throws) throw std::bad_alloc();
            return options_.failure;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        for (int i = 0; i < kFrameBytes; ++i) data[i] = SourceByte(n, i);
        sample->SetActualDataLength(kFrameBytes);
        // Times follow from the frame number alone: at 10 ms a frame, frame 3 runs from 30 ms to
        // 40 ms.
        REFERENCE_TIME start = n * options_.frameTime, end = start + options_.frameTime;
        sample->SetTime(&start, &end);
        // No frame depends on another, so each one is a valid point to start from.
        sample->SetSyncPoint(TRUE);
        // Counts finished frames only; the calls that end or fail the stream return earlier.
        ++filled;
        return S_OK;
    }

    std::atomic<int> threadsCreated{0};
    std::atomic<int> threadsDestroyed{0};
    std::atomic<int64_t> filled{0};

  private:
    SourceOptions options_;
    int64_t frame_ = 0;  // streaming thread only
};

inline constexpr CLSID kTestSourceClsid = MakeGuid("6D3C0002-6C75-4D6F-7261-746573740001");

class TestSource : public CSource {
  public:
    explicit TestSource(const SourceOptions& options = {})
        : CSource("test source", nullptr, kTestSourceClsid) {
        HRESULT hr = S_OK;
        // The filter takes ownership of the stream; the pointer kept here is only a typed view of
        // it.
        stream = static_cast<TestStream*>(AddPin(std::make_unique<TestStream>(&hr, this, options)));
    }
    // Valid as long as the filter lives; not to be deleted by a test.
    TestStream* stream;
};

// --- transforms -------------------------------------------------------------

inline constexpr CLSID kAddOneClsid = MakeGuid("6D3C0002-6C75-4D6F-7261-746573740002");

// Subtype A in, A out, every byte plus one.
class AddOneTransform : public CTransformFilter {
  public:
    AddOneTransform() : CTransformFilter("add one", nullptr, kAddOneClsid) {}

    HRESULT CheckInputType(const CMediaType* in) override {
        return *in->Subtype() == kSubtypeA && in->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Compares the whole types, not just the subtypes, so the output must have exactly the input's
    // format.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers a single type, the one the input pin was connected with, so the input must be
    // connected before the answer means anything.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        return SetOneBuffer(allocator, props, 1);
    }
    HRESULT StartStreaming() override {
        ++starts;
        return S_OK;
    }
    HRESULT StopStreaming() override {
        ++stops;
        return S_OK;
    }
    // Writes as many bytes as the input holds; the output buffer has room for one frame, as
    // DecideBufferSize arranged.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        const LONG n = in->GetActualDataLength();
        // The cast wraps 255 to 0, as the expected value in the tests does.
        for (LONG i = 0; i < n; ++i) dst[i] = static_cast<BYTE>(src[i] + 1);
        out->SetActualDataLength(n);
        return S_OK;
    }

    // Raised once per streaming start and stop, so the tests can compare them with the number of
    // runs.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

inline constexpr CLSID kXorClsid = MakeGuid("6D3C0002-6C75-4D6F-7261-746573740003");

// Subtype A, every byte xor 0x5A in place.
class XorInPlace : public CTransInPlaceFilter {
  public:
    XorInPlace() : CTransInPlaceFilter("xor", nullptr, kXorClsid) {}

    HRESULT CheckInputType(const CMediaType* in) override {
        return *in->Subtype() == kSubtypeA ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Input and output are the same sample, so the length and times need no copying. Only the
    // valid bytes change; 0x01 becomes 0x5B.
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        for (LONG i = 0, n = sample->GetActualDataLength(); i < n; ++i) data[i] ^= 0x5A;
        return S_OK;
    }
};

// Converts subtype `from` into subtype `to`, bytes unchanged.
class Converter : public CTransformFilter {
  public:
    // The class ID is a parameter so that converters between different subtypes can be told apart.
    Converter(const CLSID& clsid, const GUID& from, const GUID& to)
        : CTransformFilter("converter", nullptr, clsid), from_(from), to_(to) {}

    HRESULT CheckInputType(const CMediaType* in) override {
        return *in->Subtype() == from_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Looks at the subtypes only; the rest of the format is not compared.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in->Subtype() == from_ && *out->Subtype() == to_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output type is built afresh from `to_` and owes nothing to the input type.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = MakeType(to_);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        return SetOneBuffer(allocator, props, 1);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        std::memcpy(dst, src, static_cast<size_t>(in->GetActualDataLength()));
        out->SetActualDataLength(in->GetActualDataLength());
        return S_OK;
    }

  private:
    GUID from_, to_;
};

// --- renderer ---------------------------------------------------------------

inline constexpr CLSID kRendererClsid = MakeGuid("6D3C0002-6C75-4D6F-7261-746573740004");

// Counts frames of one subtype and checks their bytes against `expect`
// (byte i of source frame n, frame number taken from the start time).
class CountingRenderer : public CBaseRenderer {
  public:
    using Expect = std::function<BYTE(int64_t frame, int i)>;

    // An empty `expect` turns the byte check off. `frameTime` must not be zero, because start
    // times are divided by it, and it must match the source's for the frame numbers to be right.
    CountingRenderer(const GUID& subtype, Expect expect, REFERENCE_TIME frameTime = kFrameTime)
        : CBaseRenderer(kRendererClsid, "counting renderer", nullptr, nullptr),
          subtype_(subtype),
          expect_(std::move(expect)),
          frameTime_(frameTime) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Subtype() == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Runs on the streaming thread. It checks one sample, counts it, and only then returns
    // `failWith`, so a refused frame is counted too.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        // Set before the block below, so a test can tell that the thread is inside the render.
        entered.Set();
        if (blockForever) release.Wait();
        REFERENCE_TIME start = 0, end = 0;
        // Only S_OK passes, so a sample that lacks a stop time is counted as bad as well.
        if (sample->GetTime(&start, &end) != S_OK) ++badFrames;
        // Recovers the frame number from the time: 30 ms / 10 ms = 3. Dropped frames therefore do
        // not upset the byte check.
        const int64_t frame = start / frameTime_;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (sample->GetActualDataLength() != kFrameBytes) ++badFrames;
        // With no `expect_` the loop body never runs.
        for (int i = 0; i < kFrameBytes && expect_; ++i)
            if (data[i] != expect_(frame, i)) {
                // One wrong byte settles it, so this check adds at most one per frame, however
                // many bytes differ.
                ++badFrames;
                break;
            }
        {
            std::lock_guard lock(mutex_);
            // An equal time counts as bad too. The first frame of a run has nothing to be compared
            // with.
            if (havePrevious_ && start <= lastStart_) ++badFrames;  // times must increase
            havePrevious_ = true;
            lastStart_ = start;
            ++count_;
        }
        cv_.notify_all();
        // Raised after the waiters are notified, so a test just woken by WaitForFrames may still
        // read the old total; the tests read it after Stop.
        ++rendered;
        return failWith;
    }
    HRESULT OnStartStreaming() override {
        {
            // Clearing the flag is enough: lastStart_ is not looked at until a new frame has set
            // it.
            std::lock_guard lock(mutex_);
            havePrevious_ = false;  // a new run starts its times again
        }
        ++starts;
        return S_OK;
    }
    HRESULT OnStopStreaming() override {
        ++stops;
        return S_OK;
    }

    // Waits (with a generous bound, only to end a broken test) for `n`
    // frames since the last ResetCount.
    bool WaitForFrames(int n) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so frames that came before the call count too.
        // The result is false if the time runs out first.
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
    }
    // Clears only the count behind WaitForFrames and Count; `rendered` and `badFrames` keep adding
    // up over all runs.
    void ResetCount() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }
    int Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

    std::atomic<int> badFrames{0};
    std::atomic<int> rendered{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> blockForever{false};
    std::atomic<HRESULT> failWith{S_OK};
    // Manual-reset, so it stays set after the first frame and marks only the first entry.
    CAMEvent entered{true};
    // Also manual-reset: once set, it lets later frames through even if blockForever is still
    // true.
    CAMEvent release{true};

  private:
    GUID subtype_;
    Expect expect_;
    REFERENCE_TIME frameTime_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    bool havePrevious_ = false;
    REFERENCE_TIME lastStart_ = 0;
};

// --- a clock the test moves -------------------------------------------------

class ManualClock : public CUnknown, public IReferenceClock {
  public:
    ManualClock() : CUnknown("manual clock", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTime(REFERENCE_TIME* time) override {
        std::lock_guard lock(mutex_);
        *time = now_;
        return S_OK;
    }
    // A time already reached sets the event at once and stores nothing, so WaitForAdvise will not
    // see it and Unadvise on its cookie gives S_FALSE. A later time is stored until Advance
    // reaches it or Unadvise removes it.
    HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event,
                       DWORD_PTR* cookie) override {
        std::lock_guard lock(mutex_);
        *cookie = next_++;
        if (base + offset <= now_)
            event->Set();
        else
            advises_[*cookie] = {base + offset, event};
        // Wakes WaitForAdvise, which looks through the stored advises again.
        cv_.notify_all();
        return S_OK;
    }
    HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT Unadvise(DWORD_PTR cookie) override {
        std::lock_guard lock(mutex_);
        return advises_.erase(cookie) ? S_OK : S_FALSE;
    }
    // Takes the new absolute time, not a step: after 5 s, moving on by 100 ms means passing 5.1 s.
    void Advance(REFERENCE_TIME to) {
        std::lock_guard lock(mutex_);
        now_ = to;
        for (auto it = advises_.begin(); it != advises_.end();) {
            // An advise due exactly at the new time fires as well.
            if (it->second.first <= now_) {
                it->second.second->Set();
                // Each advise fires once; erase returns the next entry, which keeps the loop
                // valid.
                it = advises_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Waits until someone waits for the clock to reach `due`.
    bool WaitForAdvise(REFERENCE_TIME due) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            // Looks for the exact due time, so an advise for another frame does not satisfy the
            // wait.
            for (auto& [cookie, advise] : advises_)
                if (advise.first == due) return true;
            return false;
        });
    }
    size_t PendingAdvises() {
        std::lock_guard lock(mutex_);
        return advises_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    REFERENCE_TIME now_ = 0;
    // Starts at 1, so 0 is not handed out as a cookie.
    DWORD_PTR next_ = 1;
    // Maps a cookie to its absolute due time and event. The event is not owned and must outlive
    // the entry.
    std::map<DWORD_PTR, std::pair<REFERENCE_TIME, CAMEvent*>> advises_;
};

// --- helpers ------------------------------------------------------------------

// Wraps a new CUnknown-based filter in its first reference.
template <class T>
ComPtr<IBaseFilter> Hold(T* filter) {
    ComPtr<IBaseFilter> out;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, out.PutVoid());
    return out;
}

// The first pin of `filter` in direction `dir` that is not connected.
inline ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    // A null filter or a failed enumeration gives the same empty result as having no free pin.
    if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        // Next hands over a reference; Attach adopts it without adding another, so skipped pins
        // are released at the end of each pass.
        ComPtr<IPin> p = ComPtr<IPin>::Attach(pin);
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        ComPtr<IPin> peer;
        // A failing ConnectedTo is taken to mean that the pin has no peer.
        if (d == dir && FAILED(p->ConnectedTo(&peer))) return p;
    }
    return nullptr;
}

// Returns the filters in enumeration order, each with its own reference, or an empty list if the
// graph cannot be enumerated.
inline std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(&e))) return filters;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) filters.push_back(ComPtr<IBaseFilter>::Attach(f));
    return filters;
}

inline std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info;
    filter->QueryFilterInfo(&info);
    // QueryFilterInfo returns the graph with a reference added, which would keep it alive if not
    // released here. The pointer is null for a filter outside a graph.
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

// Waits for the live-object count to fall back to `count`: threads left
// behind by a stop may still be letting go of their filters.
inline bool ObjectCountReturnsTo(long count) {
    // Polls for up to 2000 x 10 ms = 20 s and returns as soon as the count matches.
    for (int i = 0; i < 2000; ++i) {
        if (CUnknown::ObjectCount() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, because the loop ends with a sleep.
    return CUnknown::ObjectCount() == count;
}

}  // namespace mediatest
