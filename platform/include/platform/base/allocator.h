// Media samples and the memory allocator that hands them out.
//
// Ownership: a sample belongs to whoever holds a reference. GetBuffer hands
// one out with a single reference; a filter that passes it downstream keeps
// its own reference until Receive returns, and a filter that keeps a sample
// beyond Receive (a queue) AddRefs it. When the last reference goes, the
// sample returns to its allocator's free list; it is never deleted then.
// Every outstanding sample keeps its allocator alive.
//
// Threads: a sample is used by one thread at a time (the one that holds it)
// and has no lock. The allocator is thread-safe: GetBuffer runs on a
// streaming thread, ReleaseBuffer on whichever thread drops the last
// reference, Commit/Decommit on the application thread (the output pin's
// Active and Inactive), SetProperties during connection.
//
// Stop: Decommit wakes every thread blocked in GetBuffer with
// VFW_E_NOT_COMMITTED; the memory is freed when the last sample comes back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
  public:
    CMediaSample(const char* name, CBaseAllocator* allocator, BYTE* buffer, LONG length);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // The last release gives the sample back to its allocator.
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // For allocators that place samples over memory of their own.
    HRESULT SetPointer(BYTE* buffer, LONG length);

  protected:
    friend class CBaseAllocator;

    enum : DWORD {
        kSyncPoint = 0x1,
        kPreroll = 0x2,
        kDiscontinuity = 0x4,
        kTypeChanged = 0x8,
        kTimeValid = 0x10,
        kStopValid = 0x20,
        kMediaTimeValid = 0x40,
    };
    // Back to a fresh buffer: no flags, no times, no type, full length.
    void ResetProperties();

    DWORD m_dwFlags = 0;
    BYTE* m_pBuffer;
    LONG m_cbBuffer;
    LONG m_lActual;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    CBaseAllocator* m_pAllocator;
    std::atomic<ULONG> m_cRef{0};
};

// Bookkeeping of every allocator: properties, commit state, the free list
// and the wait for a free buffer. Derived classes provide the memory.
class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING
    // while samples are out; `actual` receives what was granted.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    // VFW_E_SIZENOTSET before SetProperties. Committing again while a
    // decommit waits for samples keeps the existing buffers.
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                      DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    // Samples handed out and not yet returned.
    LONG OutstandingCount();
    bool IsCommitted();

  protected:
    // Creates the memory and the samples for the current properties; called
    // by Commit under the allocator lock. Derived classes push the samples
    // with AddFreeSample.
    virtual HRESULT Alloc() = 0;
    // Frees memory and samples; every sample is back. Under the allocator lock.
    virtual void Free() = 0;
    void AddFreeSample(CMediaSample* sample);  // not owned: the derived class keeps it

    std::mutex m_lock;
    std::condition_variable m_bufferFree;
    std::vector<CMediaSample*> m_lFree;
    LONG m_lCount = 0;      // buffers
    LONG m_lSize = 0;       // bytes per buffer
    LONG m_lAlignment = 1;  // power of two
    LONG m_lPrefix = 0;
    LONG m_lAllocated = 0;    // samples created by Alloc
    bool m_bChanged = false;  // properties changed since the last Alloc
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
};

// Allocator over one block of heap memory (CLSID_MemoryAllocator).
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr);
    ~CMemAllocator() override;

    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // Rejects alignments that are not powers of two and sizes that overflow.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override;

  private:
    struct AlignedFree {
        void operator()(BYTE* p) const;
    };
    std::unique_ptr<BYTE, AlignedFree> m_pBuffer;
    std::vector<std::unique_ptr<CMediaSample>> m_samples;
};
