// A tiny graph for the outside-filter tests: a source whose frames the test
// pushes on its own thread (so every frame is handled before Push returns),
// a renderer that keeps what reaches it, and the video types the cameras and
// the effect filter hand over. No filter graph and no clock: the filters are
// connected pin to pin and run without a reference clock, so nothing waits
// for presentation times.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/streams.h"

namespace outside_test {

inline constexpr REFERENCE_TIME kFrameTime = 333333;  // 30 frames a second

// Calls the method at `position` (1 = the first after Release) through the
// object's table of virtual functions, as a caller that knows only positions.
template <int position, class Interface, class... Args>
HRESULT CallAt(Interface* iface, Args... args) {
    using Fn = HRESULT (*)(Interface*, Args...);
    void** table = *reinterpret_cast<void***>(iface);
    return reinterpret_cast<Fn>(table[2 + position])(iface, args...);
}

// A video type over VIDEOINFOHEADER. Negative `height` = top-down RGB.
inline CMediaType VideoType(const GUID& subtype, int width, int height, WORD bits, DWORD fourcc,
                            DWORD sample_size, REFERENCE_TIME frame_time = kFrameTime) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    if (sample_size)
        mt.SetSampleSize(sample_size);
    else
        mt.SetVariableSize();
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = frame_time;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = fourcc;
    vih->bmiHeader.biSizeImage = sample_size;
    return mt;
}

inline CMediaType Rgb24Type(int width, int height, REFERENCE_TIME frame_time = kFrameTime) {
    const DWORD size = DibRowBytes(width, 24) * static_cast<DWORD>(height < 0 ? -height : height);
    return VideoType(MEDIASUBTYPE_RGB24, width, height, 24, BI_RGB, size, frame_time);
}

inline constexpr CLSID kPushSourceClsid = MakeGuid("0B7F6A10-3C2E-4C55-9D0E-7E57F117E001");
inline constexpr CLSID kKeepRendererClsid = MakeGuid("0B7F6A10-3C2E-4C55-9D0E-7E57F117E002");

class PushPin : public CBaseOutputPin {
  public:
    PushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const CMediaType& type,
            LONG buffer_size)
        : CBaseOutputPin("push pin", filter, lock, phr, u"Out"),
          type_(type),
          buffer_size_(buffer_size) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        props->cBuffers = 2;
        props->cbBuffer = buffer_size_;
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = allocator->SetProperties(props, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < buffer_size_ ? E_FAIL : S_OK;
    }

  private:
    CMediaType type_;
    LONG buffer_size_;
};

class PushSource : public CBaseFilter {
  public:
    explicit PushSource(const CMediaType& type, LONG buffer_size = 0)
        : CBaseFilter("push source", nullptr, &lock_, kPushSourceClsid) {
        HRESULT hr = S_OK;
        if (buffer_size == 0) buffer_size = static_cast<LONG>(type.GetSampleSize());
        pin_ = std::make_unique<PushPin>(this, &lock_, &hr, type, buffer_size);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    PushPin* pin() { return pin_.get(); }

    // Delivers one frame starting at `start` (no times when start < 0).
    HRESULT Push(std::span<const uint8_t> bytes, REFERENCE_TIME start) {
        IMediaSample* sample = nullptr;
        HRESULT hr = pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const size_t n = std::min(bytes.size(), static_cast<size_t>(sample->GetSize()));
        std::memcpy(data, bytes.data(), n);
        sample->SetActualDataLength(static_cast<LONG>(n));
        if (start >= 0) {
            REFERENCE_TIME end = start + kFrameTime;
            sample->SetTime(&start, &end);
        }
        hr = pin_->Deliver(sample);
        sample->Release();
        return hr;
    }

  private:
    CCritSec lock_;
    std::unique_ptr<PushPin> pin_;
};

// Keeps a copy of every frame it renders.
class KeepRenderer : public CBaseRenderer {
  public:
    KeepRenderer() : CBaseRenderer(kKeepRendererClsid, "keep renderer", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard lock(mutex_);
        frames_.emplace_back(data, data + sample->GetActualDataLength());
        return S_OK;
    }
    std::vector<std::vector<uint8_t>> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames_;
};

// The first pin of `filter` in `dir`.
inline ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
    }
    return nullptr;
}

inline HRESULT ConnectFilters(IBaseFilter* up, IBaseFilter* down) {
    ComPtr<IPin> out = FirstPin(up, PINDIR_OUTPUT);
    ComPtr<IPin> in = FirstPin(down, PINDIR_INPUT);
    if (!out || !in) return E_FAIL;
    return out->Connect(in.Get(), nullptr);
}

// Disconnects every pin of `filter`. Connected pins hold their peers, so
// filters left connected would keep each other alive.
inline void DisconnectPins(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) pin->Disconnect();
}

// Runs the filters (downstream first); when it goes away it stops them
// (upstream first) and takes the chain apart.
class Running {
  public:
    explicit Running(std::vector<IBaseFilter*> chain) : chain_(std::move(chain)) {
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) EXPECT_EQ((*it)->Run(0), S_OK);
    }
    ~Running() {
        for (IBaseFilter* f : chain_) f->Stop();
        for (IBaseFilter* f : chain_) DisconnectPins(f);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    std::vector<IBaseFilter*> chain_;
};

// The filters of the tests live in ComPtrs; these take the first reference.
template <class T>
ComPtr<IBaseFilter> Hold(T* filter) {
    ComPtr<IBaseFilter> f;
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, f.PutVoid());
    return f;
}

}  // namespace outside_test
