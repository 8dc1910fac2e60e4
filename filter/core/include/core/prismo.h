// CPrismo: the transform filter that does all per-frame picture work. It
// accepts 24-bit RGB video, copies every input sample into its output sample
// and changes the output picture in place by the effect type.
//
// Threads and locks:
// - Transform runs on the upstream streaming thread under the module-wide
//   filter lock (core/module_state.h), for one frame's work.
// - IEffect methods arrive on application threads and hold the filter lock.
//   The frame setters read and decode their file before they take it and
//   swap the result in under it, so the video never waits for a file; the
//   calls that choose the mode finish in call order (CallOrder).
// - The detection thread (CDetectThread) runs the face detector on every
//   fifth frame. It takes no filter lock: it receives pictures through a
//   triple buffer and the frame-ready event, and hands back the face through
//   a small lock of its own, so Transform never waits for a detection.
// - The Flash redraw timer runs on a thread of its own and takes the filter lock.
// - StartStreaming and CompleteConnect run on the thread that pauses or
//   connects the graph and take no filter lock; StopStreaming takes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "EffectTypes.h"
#include "IEffect.h"
#include "core/detect_thread.h"
#include "effects/context.h"
#include "face/face_api.h"
#include "face/face_path.h"
#include "overlay/overlay_state.h"
#include "platform/base/transfrm.h"

namespace lumora::prismo {

// Calls `redraw` every `period` under `lock`, on a thread of its own, until
// stopped. Stop may be called while holding `lock`: a tick waiting for the
// lock then gives up instead of deadlocking.
class RedrawTimer {
public:
    ~RedrawTimer() { Stop(); }
    // Fails when no thread can be started.
    HRESULT Start(std::chrono::milliseconds period, CCritSec* lock, std::function<void()> redraw);
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};

// Lets the calls that choose the mode finish one at a time, in the order they
// were made. Frame files are decoded without the filter lock, so without it
// a slow load could land after a later call and undo it.
class CallOrder {
public:
    class Turn {
    public:
        ~Turn() { order_->Finish(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        friend class CallOrder;
        explicit Turn(CallOrder* order) : order_(order) {}
        CallOrder* order_;
    };
    // Returns once every call that took its turn earlier has finished.
    Turn Wait();

private:
    void Finish();
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t next_ = 0, serving_ = 0;
};

}  // namespace lumora::prismo

class CPrismo : public CTransformFilter,
                public IEffect,
                public ISpecifyPropertyPages,
                public CDetectThread {
public:
    // The factory's entry: E_OUTOFMEMORY in *phr when the object cannot be made.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

    // `faceApi` is the face-detection library (the real one in the module);
    // `loaders` read the frame files.
    CPrismo(IUnknown* outer, HRESULT* phr, const lumora::face::FaceApi& faceApi,
            lumora::overlay::FrameLoaders loaders = {});
    ~CPrismo() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter hooks.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // With no effect, the input sample itself goes on where it may.
    HRESULT Receive(IMediaSample* in) override;

    // ISpecifyPropertyPages.
    HRESULT GetPages(CAUUID* pages) override;

    // IEffect.
    HRESULT SetEffectType(int type) override;
    HRESULT GetEffectType(int* type) override;
    HRESULT GetFirstFrame(const WCHAR* path, int width, int height, uint8_t* buffer, int fill0,
                          int fill1, int fill2) override;
    HRESULT SetStaticFrame(const WCHAR* path, int x, int y) override;
    HRESULT SetGifFrame(const WCHAR* path, int x, int y) override;
    HRESULT SetFlashFrame(const WCHAR* path, int x, int y) override;
    HRESULT SetZoom(int percent) override;
    HRESULT IsZoomEnabled(uint8_t* on) override;
    HRESULT MoveZoomLeft() override;
    HRESULT MoveZoomUp() override;
    HRESULT MoveZoomRight() override;
    HRESULT MoveZoomDown() override;
    HRESULT CenterZoom() override;

    // For tests: the zoom window (x, y, w, h) and the frame size.
    lumora::face::Rect ZoomWindow() const;
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    bool FlashTimerRunning() const { return m_redrawTimer.IsRunning(); }
    unsigned ZoomStepCounter() const { return m_mirror.zoomStep; }

protected:
    unsigned ThreadProc() override;

private:
    HRESULT CopySample(IMediaSample* in, IMediaSample* out);
    void ProcessFrame(uint8_t* picture, size_t bytes);
    void RunFacePath(uint8_t* picture, size_t bytes);
    void LeaveFlashMode();
    // The frame setters: in call order, `load` reads and decodes the file
    // without the filter lock; under it, Flash mode is left and `apply`
    // swaps in what `load` made.
    template <class Load, class Apply>
    HRESULT SetFrame(Load&& load, Apply&& apply);
    void FreeDetectorPictures();
    // Uninitialises the face detector if this instance owns it, and gives it back.
    void ReleaseDetector();
    const void* FaceLibrary() const;  // the library's identity for the ownership claim

    const lumora::face::FaceApi m_faceApi;
    const lumora::overlay::FrameLoaders m_loaders;

    int m_frameHeight = 0;
    int m_frameWidth = 0;
    int m_effectType = 0;
    // Set by StartStreaming: input samples may go on in place of output
    // buffers of at most this many bytes (0: never).
    std::atomic<LONG> m_passOnBytes{0};

    // Face path: the sampler's and tracker's fields, the zoom step counter
    // shared with Magic Mirror (held in m_mirror.zoomStep and copied to the
    // face state around each face-path frame), the last sighting.
    lumora::face::FaceState m_face;
    lumora::effects::MagicMirrorState m_mirror;
    lumora::face::ZoomSteps m_steps;
    bool m_detectorReady = false;  // this instance owns the detector and initialised it

    // Half-size pictures: Transform fills `fill`, publishes it as `ready`;
    // the detector swaps `ready` for its `work` picture. Indices under
    // m_exchangeLock; the pictures themselves are never shared at one time.
    std::vector<uint8_t> m_halfPictures[3];
    int m_fillIndex = 0, m_readyIndex = 1, m_workIndex = 2;
    bool m_readyFresh = false;
    lumora::face::Sighting m_sighting;  // written by the detector
    std::mutex m_exchangeLock;

    CAMEvent m_evFrameReady;  // auto-reset
    std::atomic<int> m_stopFlag{0};

    lumora::prismo::CallOrder m_modeCalls;  // SetEffectType and the frame setters
    lumora::overlay::OverlayState m_overlay;
    uint8_t* m_flashPicture = nullptr;  // the Flash renderer's picture, or null
    lumora::prismo::RedrawTimer m_redrawTimer;

    // Zoom window, y from the top.
    int m_zoomX = 0, m_zoomY = 0, m_zoomW = 0, m_zoomH = 0;
};
