/*
 * Passes byte-stream samples to a BlockFileWriter that is open from Pause to Stop. Receive turns a
 * sample's start time into a file position and hands the bytes to Append, whose result goes back
 * upstream unchanged. The file name has a lock of its own, so it can be set or read without the
 * filter lock, and Pause works from a copy. Disk failures come back through the callback given to
 * Open, which posts them as an event.
 */
#include "Dump.h"

#include <cstring>
#include <new>

CDumpInputPin::CDumpInputPin(CDump* dump, HRESULT* phr)
    : CBaseInputPin("dump input", dump, &dump->m_csFilter, phr, u"Input"), m_dump(dump) {}

HRESULT CDumpInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDumpInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || !data || length < 0 || length > sample->GetSize())
        return S_OK;
    REFERENCE_TIME start = -1, end = -1;
    // Append takes a negative position as "right after the previous data". start is set again here
    // because a failing GetTime may have changed it.
    if (FAILED(sample->GetTime(&start, &end)) || start < 0) start = -1;
    return m_dump->m_writer.Append(data, static_cast<size_t>(length), start);
}

HRESULT CDumpInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // This is only a request: EC_COMPLETE may be posted before the last bytes are written. Close,
    // called from Stop, waits for them.
    m_dump->m_writer.Flush();
    return m_dump->NotifyEvent(EC_COMPLETE, S_OK,
                               reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_dump)));
}

CUnknown* CDump::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CDump(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CDump::CDump(IUnknown* outer, HRESULT* phr, lumora::recording::BlockFileWriter::Options options)
    : CBaseFilter("Dump", outer, &m_csFilter, CLSID_Dump), m_options(std::move(options)) {
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CDumpInputPin>(this, &hr);
    if (phr) *phr = hr;
}

CDump::~CDump() {
    m_writer.Close();
}

HRESULT CDump::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDump::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
    if (!fileName) return E_POINTER;
    if (!*fileName) return E_INVALIDARG;
    std::lock_guard lock(m_nameLock);
    m_fileName = fileName;
    return S_OK;
}

HRESULT CDump::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    std::lock_guard lock(m_nameLock);
    if (m_fileName.empty()) return E_FAIL;
    // Leaves room for the terminator: a name of 6 characters takes 14 bytes. The caller frees the
    // copy with CoTaskMemFree.
    const size_t bytes = (m_fileName.size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, m_fileName.c_str(), bytes);
    *fileName = copy;
    if (type) {
        *type = AM_MEDIA_TYPE{};
        type->majortype = MEDIATYPE_Stream;
    }
    return S_OK;
}

CBasePin* CDump::GetPin(int n) {
    return n == 0 ? m_pInput.get() : nullptr;
}

HRESULT CDump::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped && m_pInput->IsConnected()) {
        std::u16string name;
        {
            std::lock_guard nameLock(m_nameLock);
            name = m_fileName;
        }
        if (name.empty()) return E_UNEXPECTED;
        // The writer is opened before the base class activates the pin, since Append refuses data
        // while no file is open. The callback can run on the writer thread, so it must not lead to
        // Close, which joins that thread.
        HRESULT hr = m_writer.Open(WideToUtf8(name.c_str()), m_options, [this](HRESULT failure) {
            NotifyEvent(EC_STREAM_ERROR_STOPPED, failure, 0);
        });
        if (FAILED(hr)) return hr;
        hr = CBaseFilter::Pause();
        if (FAILED(hr)) m_writer.Close();
        return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT CDump::Stop() {
    CAutoLock lock(&m_csFilter);
    // A failed write has been reported as an event; Stop itself succeeds.
    m_writer.Close();
    return CBaseFilter::Stop();
}
