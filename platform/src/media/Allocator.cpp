#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/base/allocator.h"

// ---------------------------------------------------------------------------
// CMediaSample
// ---------------------------------------------------------------------------

CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, BYTE* buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_lActual(length), m_pAllocator(allocator) {}

CMediaSample::~CMediaSample() {
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        AddRef();
        *ppv = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CMediaSample::Release() {
    const ULONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The allocator may delete this sample (a decommit that waited for it).
        m_pAllocator->ReleaseBuffer(this);
    }
    return left;
}

void CMediaSample::ResetProperties() {
    m_dwFlags = 0;
    m_lActual = m_cbBuffer;
    m_Start = m_End = 0;
    m_MediaStart = m_MediaEnd = 0;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
    if (length < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end) return E_POINTER;
    if (!(m_dwFlags & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    if (m_dwFlags & kStopValid) {
        *end = m_End;
        return S_OK;
    }
    *end = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start) {
        m_dwFlags &= ~(kTimeValid | kStopValid);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= kTimeValid;
    if (end) {
        m_End = *end;
        m_dwFlags |= kStopValid;
    } else {
        m_dwFlags &= ~kStopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() {
    return (m_dwFlags & kSyncPoint) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    m_dwFlags = sync ? (m_dwFlags | kSyncPoint) : (m_dwFlags & ~kSyncPoint);
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() {
    return (m_dwFlags & kPreroll) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    m_dwFlags = preroll ? (m_dwFlags | kPreroll) : (m_dwFlags & ~kPreroll);
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!(m_dwFlags & kTypeChanged) || !m_pMediaType) return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~kTypeChanged;
    if (!type) return S_OK;
    m_pMediaType = CreateMediaType(type);
    if (!m_pMediaType) return E_OUTOFMEMORY;
    m_dwFlags |= kTypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & kDiscontinuity) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    m_dwFlags = discontinuity ? (m_dwFlags | kDiscontinuity) : (m_dwFlags & ~kDiscontinuity);
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!(m_dwFlags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        m_dwFlags &= ~kMediaTimeValid;
        return S_OK;
    }
    if (!end) return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *end;
    m_dwFlags |= kMediaTimeValid;
    return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseAllocator
// ---------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(name, outer) {
    if (phr) *phr = S_OK;
}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 ||
        request->cbAlign < 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != static_cast<LONG>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = request->cbAlign == 0 ? 1 : request->cbAlign;
    m_lPrefix = request->cbPrefix;
    m_bChanged = true;
    *actual = ALLOCATOR_PROPERTIES{m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::lock_guard lock(m_lock);
    *props = ALLOCATOR_PROPERTIES{m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard lock(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
    if (m_bDecommitInProgress) {
        // Samples are still out: keep the buffers and carry on with them.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bChanged = false;
    m_bCommitted = true;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    {
        std::lock_guard lock(m_lock);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = false;
        if (m_lAllocated == static_cast<LONG>(m_lFree.size()))
            Free();
        else
            m_bDecommitInProgress = true;
    }
    m_bufferFree.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                  DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* taken = nullptr;
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_lFree.empty()) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_bufferFree.wait(lock);
        }
        taken = m_lFree.back();
        m_lFree.pop_back();
        taken->m_cRef.store(1, std::memory_order_relaxed);
    }
    // Each sample out keeps the allocator alive; ReleaseBuffer gives it back.
    GetOwner()->AddRef();
    *sample = taken;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    auto* own = static_cast<CMediaSample*>(sample);
    {
        std::lock_guard lock(m_lock);
        own->ResetProperties();
        m_lFree.push_back(own);
        if (m_bDecommitInProgress && m_lAllocated == static_cast<LONG>(m_lFree.size())) {
            m_bDecommitInProgress = false;
            Free();
        }
    }
    m_bufferFree.notify_one();
    GetOwner()->Release();  // may delete this allocator
    return S_OK;
}

void CBaseAllocator::AddFreeSample(CMediaSample* sample) {
    m_lFree.push_back(sample);
    ++m_lAllocated;
}

LONG CBaseAllocator::OutstandingCount() {
    std::lock_guard lock(m_lock);
    return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

bool CBaseAllocator::IsCommitted() {
    std::lock_guard lock(m_lock);
    return m_bCommitted;
}

// ---------------------------------------------------------------------------
// CMemAllocator
// ---------------------------------------------------------------------------

void CMemAllocator::AlignedFree::operator()(BYTE* p) const {
    std::free(p);
}

CMemAllocator::CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr)
    : CBaseAllocator(name, outer, phr) {}

CMemAllocator::~CMemAllocator() {
    m_lFree.clear();
    m_samples.clear();
}

HRESULT CMemAllocator::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator("memory allocator", outer, &hr);
    if (!allocator) return E_OUTOFMEMORY;
    hr = allocator->NonDelegatingQueryInterface(riid, ppv);
    if (FAILED(hr)) delete allocator;
    return hr;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    ALLOCATOR_PROPERTIES want = *request;
    if (want.cbAlign == 0) want.cbAlign = 1;
    if (want.cbAlign < 0 || (want.cbAlign & (want.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (want.cBuffers < 0 || want.cbBuffer < 0 || want.cbPrefix < 0) return E_INVALIDARG;
    // Each buffer with its prefix is rounded up to the alignment.
    int64_t slot = static_cast<int64_t>(want.cbBuffer) + want.cbPrefix;
    slot = (slot + want.cbAlign - 1) / want.cbAlign * want.cbAlign;
    if (slot > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    if (slot * want.cBuffers > (int64_t{1} << 36)) return E_OUTOFMEMORY;
    want.cbBuffer = static_cast<LONG>(slot - want.cbPrefix);
    return CBaseAllocator::SetProperties(&want, actual);
}

HRESULT CMemAllocator::Alloc() {
    Free();
    const size_t align =
        std::max<size_t>(static_cast<size_t>(m_lAlignment), alignof(std::max_align_t));
    const size_t slot = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
    size_t total = slot * static_cast<size_t>(m_lCount);
    total = (total + align - 1) / align * align;
    auto* block = static_cast<BYTE*>(std::aligned_alloc(align, total));
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, total);
    m_pBuffer.reset(block);
    m_samples.reserve(static_cast<size_t>(m_lCount));
    for (LONG i = 0; i < m_lCount; ++i) {
        BYTE* data = block + slot * static_cast<size_t>(i) + static_cast<size_t>(m_lPrefix);
        m_samples.push_back(std::make_unique<CMediaSample>("sample", this, data, m_lSize));
        AddFreeSample(m_samples.back().get());
    }
    return S_OK;
}

void CMemAllocator::Free() {
    m_lFree.clear();
    m_samples.clear();
    m_pBuffer.reset();
    m_lAllocated = 0;
}
