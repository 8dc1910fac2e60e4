// Infinite Pin Tee: one input, as many outputs as get connected. After each
// output connection a new free output pin appears, so the graph can always
// connect one more branch.
//
// Branches are isolated from each other: every output pin has a queue and
// a worker thread that delivers from it. A branch that only reads (its
// downstream pin takes a read-only allocator) is handed the upstream sample
// itself, shared by every such branch; a branch that writes gets a copy in a
// buffer of its own allocator. Receive never blocks: a branch that already
// holds its share of samples (its downstream is slow or stuck) misses the
// frame and the others go on, and the tee never holds so many upstream
// samples that the upstream allocator runs dry (past that it copies).
//
// Pins are never removed while the filter lives: a disconnected output
// stays as a free pin and is the first one found for the next connection.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/streams.h"
#include "platform/objbase.h"
#include "platform/threads.h"
#include "create_object.h"

namespace {

class CInfTee;

// Samples per branch: one being delivered, two queued (for a copying
// branch, one of those is being filled).
constexpr LONG kBranchBuffers = 3;
// Buffers the tee asks of the upstream allocator, so that it can share
// samples: one being filled upstream, the rest held by the branches.
constexpr LONG kSharedBuffers = 8;
// Shared samples a reading renderer may keep past Receive: the newest one
// waiting for its worker and one being worked on (the Video Send Filter's
// mailbox and writer). The tee leaves them to it, so upstream never runs dry.
constexpr LONG kKeptPastReceive = 2;

// An upstream sample held for the reading branches; the tee counts how
// many it holds.
struct SharedSample {
    SharedSample(IMediaSample* s, std::atomic<LONG>& count) : sample(s), held(count) { ++held; }
    ~SharedSample() {
        sample.Reset();
        --held;
    }
    SharedSample(const SharedSample&) = delete;
    SharedSample& operator=(const SharedSample&) = delete;
    ComPtr<IMediaSample> sample;
    std::atomic<LONG>& held;
};

class CTeeInputPin final : public CBaseInputPin {
  public:
    CTeeInputPin(CInfTee* tee, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

  private:
    // `sample` shared with the reading branches, or null when the tee holds
    // all the upstream samples it may.
    std::shared_ptr<SharedSample> Share(IMediaSample* sample);

    CInfTee* const tee_;
    std::atomic<LONG> held_{0};  // upstream samples the branches hold
};

class CTeeOutputPin final : public CBaseOutputPin {
  public:
    CTeeOutputPin(CInfTee* tee, HRESULT* phr, const std::u16string& name);
    ~CTeeOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Whether the downstream pin took its samples read-only (connection).
    bool Reads() const { return reads_; }
    // Upstream streaming thread: queue `shared` for a reading branch, else
    // copy `in` into a free buffer of this branch and queue that. The frame
    // is skipped when the branch holds its share already.
    void Offer(IMediaSample* in, const std::shared_ptr<SharedSample>& shared);
    // End of stream, in order after the frames already queued.
    void OfferEndOfStream();
    void DropQueued();

    LONG dropped() const { return dropped_; }

  private:
    struct Item {
        std::shared_ptr<SharedSample> shared;  // the upstream sample, or
        ComPtr<IMediaSample> copy;             // a copy; neither: end of stream
        IMediaSample* sample() const { return shared ? shared->sample.Get() : copy.Get(); }
    };
    // The state of one run of the branch, shared by the pin and that run's
    // worker. A worker that Stop left behind keeps its own run's state, so
    // when it comes back late it cannot touch a later run.
    struct Run {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Item> queue;
        bool delivering = false;  // the worker is inside a downstream call
        bool running = true;      // the branch accepts frames
        bool failed = false;      // downstream refused a sample: quiet for the rest of the run
        bool exited = false;      // the worker is done with the pin
    };
    std::shared_ptr<Run> CurrentRun();
    // S_FALSE once the run is stopping.
    HRESULT Queue(Run& run, Item item);
    void WorkerMain(Run& run);

