// CTransInPlaceFilter: a transform whose output is its input, changed in
// place. A filter overrides CheckInputType and Transform(sample) only; the
// output type is always the input type.
//
// Buffers: when the output connects, the filter offers the input
// connection's allocator downstream. If downstream takes it and the filter
// may work on the upstream buffer (upstream did not mark its samples
// read-only, or the filter only reads them), samples flow through untouched
// and Transform works on the upstream buffer (no copy); read-only stays
// read-only downstream. Otherwise Receive copies each sample into a buffer
// of the output allocator first.
//
// Threads and locks: as CTransformFilter (Transform runs on the upstream
// streaming thread under m_csReceive, which is released before delivery).
#pragma once

#include "platform/base/transfrm.h"

class CTransInPlaceFilter : public CTransformFilter {
  public:
    // `modifiesData` false: Transform only reads the picture, so read-only
    // upstream samples pass through too.
    CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid,
                        bool modifiesData = true);

    // --- the hooks a filter overrides -------------------------------------
    HRESULT CheckInputType(const CMediaType* in) override = 0;
    // Change the picture in place; S_FALSE drops the frame.
    virtual HRESULT Transform(IMediaSample* sample) = 0;

    // --- provided ----------------------------------------------------------
    CBasePin* GetPin(int n) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;  // the input's type
    // In copy mode: the input allocator's count and size, else one buffer of
    // the input's sample size.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT StartStreaming() override;

    // Whether samples pass through without a copy (valid while streaming).
    bool UsingPassThrough() const { return m_bPassThrough; }

  protected:
    // The two-sample Transform of the base is not used here.
    HRESULT Transform(IMediaSample*, IMediaSample*) final { return E_UNEXPECTED; }
    // Copies data, length and sample properties; E_FAIL when `in` does not fit.
    HRESULT Copy(IMediaSample* in, IMediaSample* out);

    // Whether Transform may work on the upstream buffers.
    bool CanPassThrough();

    friend class CTransInPlaceOutputPin;
    const bool m_bModifiesData;
    std::atomic<bool> m_bPassThrough{false};
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
  public:
    CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                           LPCWSTR name);
    // Offers the input connection's allocator first.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;

  private:
    CTransInPlaceFilter* const m_pInPlace;
};
