// AVI Decompressor: turns every camera format into the frame the effect
// filter and the renderers work on, 24-bit BGR rows bottom-up. It is
// registered with a normal merit so that intelligent connect puts it
// between a camera and a filter that only takes RGB24.
//
// Accepted input (VIDEOINFOHEADER formats): YUY2, MJPG, I420/IYUV, NV12,
// RGB32 either way up, RGB24 top-down, and RGB24 bottom-up, which is
// copied so that a graph that always places the decompressor still
// connects to a camera that already sends the final format.
//
// A frame that does not convert (a truncated or damaged JPEG picture, a
// sample shorter than its format) is dropped; the stream goes on.
#include <cstdlib>
#include <optional>

#include "platform/base/streams.h"
#include "platform/filters/frame_convert.h"
#include "platform/objbase.h"
#include "create_object.h"

namespace {

using lumora::video::ConvertResult;
using lumora::video::FrameConverter;
using lumora::video::InputFormat;
using lumora::video::Rgb24FrameSize;

// What the converter needs to know of an input type; nullopt when the type
// is not one the filter takes.
struct InputShape {
    InputFormat format;
    int width, height;
};

std::optional<InputShape> ShapeOf(const CMediaType* type) {
    if (!type || *type->Type() != MEDIATYPE_Video) return std::nullopt;
    const VIDEOINFOHEADER* vih = type->VideoInfo();
    if (!vih) return std::nullopt;
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    const GUID& sub = *type->Subtype();
    const bool topDown = bmi.biHeight < 0;
    if (bmi.biHeight == INT32_MIN) return std::nullopt;
    InputShape shape{InputFormat::kYUY2, bmi.biWidth, std::abs(bmi.biHeight)};
    if (sub == MEDIASUBTYPE_YUY2)
        shape.format = InputFormat::kYUY2;
    else if (sub == MEDIASUBTYPE_MJPG)
        shape.format = InputFormat::kMJPG;
    else if (sub == MEDIASUBTYPE_I420 || sub == MEDIASUBTYPE_IYUV)
        shape.format = InputFormat::kI420;
    else if (sub == MEDIASUBTYPE_NV12)
        shape.format = InputFormat::kNV12;
    else if (sub == MEDIASUBTYPE_RGB32 && bmi.biBitCount == 32)
        shape.format = topDown ? InputFormat::kRGB32TopDown : InputFormat::kRGB32;
    else if (sub == MEDIASUBTYPE_RGB24 && bmi.biBitCount == 24)
        shape.format = topDown ? InputFormat::kRGB24TopDown : InputFormat::kRGB24;
    else
        return std::nullopt;
    if (!lumora::video::IsValidInput(shape.format, shape.width, shape.height)) return std::nullopt;
    return shape;
}

class CAVIDecompressor final : public CTransformFilter {
  public:
    CAVIDecompressor(IUnknown* outer, HRESULT*)
        : CTransformFilter("AVI Decompressor", outer, CLSID_AVIDec) {}