    CInfTee* const tee_;
    std::mutex runLock_;        // guards run_ itself, read while streaming
    std::shared_ptr<Run> run_;  // null while stopped
    std::thread worker_;        // application thread only
    std::atomic<LONG> dropped_{0};
    std::atomic<bool> reads_{false};
};

class CInfTee final : public CBaseFilter {
  public:
    explicit CInfTee(IUnknown* outer, HRESULT* phr);
    ~CInfTee() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    CTeeInputPin* Input() { return input_.get(); }
    // Adds a free output pin when none is left (application thread, filter lock).
    void EnsureFreeOutput();
    template <class F>
    void ForEachConnectedOutput(F f) {
        std::lock_guard lock(pinsLock_);
        for (auto& pin : outputs_)
            if (pin->IsConnected()) f(pin.get());
    }

  private:
    CCritSec filterLock_;
    std::unique_ptr<CTeeInputPin> input_;
    std::mutex pinsLock_;  // outputs_ grows on the application thread, is read while streaming
    std::vector<std::unique_ptr<CTeeOutputPin>> outputs_;
    int nextPinNumber_ = 1;
};

// ---------------------------------------------------------------------------

CTeeInputPin::CTeeInputPin(CInfTee* tee, HRESULT* phr)
    : CBaseInputPin("Tee input", tee, tee->FilterLock(), phr, u"Input"), tee_(tee) {}

// Any type, as long as the branches already connected can take it too.
HRESULT CTeeInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    HRESULT hr = S_OK;
    tee_->ForEachConnectedOutput([&](CTeeOutputPin* out) {
        if (out->GetConnected()->QueryAccept(type) != S_OK) hr = VFW_E_TYPE_NOT_ACCEPTED;
    });
    return hr;
}

HRESULT CTeeInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    std::shared_ptr<SharedSample> shared;
    bool tried = false;
    tee_->ForEachConnectedOutput([&](CTeeOutputPin* out) {
        if (out->Reads() && !tried) {
            tried = true;
            shared = Share(sample);
        }
        out->Offer(sample, shared);
    });
    return S_OK;
}

// Enough buffers that the reading branches can hold samples while upstream
// fills the next one.
HRESULT CTeeInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    *props = {};
    props->cBuffers = kSharedBuffers;
    return S_OK;
}

// Upstream delivers buffers of the allocator it agreed on with this pin;
// one of them always stays free for it, besides those a renderer keeps.
std::shared_ptr<SharedSample> CTeeInputPin::Share(IMediaSample* sample) {
    ALLOCATOR_PROPERTIES props{};
    const ComPtr<IMemAllocator> allocator = Allocator();
    if (!allocator || FAILED(allocator->GetProperties(&props))) return nullptr;
    if (held_ >= props.cBuffers - 1 - kKeptPastReceive) return nullptr;
    std::shared_ptr<SharedSample> shared;
    lumora::NoThrow([&] { shared = std::make_shared<SharedSample>(sample, held_); });
    return shared;
}

HRESULT CTeeInputPin::EndOfStream() {
    if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
    tee_->ForEachConnectedOutput([](CTeeOutputPin* out) { out->OfferEndOfStream(); });
    return S_OK;
}

HRESULT CTeeInputPin::BeginFlush() {
    const HRESULT hr = CBaseInputPin::BeginFlush();
    tee_->ForEachConnectedOutput([](CTeeOutputPin* out) {
        out->DropQueued();
        out->DeliverBeginFlush();
    });
    return hr;
}

HRESULT CTeeInputPin::EndFlush() {
    tee_->ForEachConnectedOutput([](CTeeOutputPin* out) { out->DeliverEndFlush(); });
    return CBaseInputPin::EndFlush();
}

HRESULT CTeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    tee_->ForEachConnectedOutput(
        [&](CTeeOutputPin* out) { out->DeliverNewSegment(start, stop, rate); });
    return S_OK;
}

// ---------------------------------------------------------------------------

CTeeOutputPin::CTeeOutputPin(CInfTee* tee, HRESULT* phr, const std::u16string& name)
    : CBaseOutputPin("Tee output", tee, tee->FilterLock(), phr, name.c_str()), tee_(tee) {}

CTeeOutputPin::~CTeeOutputPin() {
    // The filter is stopped before it dies, so no worker of ours is left
    // joinable; a worker left behind by Stop holds the filter alive.
    if (worker_.joinable()) worker_.detach();
}

