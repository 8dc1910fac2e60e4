// CBaseRenderer: a filter with one input pin that consumes samples. A
// renderer overrides CheckMediaType and DoRenderSample, and where needed
// SetMediaType, CompleteConnect, BreakConnect, OnStartStreaming,
// OnStopStreaming and ShouldDrawSampleNow.
//
// Rendering happens on arrival, on the upstream streaming thread. While the
// filter runs with a clock, a sample with a start time waits until the
// clock reaches it (ShouldDrawSampleNow decides); late samples render at
// once. In pause samples render at once. Pause, Stop and flushing end the
// wait immediately.
//
// Threads and locks:
// - m_InterfaceLock is the filter lock (application thread: connection,
//   state changes). The streaming thread never takes it.
// - m_RendererLock is the streaming lock: Receive holds it around
//   DoRenderSample. OnStartStreaming and OnStopStreaming run under it, so
//   they never overlap DoRenderSample.
// - Stop never blocks on a DoRenderSample that does not return: it waits
//   kStopGraceMs for m_RendererLock; if that fails, the filter is stopped
//   anyway and OnStopStreaming runs on the streaming thread as soon as the
//   stuck DoRenderSample returns. Pausing such a filter again fails with
//   VFW_E_WRONG_STATE until then.
// - EndOfStream posts EC_COMPLETE (p2: this filter) once per run.
#pragma once

#include <memory>

#include "platform/base/amfilter.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
  public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  protected:
    CBaseRenderer* const m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;  // "In"

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // --- the hooks a renderer overrides ------------------------------------
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type) {
        (void)type;
        return S_OK;
    }
    virtual HRESULT CompleteConnect(IPin* receivePin) {
        (void)receivePin;
        return S_OK;
    }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    // S_OK: render now; S_FALSE: wait until *start on the clock; an error:
    // drop the sample. The default waits only while running with a clock
    // and a sample start time.
    virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                                        REFERENCE_TIME* end);

    // --- called by the input pin on the streaming thread -------------------
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

  protected:
    // Waits for the clock to reach `start` (stream time); false when the
    // wait was ended by pause, stop or a flush.
    bool WaitForRenderTime(REFERENCE_TIME start);
    // Streaming lock held: the deferred OnStopStreaming of a stuck render.
    void FinishPendingStop();

    friend class CRendererInputPin;

    std::unique_ptr<CRendererInputPin> m_pInputPin;
    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    CAMEvent m_evWake{true};                   // ends a presentation wait
    std::atomic<bool> m_bAbort{false};         // set by pause, stop and flush
    std::atomic<bool> m_bStreaming{false};     // OnStartStreaming ran, OnStopStreaming not yet
    std::atomic<bool> m_bStopPending{false};   // OnStopStreaming owed by a stuck render
    std::atomic<bool> m_bEOSDelivered{false};  // EC_COMPLETE sent this run
};
