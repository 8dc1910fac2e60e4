// CTransformFilter: one input pin, one output pin, a new output sample for
// every input sample. A filter overrides these hooks and nothing else:
//
//   CheckInputType(in)              may the input pin take this type?
//   CheckTransform(in, out)         may this output type follow that input?
//   GetMediaType(position, out)     output types to propose, once the input
//                                   is connected (VFW_S_NO_MORE_ITEMS past
//                                   the last)
//   DecideBufferSize(alloc, props)  set the output allocator's properties
//   CompleteConnect(dir, peer)      a pin finished connecting
//   StartStreaming()                leaving stopped (Pause)
//   StopStreaming()                 entering stopped (Stop)
//   Transform(in, out)              fill `out` from `in`; S_FALSE drops the
//                                   frame, an error stops the stream
//
// Threads and locks:
// - m_csFilter is the filter lock: connection, state changes, and the
//   connection hooks (CheckInputType, CheckTransform, GetMediaType,
//   DecideBufferSize, CompleteConnect) run under it on the application thread.
// - m_csReceive is the streaming lock. Receive runs on the upstream
//   streaming thread and holds it while it gets the output buffer and calls
//   Transform; it is released before the sample is delivered downstream, so
//   a downstream filter that blocks never holds up our Stop.
// - StartStreaming runs under both locks when the filter pauses from
//   stopped; StopStreaming under both when it stops, after the output
//   allocator was decommitted, so it never overlaps Transform.
// - Stop: the input pin decommits (upstream's GetBuffer returns), the
//   output pin decommits (our own GetBuffer in Receive returns), then
//   m_csReceive is taken, which waits for a Transform in progress to end.
//
// Connection order: the input first; the output connects only while the
// input is connected, and disconnecting the input leaves the output alone.
#pragma once

#include <memory>

#include "platform/base/amfilter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                       LPCWSTR name);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

  protected:
    CTransformFilter* const m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                        LPCWSTR name);

    HRESULT CheckConnect(IPin* pin) override;  // E_UNEXPECTED before the input
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;

  protected:
    CTransformFilter* const m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
  public:
    CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    // Pin 0 is the input ("Input"), pin 1 the output ("Output"); created on
    // first use so that a derived GetPin can make pins of its own.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;

    // The pins (created on first use, like GetPin).
    CTransformInputPin* InputPin() { return static_cast<CTransformInputPin*>(GetPin(0)); }
    CTransformOutputPin* OutputPin() { return static_cast<CTransformOutputPin*>(GetPin(1)); }

    // --- the hooks a filter overrides -------------------------------------
    virtual HRESULT CheckInputType(const CMediaType* in) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin);  // S_OK
    virtual HRESULT StartStreaming();                                      // S_OK
    virtual HRESULT StopStreaming();                                       // S_OK
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);        // E_UNEXPECTED

    // --- plumbing that rarely needs overriding ----------------------------
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* type);  // S_OK
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin);               // S_OK
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);                          // S_OK
    // What the input pin asks of the upstream allocator; E_NOTIMPL: nothing.
    virtual HRESULT GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props);
    // Streaming thread, from the input pin.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  protected:
    // Gets an output buffer and carries the input's times, media times,
    // sync point, preroll and discontinuity over. Under m_csReceive.
    virtual HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);

    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    std::unique_ptr<CTransformInputPin> m_pInput;
    std::unique_ptr<CTransformOutputPin> m_pOutput;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    bool m_bEOSDelivered = false;  // under m_csFilter
    std::atomic<bool> m_bSampleSkipped{false};
};