    HRESULT CheckInputType(const CMediaType* in) override {
        return ShapeOf(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Bottom-up RGB24 of the input's width and (positive) height.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        const std::optional<InputShape> shape = ShapeOf(in);
        if (!shape || !out) return VFW_E_TYPE_NOT_ACCEPTED;
        if (*out->Type() != MEDIATYPE_Video || *out->Subtype() != MEDIASUBTYPE_RGB24)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const VIDEOINFOHEADER* vih = out->VideoInfo();
        if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER& bmi = vih->bmiHeader;
        if (bmi.biWidth != shape->width || bmi.biHeight != shape->height || bmi.biBitCount != 24 ||
            bmi.biCompression != BI_RGB)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (!type) return E_POINTER;
        if (position < 0) return E_INVALIDARG;
        if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        const CMediaType& in = m_pInput->CurrentMediaType();
        const std::optional<InputShape> shape = ShapeOf(&in);
        if (!shape) return E_UNEXPECTED;

        type->InitMediaType();
        type->SetType(&MEDIATYPE_Video);
        type->SetSubtype(&MEDIASUBTYPE_RGB24);
        type->SetFormatType(&FORMAT_VideoInfo);
        auto* vih =
            reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih) return E_OUTOFMEMORY;
        const size_t size = Rgb24FrameSize(shape->width, shape->height);
        vih->AvgTimePerFrame = in.VideoInfo()->AvgTimePerFrame;
        vih->dwBitRate = static_cast<DWORD>(std::min<uint64_t>(
            UINT32_MAX, vih->AvgTimePerFrame > 0
                            ? size * 8 * static_cast<uint64_t>(UNITS) / vih->AvgTimePerFrame
                            : 0));
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = shape->width;
        vih->bmiHeader.biHeight = shape->height;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = 24;
        vih->bmiHeader.biCompression = BI_RGB;
        vih->bmiHeader.biSizeImage = static_cast<DWORD>(size);
        type->SetSampleSize(static_cast<ULONG>(size));
        type->SetTemporalCompression(FALSE);
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        if (!allocator || !props) return E_POINTER;
        if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
        const std::optional<InputShape> shape = ShapeOf(&m_pInput->CurrentMediaType());
        if (!shape) return E_UNEXPECTED;
        const LONG size = static_cast<LONG>(Rgb24FrameSize(shape->width, shape->height));
        ALLOCATOR_PROPERTIES want = *props;
        want.cBuffers = std::max<LONG>(want.cBuffers, 1);
        want.cbBuffer = std::max(want.cbBuffer, size);
        want.cbAlign = std::max<LONG>(want.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        const HRESULT hr = allocator->SetProperties(&want, &actual);
        if (FAILED(hr)) return hr;
        return actual.cBuffers >= 1 && actual.cbBuffer >= size ? S_OK : E_FAIL;
    }

    HRESULT StartStreaming() override {
        const std::optional<InputShape> shape = ShapeOf(&m_pInput->CurrentMediaType());
        if (!shape || !converter_.Configure(shape->format, shape->width, shape->height))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        // A type change carried by the sample (already checked by the pin):
        // the same picture size in another layout keeps the output type.
        AM_MEDIA_TYPE* changed = nullptr;
        if (in->GetMediaType(&changed) == S_OK && changed) {
            const CMediaType type(*changed);
            DeleteMediaType(changed);
            const std::optional<InputShape> shape = ShapeOf(&type);
            if (!shape || shape->width != converter_.width() ||
                shape->height != converter_.height() ||
                !converter_.Configure(shape->format, shape->width, shape->height))
                return S_FALSE;
        }
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_POINTER;
        const LONG length = in->GetActualDataLength();
        const LONG capacity = out->GetSize();
        if (length < 0 || capacity < 0) return S_FALSE;
        const ConvertResult result = converter_.Convert({src, static_cast<size_t>(length)},
                                                        {dst, static_cast<size_t>(capacity)});
        if (result != ConvertResult::kOk) return S_FALSE;  // dropped, the stream goes on
        out->SetActualDataLength(static_cast<LONG>(converter_.output_size()));
        out->SetSyncPoint(TRUE);
        return S_OK;
    }

  private:
    FrameConverter converter_;  // streaming thread (and StartStreaming, under both locks)
};

HRESULT CreateAVIDecompressor(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CAVIDecompressor>(outer, riid, ppv);
}

using lumora::registry::PinMediaType;
const lumora::registry::FilterEntry kDecompressorEntry{
    CLSID_AVIDec,
    "AVI Decompressor",
    MERIT_NORMAL,
    {{"Input",
      false,
      false,
      false,
      false,
      {},
      "",
      {PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
       PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_MJPG},
       PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_I420},
       PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_IYUV},
       PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_NV12},
       PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
       PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}},
     {"Output",
      false,
      true,
      false,
      false,
      {},
      "",
      {PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}}},
};
const lumora::registry::BuiltinClass kDecompressor{CLSID_AVIDec, "AVI Decompressor",
                                                   CreateAVIDecompressor, &kDecompressorEntry};

}  // namespace
