// The filter and pin base classes: state, clock and graph membership of a
// filter; connection, media-type agreement and allocator choice of pins;
// push streaming through IMemInputPin; pin and media-type enumerators.
//
// Locks:
// - The filter lock (the CCritSec passed to CBaseFilter and to every pin) is
//   taken by all control calls: Stop, Pause, Run, GetState, SetSyncSource,
//   JoinFilterGraph, FindPin, QueryFilterInfo, and on the pins Connect,
//   ReceiveConnection, Disconnect, ConnectionMediaType. Connect holds the
//   upstream filter's lock while it calls into the downstream pin, so locks
//   are taken upstream first.
// - Streaming threads never take the filter lock. Stop holds it while it
//   waits for a filter's own streaming work, so code on a streaming thread
//   that took it could deadlock.
// - State (m_State, m_tStart) is atomic so that streaming threads read it
//   without the lock.
//
// Threads:
// - Application thread: everything above, plus Active/Inactive/Run of the
//   pins, which CBaseFilter calls under the filter lock on every connected pin.
// - Upstream streaming thread: Receive, ReceiveMultiple, EndOfStream,
//   BeginFlush, EndFlush, NewSegment of input pins.
// - Any thread: NotifyEvent, QueryPinInfo, QueryDirection, QueryId,
//   IsConnected, IsStopped.
//
// Lifetime: pins live inside their filter and share its reference count
// (AddRef on a pin is AddRef on the filter). A connection holds a reference
// to the peer pin, and so to the peer filter; the graph breaks connections
// before it lets filters go.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/base/mtype.h"
#include "platform/base/wxutil.h"
#include "platform/dshow.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
  public:
    // `lock` is the filter lock; it belongs to the derived class and must
    // outlive this object.
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetClassID(CLSID* clsid) override;

    // Stop calls Inactive on every connected pin (the pins decommit their
    // allocators, which unblocks GetBuffer), Pause from stopped calls Active
    // (output pins commit), Run from stopped pauses first and then calls Run
    // on the connected pins.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;  // by pin name
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;  // E_NOTIMPL

    // Pins, in their fixed order. GetPin returns null past the end.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    // Filters whose pins come and go (a tee) bump the version so that
    // enumerators report VFW_E_ENUM_OUT_OF_SYNC.
    void IncrementPinVersion() { ++m_PinVersion; }
    LONG GetPinVersion() const { return m_PinVersion; }

    // Clock time minus the run start; VFW_E_NO_CLOCK without a clock.
    HRESULT StreamTime(REFERENCE_TIME* time);
    // Posts an event to the graph the filter is in (E_NOTIMPL when in none).
    // Any thread; never waits for more than the graph's short queue lock.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

    bool IsActive() const { return m_State != State_Stopped; }
    bool IsStopped() const { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    CCritSec* FilterLock() const { return m_pLock; }
    // Not reference-counted: valid while the filter is in the graph.
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    const std::u16string& FilterName() const { return m_name; }

  protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    // Written under the filter lock while stopped (SetSyncSource); read by
    // streaming threads while active.
    IReferenceClock* m_pClock = nullptr;
    std::atomic<REFERENCE_TIME> m_tStart{0};
    const CLSID m_clsid;
    CCritSec* const m_pLock;
    std::u16string m_name;
    IFilterGraph* m_pGraph = nullptr;

  private:
    std::mutex m_sinkLock;               // guards m_pSink against a graph that is going away
    IMediaEventSink* m_pSink = nullptr;  // weak, like m_pGraph
    std::atomic<LONG> m_PinVersion{1};
};

class CBasePin : public CUnknown, public IPin {
  public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
             LPCWSTR pinName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;  // the filter's count
    ULONG NonDelegatingRelease() override;