HRESULT CTeeOutputPin::CheckConnect(IPin* pin) {
    if (!tee_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

// Exactly the input's type: the tee does not convert.
HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    if (!tee_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return *type == tee_->Input()->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutputPin::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (!tee_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = tee_->Input()->CurrentMediaType();
    return S_OK;
}

HRESULT CTeeOutputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) tee_->EnsureFreeOutput();
    return hr;
}

HRESULT CTeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    // As large as the biggest sample the input can bring.
    LONG size = static_cast<LONG>(tee_->Input()->CurrentMediaType().GetSampleSize());
    if (const VIDEOINFOHEADER* vih = tee_->Input()->CurrentMediaType().VideoInfo())
        size = std::max<LONG>(size, static_cast<LONG>(GetBitmapSize(&vih->bmiHeader)));
    if (ComPtr<IMemAllocator> upstream = tee_->Input()->Allocator()) {
        ALLOCATOR_PROPERTIES up;
        if (SUCCEEDED(upstream->GetProperties(&up))) size = std::max(size, up.cbBuffer);
    }
    if (size <= 0) size = 1;
    ALLOCATOR_PROPERTIES want = *props;
    want.cBuffers = std::max(want.cBuffers, kBranchBuffers);
    want.cbBuffer = std::max(want.cbBuffer, size);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= 1 && actual.cbBuffer >= size ? S_OK : E_FAIL;
}

// The branch is told its samples are read-only; a downstream pin that
// writes into what it receives refuses that and gets copies.
HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    HRESULT hr = CBaseOutputPin::DecideAllocator(pin, allocator);
    if (FAILED(hr)) return hr;
    reads_ = SUCCEEDED(pin->NotifyAllocator(*allocator, TRUE));
    if (!reads_ && FAILED(hr = pin->NotifyAllocator(*allocator, FALSE))) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

std::shared_ptr<CTeeOutputPin::Run> CTeeOutputPin::CurrentRun() {
    std::lock_guard lock(runLock_);
    return run_;
}

HRESULT CTeeOutputPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    std::shared_ptr<Run> run;
    hr = lumora::NoThrow([&] { run = std::make_shared<Run>(); });
    if (SUCCEEDED(hr)) {
        // The worker keeps the filter alive, so one left behind by Stop can
        // still finish its downstream call safely.
        tee_->NonDelegatingAddRef();
        if (worker_.joinable()) worker_.detach();  // an older one ends by itself
        hr = lumora::StartThread(worker_, [this, tee = tee_, run] {
            WorkerMain(*run);
            tee->NonDelegatingRelease();
        });
        if (FAILED(hr)) tee_->NonDelegatingRelease();
    }
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }
    std::lock_guard lock(runLock_);
    run_ = std::move(run);
    return S_OK;
}

HRESULT CTeeOutputPin::Inactive() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(runLock_);
        run.swap(run_);
    }
    if (run) {
        std::deque<Item> queued;
        bool exited;
        {
            std::unique_lock lock(run->lock);
            run->running = false;
            run->changed.notify_all();
            // The worker may be inside a downstream Receive. The graph pauses
            // the downstream filters before it stops the tee, which ends a
            // renderer's wait; a call that never returns is left behind rather
            // than hanging Stop.
            exited = run->changed.wait_for(lock, std::chrono::milliseconds(kStopGraceMs),
                                           [&] { return run->exited; });
            queued.swap(run->queue);
        }
        if (worker_.joinable()) {
            if (exited)
                worker_.join();
            else
                worker_.detach();
        }
        // `queued` goes back to the allocator here, outside the lock.
    }
    return CBaseOutputPin::Inactive();
}

void CTeeOutputPin::Offer(IMediaSample* in, const std::shared_ptr<SharedSample>& shared) {
    const std::shared_ptr<Run> run = CurrentRun();
    if (!run) return;
    {
        std::lock_guard lock(run->lock);
        if (!run->running || run->failed) return;
        if (reads_ && shared) {
            // A stalled reader keeps at most its share of upstream samples.
            if (static_cast<LONG>(run->queue.size()) + run->delivering >= kBranchBuffers) {
                ++dropped_;
                return;
            }
            const HRESULT hr = lumora::NoThrow([&] { run->queue.push_back({shared, nullptr}); });
            if (FAILED(hr))
                ++dropped_;
            else
                run->changed.notify_all();
            return;
        }
    }
    ComPtr<IMediaSample> out;
    if (GetDeliveryBuffer(&out, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK || !out) {
        ++dropped_;
        return;
    }
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    const LONG length = in->GetActualDataLength();
    if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst)) || length < 0 ||
        length > out->GetSize()) {
        ++dropped_;
        return;
    }
    std::memcpy(dst, src, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    REFERENCE_TIME start = 0, end = 0;
    const HRESULT timed = in->GetTime(&start, &end);
    if (timed == S_OK)
        out->SetTime(&start, &end);
    else if (timed == VFW_S_NO_STOP_TIME)
        out->SetTime(&start, nullptr);
    LONGLONG mstart = 0, mend = 0;
    if (in->GetMediaTime(&mstart, &mend) == S_OK) out->SetMediaTime(&mstart, &mend);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    AM_MEDIA_TYPE* changed = nullptr;
    if (in->GetMediaType(&changed) == S_OK && changed) {
        out->SetMediaType(changed);
        DeleteMediaType(changed);
    }
    if (FAILED(Queue(*run, {nullptr, std::move(out)}))) ++dropped_;
}

