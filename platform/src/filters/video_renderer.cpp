// Default video renderer: shows 24-bit bottom-up BGR frames on the video host
// the GUI attaches through IVideoWindow::put_Owner (see
// platform/filters/video_host.h). It takes only that one layout, so that
// intelligent connect puts the decompressor in front of anything else.
//
// Frames are presented on arrival, like the null renderer: the preview
// shows live pictures, and the host repaints at its own pace anyway.
//
// Without a host, frames are dropped; window state (style, position,
// visibility, message drain) is kept and handed to the next host.
#include <mutex>

#include "create_object.h"
#include "platform/base/streams.h"
#include "platform/filters/video_host.h"
#include "platform/objbase.h"

namespace {

class CVideoRenderer final : public CBaseRenderer, public IVideoWindow {
  public:
    CVideoRenderer(IUnknown* outer, HRESULT* phr)
        : CBaseRenderer(CLSID_VideoRendererDefault, "Video Renderer", outer, phr) {}

    ~CVideoRenderer() override {
        // The host must not be called any more once the renderer is gone.
        std::lock_guard lock(hostLock_);
        host_ = nullptr;
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (!type) return E_POINTER;
        if (*type->Type() != MEDIATYPE_Video || *type->Subtype() != MEDIASUBTYPE_RGB24)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const VIDEOINFOHEADER* vih = type->VideoInfo();
        if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER& bmi = vih->bmiHeader;
        if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB || bmi.biWidth <= 0 ||
            bmi.biHeight <= 0 || GetBitmapSize(&bmi) == 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT SetMediaType(const CMediaType* type) override {
        std::lock_guard lock(hostLock_);
        format_ = type->VideoInfo()->bmiHeader;
        format_.biSize = sizeof(BITMAPINFOHEADER);
        format_.biSizeImage = GetBitmapSize(&format_);
        return S_OK;
    }

    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override {
        return S_OK;
    }

    // Streaming thread, under the streaming lock.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* bits = nullptr;
        if (FAILED(sample->GetPointer(&bits)) || !bits) return S_OK;
        const LONG length = sample->GetActualDataLength();
        std::lock_guard lock(hostLock_);
        // A short sample would make the host read past it: not shown.
        if (!host_ || length < 0 || static_cast<DWORD>(length) < format_.biSizeImage) return S_OK;
        host_->PresentFrame(format_, bits, static_cast<size_t>(length));
        return S_OK;
    }

    // --- IVideoWindow (application thread) ----------------------------------
    HRESULT put_WindowStyle(LONG style) override {
        std::lock_guard lock(hostLock_);
        style_ = style;
        return S_OK;
    }
    HRESULT get_WindowStyle(LONG* style) override {
        if (!style) return E_POINTER;
        std::lock_guard lock(hostLock_);
        *style = style_;
        return S_OK;
    }
    HRESULT put_Visible(LONG visible) override {
        if (visible != OATRUE && visible != OAFALSE) return E_INVALIDARG;
        std::lock_guard lock(hostLock_);
        visible_ = visible == OATRUE;
        if (host_) host_->SetVideoVisible(visible_);
        return S_OK;
    }
    HRESULT get_Visible(LONG* visible) override {
        if (!visible) return E_POINTER;
        std::lock_guard lock(hostLock_);
        *visible = visible_ ? OATRUE : OAFALSE;
        return S_OK;
    }
    // `owner` is an IVideoHost* (HandleFromVideoHost), or 0 to detach.
    HRESULT put_Owner(OAHWND owner) override {
        std::lock_guard lock(hostLock_);
        IVideoHost* next = VideoHostFromHandle(owner);
        if (next == host_) return S_OK;
        if (host_) host_->SetVideoVisible(false);
        host_ = next;
        owner_ = owner;
        if (host_) {
            host_->SetVideoRect(rect_);
            host_->SetVideoVisible(visible_);
        }
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* owner) override {
        if (!owner) return E_POINTER;
        std::lock_guard lock(hostLock_);
        *owner = owner_;
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND drain) override {
        std::lock_guard lock(hostLock_);
        drain_ = drain;
        return S_OK;
    }
    HRESULT get_MessageDrain(OAHWND* drain) override {
        if (!drain) return E_POINTER;
        std::lock_guard lock(hostLock_);
        *drain = drain_;
        return S_OK;
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        if (width < 0 || height < 0) return E_INVALIDARG;
        std::lock_guard lock(hostLock_);
        rect_ = RECT{left, top, left + width, top + height};
        if (host_) host_->SetVideoRect(rect_);
        return S_OK;
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        if (!left || !top || !width || !height) return E_POINTER;
        std::lock_guard lock(hostLock_);
        *left = rect_.left;
        *top = rect_.top;
        *width = rect_.right - rect_.left;
        *height = rect_.bottom - rect_.top;
        return S_OK;
    }

  private:
    // Guards the host and the window state; held around PresentFrame so that
    // a detached host is never called again.
    std::mutex hostLock_;
    IVideoHost* host_ = nullptr;
    OAHWND owner_ = 0;
    OAHWND drain_ = 0;
    LONG style_ = WS_CHILD | WS_CLIPSIBLINGS;
    bool visible_ = false;
    RECT rect_{};
    BITMAPINFOHEADER format_{};
};

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CVideoRenderer>(outer, riid, ppv);
}

using lumora::registry::PinMediaType;
const lumora::registry::FilterEntry kVideoRendererEntry{
    CLSID_VideoRendererDefault,
    "Video Renderer",
    MERIT_DO_NOT_USE,
    {{"In",
      true,
      false,
      false,
      false,
      {},
      "",
      {PinMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}}},
};
const lumora::registry::BuiltinClass kVideoRenderer{CLSID_VideoRendererDefault, "Video Renderer",
                                                    CreateVideoRenderer, &kVideoRendererEntry};

}  // namespace
