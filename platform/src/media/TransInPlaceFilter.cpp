/*
 * Implements a transform filter that modifies or inspects a sample in its own buffer. While
 * connecting, the output pin tries to give downstream the upstream allocator; if that fails,
 * DecideBufferSize sizes a separate one. StartStreaming records in m_bPassThrough whether both
 * pins ended up sharing an allocator. Receive then either works on the incoming sample itself or
 * copies it into an output sample first, and delivers the result.
 */
#include <cstring>

#include "platform/base/transip.h"

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter,
                                               HRESULT* phr, LPCWSTR name)
    : CTransformOutputPin(objectName, filter, phr, name), m_pInPlace(filter) {}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    *allocator = nullptr;
    CTransformInputPin* input = m_pTransformFilter->InputPin();
    // Pass the upstream buffers straight through when we may work on them
    // and downstream takes them. Read-only buffers that the filter writes
    // get copied into buffers of another allocator: copying within one could
    // wait for itself.
    if (input && input->IsConnected() && m_pInPlace->CanPassThrough()) {
        if (ComPtr<IMemAllocator> upstream = input->Allocator()) {
            // Downstream is told whether the buffers are read-only, because they still belong to
            // the upstream allocator. A refusal falls through to the base class's choice.
            if (SUCCEEDED(pin->NotifyAllocator(upstream.Get(), input->IsReadOnly()))) {
                *allocator = upstream.Detach();
                return S_OK;
            }
        }
    }
    return CTransformOutputPin::DecideAllocator(pin, allocator);
}

CTransInPlaceFilter::CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData) {}

bool CTransInPlaceFilter::CanPassThrough() {
    // A filter that just reads can pass on any buffer; one that modifies data needs writable
    // input. Without pins the answer is false.
    return m_pInput && (!m_bModifiesData || !m_pInput->IsReadOnly());
}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    // Both pins are created together, so testing the input is enough. The output must be the
    // in-place pin, since its DecideAllocator is what offers the upstream buffers.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = std::make_unique<CTransformInputPin>("in-place input", this, &hr, u"Input");
        m_pOutput =
            std::make_unique<CTransInPlaceOutputPin>("in-place output", this, &hr, u"Output");
    }
    if (n == 0) return m_pInput.get();
    if (n == 1) return m_pOutput.get();
    return nullptr;
}

HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    // Input and output share one set of bytes, so the two types have to be equal.
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // The single type on offer is the input's current one, at position 0.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    return type->Set(m_pInput->CurrentMediaType());
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES want = *props;
    ALLOCATOR_PROPERTIES upstream;
    ComPtr<IMemAllocator> in = m_pInput->Allocator();
    // Matching the upstream buffer size makes room for whatever sample fits upstream. A cBuffers
    // of 0 means the upstream allocator has not been configured, and the size then comes from the
    // media type.
    if (in && SUCCEEDED(in->GetProperties(&upstream)) && upstream.cBuffers > 0) {
        want.cBuffers = upstream.cBuffers;
        want.cbBuffer = upstream.cbBuffer;
    } else {
        const CMediaType& type = m_pInput->CurrentMediaType();
        want.cBuffers = 1;
        want.cbBuffer = static_cast<LONG>(type.GetSampleSize());
        // A type without a fixed sample size falls back to the bitmap size from its video header;
        // with neither, the size cannot be determined.
        if (want.cbBuffer <= 0) {
            const VIDEOINFOHEADER* vih = type.VideoInfo();
            want.cbBuffer = vih ? static_cast<LONG>(GetBitmapSize(&vih->bmiHeader)) : 0;
        }
        if (want.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    }
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may adjust the request. Fewer buffers than wanted are accepted as long as
    // there is one, but smaller buffers are not, because Copy could then fail.
    return actual.cbBuffer < want.cbBuffer || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT CTransInPlaceFilter::StartStreaming() {
    ComPtr<IMemAllocator> in = m_pInput ? m_pInput->Allocator() : nullptr;
    ComPtr<IMemAllocator> out = m_pOutput ? m_pOutput->Allocator() : nullptr;
    // Decided once per run from the allocators the pins really hold, so Receive need not compare
    // them for every sample.
    m_bPassThrough = in && in == out && CanPassThrough();
    return S_OK;
}

HRESULT CTransInPlaceFilter::Copy(IMediaSample* in, IMediaSample* out) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (FAILED(hr)) return hr;
    hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    const LONG length = in->GetActualDataLength();
    // Checked against the destination's capacity, so that memcpy cannot write past its end.
    if (length < 0 || length > out->GetSize()) return E_FAIL;
    std::memcpy(dst, src, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a type change, which must travel with the data. The returned
    // type is a copy that the caller has to free.
    if (in->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    return S_OK;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
    IMediaSample* work = nullptr;
    {
        CAutoLock receive(&m_csReceive);
        if (IsStopped()) return VFW_E_WRONG_STATE;
        if (m_bPassThrough) {
            work = sample;
            // Takes a reference of our own, so both paths can end in the same Release.
            work->AddRef();
        } else {
            HRESULT hr = InitializeOutputSample(sample, &work);
            if (FAILED(hr)) return hr;
            hr = Copy(sample, work);
            if (FAILED(hr)) {
                work->Release();
                return hr;
            }
        }
        HRESULT hr = Transform(work);
        if (hr != S_OK) {
            work->Release();
            // S_FALSE drops the sample, yet upstream gets S_OK and keeps sending. In the copying
            // path, InitializeOutputSample marks the next sample from m_bSampleSkipped.
            if (hr == S_FALSE) {
                m_bSampleSkipped = true;
                return S_OK;
            }
            return hr;
        }
        m_bSampleSkipped = false;
    }
    // Delivered after m_csReceive is released, so a blocking downstream filter does not hold up
    // Stop.
    HRESULT hr = m_pOutput->Deliver(work);
    work->Release();
    return hr;
}
