// CEncoderFilter: one input pin, one output pin, and a worker thread that
// encodes. The input pin copies each sample into a bounded queue and returns
// at once, so a slow encode never holds up the thread that delivers; when
// the queue is full the sample is dropped and counted. The worker hands every
// packet downstream as a CPacketSample.
//
// A derived encoder overrides:
//   CheckInputType(type)           may the input pin take this type?
//   OutputType(input, out)         the one output type for that input
//   OpenEncoder(input)             before streaming (application thread)
//   EncodeUnit(unit)               one queued sample (worker thread)
//   FinishEncoder()                end of stream: hand down what is left
//   CloseEncoder()                 after streaming (application thread)
//
// Threads and locks:
// - m_csFilter is the filter lock (connection, state changes).
// - m_queueLock guards the queue and the counters; the worker holds it only
//   to take a unit, never while it encodes or delivers.
// - Stop lets the worker encode what is queued, finish the stream (packets
//   and end of stream downstream, which is still paused) and joins it before
//   the pins go inactive.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/streams.h"
#include "recording_common.h"

namespace lumora::recording {

class CEncoderFilter;

class CEncoderInputPin final : public CBaseInputPin {
  public:
    CEncoderInputPin(CEncoderFilter* filter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }

  private:
    CEncoderFilter* const m_encoder;
};

class CEncoderOutputPin final : public CBaseOutputPin {
  public:
    CEncoderOutputPin(CEncoderFilter* filter, HRESULT* phr);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

  private:
    CEncoderFilter* const m_encoder;
};

class CEncoderFilter : public CBaseFilter {
  public:
    // One queued input sample.
    struct Unit {
        std::vector<uint8_t> bytes;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        bool timed = false;
        bool endOfStream = false;
    };

    // `maxQueued`: input samples that may wait for the worker.
    CEncoderFilter(const char* name, IUnknown* outer, REFCLSID clsid, size_t maxQueued);
    ~CEncoderFilter() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    // Input samples dropped because the queue was full, this run.
    uint64_t DroppedCount() const { return m_dropped; }

  protected:
    virtual HRESULT CheckInputType(const CMediaType* type) = 0;
    virtual HRESULT OutputType(const CMediaType& input, CMediaType* out) = 0;
    virtual HRESULT OpenEncoder(const CMediaType& input) = 0;
    virtual HRESULT EncodeUnit(const Unit& unit) = 0;
    virtual HRESULT FinishEncoder() = 0;
    virtual void CloseEncoder() = 0;

    // Worker thread: one packet downstream. A failure ends this stream.
    HRESULT DeliverPacket(const uint8_t* data, size_t size, REFERENCE_TIME start,
                          REFERENCE_TIME end, bool keyFrame);
    const CMediaType& InputType() const { return m_pInput->CurrentMediaType(); }
    // For the derived destructor: a filter released without Stop (a graph
    // torn down while it ran) stops its worker while the codec still exists.
    void StopWorker();

  private:
    friend class CEncoderInputPin;
    friend class CEncoderOutputPin;

    HRESULT Enqueue(IMediaSample* sample);
    HRESULT EnqueueEndOfStream();
    void ClearQueue();
    void WorkerMain();
    void ReportDrops(bool final);

    CCritSec m_csFilter;
    std::unique_ptr<CEncoderInputPin> m_pInput;
    std::unique_ptr<CEncoderOutputPin> m_pOutput;

    const size_t m_maxQueued;
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<Unit> m_queue;
    // Units to reuse, so steady streaming allocates nothing.
    static constexpr size_t kSpareUnits = 2;
    std::vector<Unit> m_spare;
    bool m_finish = false;
    HRESULT m_failure = S_OK;  // of the downstream; once set, input is refused
    std::thread m_worker;

    std::atomic<uint64_t> m_dropped{0};
    uint64_t m_droppedReported = 0;  // worker thread, and Stop after the join
    std::chrono::steady_clock::time_point m_lastReport;
};

}  // namespace lumora::recording