void CTeeOutputPin::OfferEndOfStream() {
    if (const std::shared_ptr<Run> run = CurrentRun()) Queue(*run, {});
}

HRESULT CTeeOutputPin::Queue(Run& run, Item item) {
    std::lock_guard lock(run.lock);
    if (!run.running) return S_FALSE;  // stopping: the sample goes back to its allocator
    const HRESULT hr = lumora::NoThrow([&] { run.queue.push_back(std::move(item)); });
    if (SUCCEEDED(hr)) run.changed.notify_all();
    return hr;
}

void CTeeOutputPin::DropQueued() {
    const std::shared_ptr<Run> run = CurrentRun();
    if (!run) return;
    std::deque<Item> old;
    {
        std::lock_guard lock(run->lock);
        old.swap(run->queue);
    }
    // Released outside the lock: a release hands the buffer back to the allocator.
}

void CTeeOutputPin::WorkerMain(Run& run) {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(run.lock);
            run.changed.wait(lock, [&] { return !run.running || !run.queue.empty(); });
            if (!run.running) {
                run.exited = true;
                run.changed.notify_all();
                return;
            }
            item = std::move(run.queue.front());
            run.queue.pop_front();
            run.delivering = true;
        }
        // Downstream code runs on this thread: an exception from it ends
        // nothing but this branch's run.
        HRESULT hr = S_OK;
        if (!item.sample())
            lumora::NoThrow([&] { return DeliverEndOfStream(); });
        else
            hr = lumora::NoThrow([&] { return Deliver(item.sample()); });
        item = {};  // back to its allocator before the branch takes another
        std::lock_guard lock(run.lock);
        run.delivering = false;
        // The downstream filter reports its own error; this branch stays
        // quiet for the rest of the run instead of retrying every frame.
        if (FAILED(hr)) run.failed = true;
    }
}

// ---------------------------------------------------------------------------

CInfTee::CInfTee(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("Infinite Pin Tee", outer, &filterLock_, CLSID_InfTee) {
    input_ = std::make_unique<CTeeInputPin>(this, phr);
    EnsureFreeOutput();
}

CInfTee::~CInfTee() = default;

int CInfTee::GetPinCount() {
    std::lock_guard lock(pinsLock_);
    return 1 + static_cast<int>(outputs_.size());
}

CBasePin* CInfTee::GetPin(int n) {
    if (n == 0) return input_.get();
    std::lock_guard lock(pinsLock_);
    if (n < 0 || n > static_cast<int>(outputs_.size())) return nullptr;
    return outputs_[n - 1].get();
}

void CInfTee::EnsureFreeOutput() {
    std::lock_guard lock(pinsLock_);
    for (auto& pin : outputs_)
        if (!pin->IsConnected()) return;
    HRESULT hr = S_OK;
    const std::u16string name = u"Output" + Utf8ToWide(std::to_string(nextPinNumber_++));
    outputs_.push_back(std::make_unique<CTeeOutputPin>(this, &hr, name));
    IncrementPinVersion();
}

HRESULT CreateInfTee(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CInfTee>(outer, riid, ppv);
}

const lumora::registry::FilterEntry kTeeEntry{
    CLSID_InfTee,
    "Infinite Pin Tee Filter",
    MERIT_DO_NOT_USE,
    {{"Input", false, false, false, false, {}, "", {{GUID_NULL, GUID_NULL}}},
     {"Output", false, true, false, true, {}, "", {{GUID_NULL, GUID_NULL}}}},
};
const lumora::registry::BuiltinClass kTee{CLSID_InfTee, "Infinite Pin Tee Filter", CreateInfTee,
                                          &kTeeEntry};

}  // namespace
