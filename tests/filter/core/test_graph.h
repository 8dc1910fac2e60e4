// A small RGB24 source and a capturing renderer around the effect filter, so
// that the filter's tests stream real samples through the media runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <initializer_list>
#include <string>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/streams.h"

namespace prismo_test {

inline constexpr CLSID kTestSourceClsid = MakeGuid("0C6B3D3A-2E1F-4F7A-9A43-5C0B3A7E9101");
inline constexpr CLSID kTestRendererClsid = MakeGuid("0C6B3D3A-2E1F-4F7A-9A43-5C0B3A7E9102");

// Rounds a row of 3-byte pixels up to a multiple of four bytes: 5 pixels are 120 bits, (120 + 31)
// / 32 = 4 words, so 16 bytes, of which the last is padding.
inline int Stride(int w) { return ((w * 24 + 31) / 32) * 4; }

// The positive height marks a bottom-up picture, so memory row 0 is the lowest on screen.
// `fixedSize` decides only whether the type announces a sample size; biSizeImage holds the padded
// frame size either way, such as 32 bytes for 5 x 2.
inline CMediaType Rgb24Type(int width, int height, bool fixedSize = true) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(Stride(width) * height);
    // In units of 100 ns, about 30 frames a second; FillBuffer steps its time stamps by the same
    // amount.
    vih->AvgTimePerFrame = 333333;
    if (fixedSize)
        mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    else
        mt.SetVariableSize();
    return mt;
}

// The first pin of `f` in direction `dir`.
inline ComPtr<IPin> FirstPin(IBaseFilter* f, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    f->EnumPins(&pins);
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) return pin;
    }
    return nullptr;
}

// Adds the filters to the graph and connects each to the next with intelligent connect.
inline HRESULT AddAndConnect(IGraphBuilder* graph, std::initializer_list<IBaseFilter*> chain) {
    // The whole chain joins the graph before the first connection, because Connect needs both
    // pins' filters to be in the graph. The running number gives each filter its own name. On a
    // failure the filters added so far stay in the graph.
    int n = 0;
    for (IBaseFilter* f : chain) {
        HRESULT hr = graph->AddFilter(f, Utf8ToWide("filter " + std::to_string(n++)).c_str());
        if (FAILED(hr)) return hr;
    }
    IBaseFilter* up = nullptr;
    for (IBaseFilter* f : chain) {
        // `up` is null for the first filter, so a chain of three makes two connections.
        if (up) {
            HRESULT hr = graph->Connect(FirstPin(up, PINDIR_OUTPUT).Get(), FirstPin(f, PINDIR_INPUT).Get());
            if (FAILED(hr)) return hr;
        }
        up = f;
    }
    return S_OK;
}

// The picture of frame n: every byte depends on its position and on n.
inline void FillPattern(uint8_t* p, int width, int height, unsigned n) {
    // x runs over the stride, not the pixels, so padding bytes carry the pattern too. Sums wrap at
    // 256: x = 10, y = 2, n = 20 gives 70 + 6 + 220 = 296, stored as 40.
    const int stride = Stride(width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x)
            p[y * stride + x] = static_cast<uint8_t>(x * 7 + y * 3 + n * 11);
}

// The base class's worker thread calls FillBuffer while the test thread watches. Hence frames_ is
// atomic and buffers_ has a lock; picture_ has neither, so set it before the graph runs.
class TestStream : public CSourceStream {
public:
    TestStream(HRESULT* phr, CSource* filter, int width, int height, bool fixedSize)
        : CSourceStream("test stream", phr, filter, u"Output"),
          type_(Rgb24Type(width, height, fixedSize)),
          width_(width),
          height_(height) {}

