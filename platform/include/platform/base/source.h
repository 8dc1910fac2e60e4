// CSource and CSourceStream: a push source with one streaming thread per
// output pin. A stream overrides:
//
//   GetMediaType(position, type) or GetMediaType(type)   types it offers
//   CheckMediaType(type)          (default: equal to one it offers)
//   DecideBufferSize(alloc, props)
//   FillBuffer(sample)            S_OK: deliver it; S_FALSE: end of stream;
//                                 an error: end the stream with an event
//   OnThreadCreate()              on the new thread, before the first frame
//   OnThreadStartPlay()           on the thread, each time the filter runs
//   OnThreadDestroy()             after the last FillBuffer
//
// The thread is created when the filter pauses from stopped and ends when it
// stops. It calls FillBuffer and delivers only while the filter runs (a live
// source: nothing is cued in pause). When FillBuffer fails, the stream posts
// EC_ERRORABORT (or EC_DEVICE_LOST for VFW_E_DEVICE_LOST, with the filter
// as parameter), delivers end-of-stream and idles until Stop; the rest of
// the graph keeps running. An exception from FillBuffer, a hook or the
// downstream filters counts as a failure of that call (E_OUTOFMEMORY for
// bad_alloc).
// Pause fails with E_OUTOFMEMORY (or the system's reason) when the thread
// cannot be created.
//
// Threads and locks:
// - The streaming thread runs FillBuffer, GetDeliveryBuffer and Deliver; it
//   never takes the filter lock (pStateLock()): Stop holds that lock while
//   it waits for the thread. FillBuffer must return within a bounded time
//   (use timeouts on devices); a stream that shares data with control calls
//   guards it with m_cSharedState.
// - Stop (Inactive, application thread, filter lock held): tells the thread
//   to stop, decommits the allocator so that a GetBuffer wait returns, then
//   waits for the thread. If the thread is inside Deliver, that is inside a
//   downstream filter, and has not come back after kStopGraceMs, Stop leaves
//   it behind: it calls OnThreadDestroy itself and returns. The thread keeps
//   the filter alive with a reference, calls no hook again, and ends as soon
//   as the downstream call returns. A stuck sink therefore never hangs Stop.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "platform/base/amfilter.h"

class CSource;

// How long Stop waits for a streaming thread that is inside a downstream
// filter before it leaves the thread behind.
inline constexpr DWORD kStopGraceMs = 1000;

class CSourceStream : public CBaseOutputPin {
  public:
    CSourceStream(const char* objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName);
    ~CSourceStream() override;

    // --- the hooks a stream overrides --------------------------------------
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // One type: override this; several: override GetMediaType(int, ...).
    virtual HRESULT GetMediaType(CMediaType* type);
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }

    // --- provided ------------------------------------------------------------
    HRESULT Active() override;    // commit, start the thread
    HRESULT Inactive() override;  // stop the thread, decommit
    bool ThreadExists() const { return m_thread != nullptr; }
    // Wakes the thread after the filter's state changed (CSource calls it).
    void NotifyStateChange();

  protected:
    // On the streaming thread: whether Stop has been asked for. A FillBuffer
    // that waits (pacing, a device) waits with WaitForStop, which returns
    // true at once when Stop comes, false after `ms` milliseconds.
    bool StopRequested() const;
    bool WaitForStop(DWORD ms);

    CSource* const m_pFilter;
    CCritSec m_cSharedState;

  private:
    struct Thread;
    static void ThreadMain(std::shared_ptr<Thread> t);
    void StopThread();

    std::shared_ptr<Thread> m_thread;  // application thread only
};

class CSource : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    CSource(const char* name, IUnknown* outer, REFCLSID clsid);
    // Stops first if still active; derived classes stop in their own
    // destructor when FillBuffer uses their members.
    ~CSource() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

    // The streams learn of the new state at once.
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // Adds a stream (usually in the derived constructor) and keeps it.
    CSourceStream* AddPin(std::unique_ptr<CSourceStream> stream);
    CCritSec* pStateLock() { return &m_cStateLock; }

  protected:
    CCritSec m_cStateLock;  // the filter lock
    std::vector<std::unique_ptr<CSourceStream>> m_paStreams;
};