    // Connect with a null or partial type tries this pin's types first, then
    // the receiving pin's.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;  // VFW_E_NOT_STOPPED while the filter runs
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;  // E_NOTIMPL
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Connection hooks, all under the filter lock on the application thread.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type);  // stores the type
    virtual HRESULT CheckConnect(IPin* pin);               // directions differ
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The types this pin proposes, position 0 first: S_OK, or
    // VFW_S_NO_MORE_ITEMS past the last. The default proposes none.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    LONG GetMediaTypeVersion() const { return m_TypeVersion; }
    void IncrementTypeVersion() { ++m_TypeVersion; }

    // State hooks, called by CBaseFilter under the filter lock for connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }  // not AddRef'd
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const std::u16string& Name() const { return m_name; }
    CBaseFilter* Filter() const { return m_pFilter; }

  protected:
    // Tries `type` (fully specified) or, for a partial or null type, the
    // proposals of both pins.
    virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
    virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT DisconnectInternal();

    const std::u16string m_name;
    IPin* m_Connected = nullptr;  // one reference while connected
    const PIN_DIRECTION m_dir;
    CCritSec* const m_pLock;
    CBaseFilter* const m_pFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    double m_dRate = 1.0;

  private:
    std::atomic<LONG> m_TypeVersion{1};
};

// An output pin that pushes samples into the connected IMemInputPin.
class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;            // the peer must offer IMemInputPin
    HRESULT CompleteConnect(IPin* receivePin) override;  // DecideAllocator
    HRESULT BreakConnect() override;
    // Commit and decommit the allocator of the connection.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // The peer's allocator if it offers one and DecideBufferSize accepts it,
    // else our own CMemAllocator; then NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    // Sets the allocator's properties for this connection (application thread,
    // filter lock held).
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // Streaming thread. GetDeliveryBuffer blocks until a buffer is free or
    // the allocator is decommitted (VFW_E_NOT_COMMITTED).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* end, DWORD flags);
    // Hands the sample to the peer's Receive on this thread; the caller keeps
    // its reference and releases it afterwards.
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Output pins receive none of these.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    // The allocator and peer of the connection with one reference each (null
    // when not connected); safe on a streaming thread.
    ComPtr<IMemAllocator> Allocator();
    ComPtr<IMemInputPin> PeerInputPin();

  protected:
    // Written under the filter lock and m_peerLock (connection), read by
    // streaming threads under m_peerLock only.
    void SetConnectionObjects(IMemInputPin* pin, IMemAllocator* allocator);
    IMemAllocator* m_pAllocator = nullptr;
    IMemInputPin* m_pInputPin = nullptr;
    std::mutex m_peerLock;
};

// An input pin that accepts pushed samples.
class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                  LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // + IMemInputPin

    // Application thread, during connection.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Streaming thread. The base checks the state (VFW_E_WRONG_STATE when
    // stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after an error)
    // and a type change carried by the sample (CheckMediaType); derived pins
    // call it first.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;  // S_OK unless every output pin downstream says no

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;  // decommits the allocator

    // S_OK when a sample may be processed now.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return m_bFlushing; }
    bool IsReadOnly() const { return m_bReadOnly; }
    // The allocator of the connection with one reference (may be null).
    ComPtr<IMemAllocator> Allocator();

  protected:
    IMemAllocator* m_pAllocator = nullptr;  // guarded by m_allocLock
    std::mutex m_allocLock;
    std::atomic<bool> m_bReadOnly{false};
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bRunTimeError{false};
};

// Enumerates a filter's pins through GetPinCount/GetPin; holds the filter.
class CEnumPins : public IEnumPins {
  public:
    CEnumPins(CBaseFilter* filter, const CEnumPins* copy = nullptr);
    virtual ~CEnumPins();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** out) override;

  private:
    std::atomic<ULONG> m_cRef{1};
    CBaseFilter* m_pFilter;
    int m_Position = 0;
    LONG m_Version;
};

// Enumerates a pin's proposals through GetMediaType; holds the pin.
class CEnumMediaTypes : public IEnumMediaTypes {
  public:
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copy = nullptr);
    virtual ~CEnumMediaTypes();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** out) override;

  private:
    std::atomic<ULONG> m_cRef{1};
    CBasePin* m_pPin;
    int m_Position = 0;
    LONG m_Version;
};
