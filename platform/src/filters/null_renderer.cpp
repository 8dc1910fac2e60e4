// Null Renderer: takes any type and discards every sample. It renders on
// arrival rather than waiting for the sample's time: in a live graph the
// frame is already due, and a source running unpaced (tests, benchmarks)
// should not be slowed down to the clock by a sink that shows nothing.
#include "platform/base/streams.h"
#include "platform/objbase.h"
#include "create_object.h"

namespace {

class CNullRenderer final : public CBaseRenderer {
  public:
    CNullRenderer(IUnknown* outer, HRESULT* phr)
        : CBaseRenderer(CLSID_NullRenderer, "Null Renderer", outer, phr) {}

    HRESULT CheckMediaType(const CMediaType* type) override { return type ? S_OK : E_POINTER; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override {
        return S_OK;
    }
};

HRESULT CreateNullRenderer(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CNullRenderer>(outer, riid, ppv);
}

const lumora::registry::FilterEntry kNullRendererEntry{
    CLSID_NullRenderer,
    "Null Renderer",
    MERIT_DO_NOT_USE,
    {{"In", true, false, false, false, {}, "", {{GUID_NULL, GUID_NULL}}}},
};
const lumora::registry::BuiltinClass kNullRenderer{CLSID_NullRenderer, "Null Renderer",
                                                   CreateNullRenderer, &kNullRendererEntry};

}  // namespace
