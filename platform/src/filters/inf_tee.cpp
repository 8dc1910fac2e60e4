// Infinite Pin Tee: one input, as many outputs as get connected. After each
// output connection a new free output pin appears, so the graph can always
// connect one more branch.
//
// Branches are isolated from each other: every output pin has a small
// allocator of its own and a worker thread that delivers from it. Receive
// copies the input sample into a free buffer of each connected output and
// queues it; when a branch has no free buffer (its downstream is slow or
// stuck) that branch misses the frame and the others go on. Receive never
// blocks and never keeps the upstream sample, so one stalled sink can
// neither freeze the other branches nor starve the upstream allocator,
// which often has a single buffer.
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
#include "create_object.h"

namespace {

class CInfTee;

// Buffers per branch: one being delivered, one queued, one being filled.
constexpr LONG kBranchBuffers = 3;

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

  private:
    CInfTee* const tee_;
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
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Upstream streaming thread: copy `in` into a free buffer of this branch
    // and queue it; the frame is skipped when no buffer is free.
    void Offer(IMediaSample* in);
    // End of stream, in order after the frames already queued.
    void OfferEndOfStream();
    void DropQueued();

    LONG dropped() const { return dropped_; }

  private:
    struct Item {
        ComPtr<IMediaSample> sample;  // null: end of stream
    };
    void WorkerMain(uint64_t generation);

    CInfTee* const tee_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable exited_;
    std::deque<Item> queue_;
    bool running_ = false;     // the branch accepts frames
    bool failed_ = false;      // downstream refused a sample: quiet until the next run
    uint64_t generation_ = 0;  // one per run; a worker of an older one just ends
    uint64_t exitedGeneration_ = 0;
    std::thread worker_;  // application thread only
    std::atomic<LONG> dropped_{0};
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
    tee_->ForEachConnectedOutput([&](CTeeOutputPin* out) { out->Offer(sample); });
    return S_OK;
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

HRESULT CTeeOutputPin::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    uint64_t generation;
    {
        std::lock_guard lock(lock_);
        running_ = true;
        failed_ = false;
        generation = ++generation_;
    }
    // The worker keeps the filter alive, so one left behind by Stop can
    // still finish its downstream call safely.
    tee_->NonDelegatingAddRef();
    CInfTee* tee = tee_;
    if (worker_.joinable()) worker_.detach();  // an older one ends by itself
    worker_ = std::thread([this, tee, generation] {
        WorkerMain(generation);
        tee->NonDelegatingRelease();
    });
    return S_OK;
}

HRESULT CTeeOutputPin::Inactive() {
    bool exited;
    {
        std::unique_lock lock(lock_);
        running_ = false;
        wake_.notify_all();
        // The worker may be inside a downstream Receive. The graph pauses
        // the downstream filters before it stops the tee, which ends a
        // renderer's wait; a call that never returns is left behind rather
        // than hanging Stop.
        const uint64_t generation = generation_;
        exited = exited_.wait_for(lock, std::chrono::milliseconds(kStopGraceMs),
                                  [&] { return exitedGeneration_ == generation; });
    }
    if (worker_.joinable()) {
        if (exited)
            worker_.join();
        else
            worker_.detach();
    }
    DropQueued();
    return CBaseOutputPin::Inactive();
}

void CTeeOutputPin::Offer(IMediaSample* in) {
    {
        std::lock_guard lock(lock_);
        if (!running_ || failed_) return;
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

    std::lock_guard lock(lock_);
    if (!running_) return;  // stopping: `out` goes back to the allocator
    queue_.push_back({std::move(out)});
    wake_.notify_one();
}

void CTeeOutputPin::OfferEndOfStream() {
    std::lock_guard lock(lock_);
    if (!running_) return;
    queue_.push_back({nullptr});
    wake_.notify_one();
}

void CTeeOutputPin::DropQueued() {
    std::deque<Item> old;
    {
        std::lock_guard lock(lock_);
        old.swap(queue_);
    }
    // Released outside the lock: a release hands the buffer back to the allocator.
}

void CTeeOutputPin::WorkerMain(uint64_t generation) {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock,
                       [&] { return !running_ || generation_ != generation || !queue_.empty(); });
            if (!running_ || generation_ != generation) {
                exitedGeneration_ = generation;
                exited_.notify_all();
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!item.sample) {
            DeliverEndOfStream();
            continue;
        }
        if (FAILED(Deliver(item.sample.Get()))) {
            // The downstream filter reports its own error; this branch
            // stays quiet until the next run instead of retrying every frame.
            std::lock_guard lock(lock_);
            failed_ = true;
        }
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