    HRESULT GetMediaType(CMediaType* type) override { return type->Set(type_); }
    // Asks for two buffers, each holding one padded frame, which is exactly what FillBuffer
    // writes.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        props->cBuffers = 2;
        props->cbBuffer = Stride(width_) * height_;
        ALLOCATOR_PROPERTIES actual;
        return alloc->SetProperties(props, &actual);
    }
    // Never returns S_FALSE, so the stream has no end of its own and runs until the graph stops
    // it.
    HRESULT FillBuffer(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const unsigned n = frames_++;
        // A still picture is copied whole, so it must not be larger than the Stride(width_) *
        // height_ bytes asked for in DecideBufferSize.
        if (picture_.empty())
            FillPattern(p, width_, height_, n);
        else
            std::memcpy(p, picture_.data(), picture_.size());
        sample->SetActualDataLength(Stride(width_) * height_);
        // The long long factor keeps the product from wrapping at 32 bits. Frame 3 runs from
        // 999999 to 1333332, and each stop is the next frame's start.
        REFERENCE_TIME start = n * 333333LL, stop = start + 333333;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        {
            // Records the address so that IsOurBuffer can later recognise it; the lock covers only
            // the insertion, not the filling.
            std::lock_guard lock(buffersLock_);
            buffers_.insert(p);
        }
        return S_OK;
    }
    // Matches only the start address of a buffer that has been filled, not a pointer into its
    // middle.
    bool IsOurBuffer(const BYTE* p) {
        std::lock_guard lock(buffersLock_);
        return buffers_.count(p) != 0;
    }

    std::atomic<unsigned> frames_{0};
    std::vector<uint8_t> picture_;  // a still picture to send instead of the pattern

private:
    CMediaType type_;
    int width_, height_;
    std::mutex buffersLock_;
    std::set<const BYTE*> buffers_;  // every buffer filled
};

class TestSource : public CSource {
public:
    TestSource(int width, int height, bool fixedSize = true)
        : CSource("test source", nullptr, kTestSourceClsid) {
        HRESULT hr = S_OK;
        // The unique_ptr hands the pin over to the filter; stream_ is a plain pointer that does
        // not own it, so use it only while the filter lives.
        stream_ = static_cast<TestStream*>(
            AddPin(std::make_unique<TestStream>(&hr, this, width, height, fixedSize)));
    }
    TestStream* stream_;
};

// Keeps a copy of the last frame it rendered.
class CaptureRenderer : public CBaseRenderer {
public:
    explicit CaptureRenderer(HRESULT* phr) : CBaseRenderer(kTestRendererClsid, "capture", nullptr, phr) {}

    // Looks at the major type and subtype alone; size and format block are not checked.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 ? S_OK
                                                                                         : E_FAIL;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        REFERENCE_TIME start = 0, stop = 0;
        // Only S_OK means that both start and stop are set. Samples with any other result are
        // captured but left out of the time check.
        const bool timed = sample->GetTime(&start, &stop) == S_OK;
        std::lock_guard lock(mutex_);
        last_.assign(p, p + sample->GetActualDataLength());
        lastBits_ = p;
        if (timed) {
            // An equal start also counts as not increasing. lastStart_ begins at -1 so that a
            // first frame at time 0 passes, and the flag is never set back to true.
            if (start <= lastStart_) timesIncreasing_ = false;
            lastStart_ = start;
        }
        // Counted after the copy, so a test that sees the new count finds this frame or a later
        // one in Last().
        ++count_;
        return S_OK;
    }
    // Waits until `n` more frames were rendered (generous: sanitizer builds are slow).
    bool WaitFrames(unsigned n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        // Counts from the moment of the call, so frames rendered earlier do not help to reach the
        // target.
        const unsigned target = count_ + n;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (count_ < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Reads the count once more, so a frame that arrives just as the time runs out still
        // counts; false means the limit passed first.
        return count_ >= target;
    }
    // Returns a copy made under the lock, so the caller can compare it while further frames are
    // rendered.
    std::vector<uint8_t> Last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    // Meant for comparing addresses, for instance with IsOurBuffer; the memory belongs to a sample
    // that may since have been reused.
    const BYTE* LastBits() {
        std::lock_guard lock(mutex_);
        return lastBits_;
    }

    std::atomic<unsigned> count_{0};
    bool timesIncreasing_ = true;

private:
    std::mutex mutex_;
    std::vector<uint8_t> last_;
    const BYTE* lastBits_ = nullptr;
    REFERENCE_TIME lastStart_ = -1;
};

}  // namespace prismo_test
