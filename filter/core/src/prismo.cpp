/*
 * Copies RGB24 pictures to the output sample and draws the chosen effect into the copy; with no
 * effect the input sample itself can go on instead. Receive picks between the two, Transform
 * copies, and ProcessFrame dispatches on the mode. Face modes also hand half-size pictures to a
 * detector thread and use its latest answer, so the video does not wait for a detection. Mode,
 * zoom and overlay state is guarded by the module-wide lock, the picture exchange by a small lock
 * of its own. Setters that change the mode take a turn first and the module lock second.
 */
#include "core/prismo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/flash_renderer.h"
#include "core/module_state.h"
#include "effects/dispatch.h"
#include "effects/raster.h"
#include "overlay/gif_thumbnail.h"
#include "platform/threads.h"

using lumora::prismo::ModuleFilterLock;
namespace effects = lumora::effects;
namespace face = lumora::face;
namespace overlay = lumora::overlay;

namespace {

constexpr ULONG kVariableSampleBuffer = 100000;
constexpr size_t kAnsiPathBytes = 260;
constexpr size_t kGifPathBytes = 512;
constexpr size_t kModuleDirectoryBytes = 512;
constexpr auto kFlashRedrawPeriod = std::chrono::milliseconds(50);
// Sides beyond this are refused at connection: no camera gives them, and
// they keep every size computation of the per-frame work far inside 32 bits.
constexpr LONG kMaxFrameSide = 16384;
constexpr LONG kPassOnBuffers = 8;  // what the tee asks for

// The Flash picture of the module-wide renderer, or null, and the frame size
// it was made for. Under the filter lock.
uint8_t* g_flashPicture = nullptr;
int g_flashWidth = 0;
int g_flashHeight = 0;

uint32_t TickCountMs() {
    using namespace std::chrono;
    // Keeps the low 32 bits, so the value wraps about every 49.7 days; only the unsigned
    // difference of two ticks means anything.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// S_OK -> TRUE, S_FALSE -> FALSE, anything else ends the copy.
HRESULT CopyFlag(HRESULT state, BOOL* flag) {
    if (state == S_OK) {
        *flag = TRUE;
        return S_OK;
    }
    if (state == S_FALSE) {
        *flag = FALSE;
        return S_OK;
    }
    return E_UNEXPECTED;
}

// Downstream counts on our output allocator: an input sample may stand in for
// one of its buffers only when the input allocator has as many buffers, each
// as large, and upstream let us write into them.
LONG PassOnBytes(CBaseInputPin* input, CBaseOutputPin* output) {
    const ComPtr<IMemAllocator> in = input->Allocator(), out = output->Allocator();
    ALLOCATOR_PROPERTIES ip{}, op{};
    if (!in || !out || input->IsReadOnly() || FAILED(in->GetProperties(&ip)) ||
        FAILED(out->GetProperties(&op)))
        return 0;
    // The result is the largest sample length that may skip the copy. With 8 input buffers against
    // 3 output buffers of 921600 bytes each it is 921600; with 2 input buffers it is 0.
    return ip.cBuffers >= op.cBuffers && ip.cbBuffer >= op.cbBuffer ? op.cbBuffer : 0;
}

std::string PathToUtf8(const WCHAR* path, size_t capacity, bool* ok) {
    // The capacity counts the terminating zero. The text is cut at that zero afterwards, and a
    // null path or a failed conversion gives an empty string with *ok false.
    std::string text(capacity, '\0');
    *ok = path && WideToUtf8Buffer(path, text.data(), capacity);
    text.resize(*ok ? std::strlen(text.c_str()) : 0);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// RedrawTimer
// ---------------------------------------------------------------------------
namespace lumora::prismo {

// Calls `redraw` once per period on its own thread, with `lock` held during the call. `lock` must
// outlive the thread.
HRESULT RedrawTimer::Start(std::chrono::milliseconds period, CCritSec* lock,
                           std::function<void()> redraw) {
    // Ends a running thread first: a joinable std::thread may not be replaced, and stop_ can then
    // be cleared without the mutex because nobody else reads it.
    Stop();
    stop_ = false;
    return lumora::StartThread(thread_, [this, period, lock, redraw = std::move(redraw)] {
        std::unique_lock guard(mutex_);
        while (!cv_.wait_for(guard, period, [this] { return stop_; })) {
            // The mutex is free during the redraw, so Stop can set stop_ without waiting for the
            // drawing to end.
            guard.unlock();
            // Stop may be called by a thread that already holds this lock, as LeaveFlashMode does.
            // A plain blocking Lock here would then deadlock with the join, so the wait is cut
            // into 5 ms tries with a look at stop_ between them.
            while (!lock->TryLockFor(std::chrono::milliseconds(5))) {
                std::lock_guard check(mutex_);
                if (stop_) return;
            }
            lumora::NoThrow(redraw);  // the lock is let go whatever happens
            lock->Unlock();
            guard.lock();
        }
    });
}

// Serves callers in the order they arrive. Three callers draw tickets 0, 1 and 2; the one with
// ticket 1 goes on when Finish raises serving_ from 0 to 1. Each turn needs exactly one Finish, or
// the later callers wait forever.
CallOrder::Turn CallOrder::Wait() {
    std::unique_lock lock(mutex_);
    const uint64_t mine = next_++;
    cv_.wait(lock, [&] { return serving_ == mine; });
    return Turn(this);
}

void CallOrder::Finish() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    // Each waiter looks for its own number, so waking just one could wake the wrong one and leave
    // the next in line asleep.
    cv_.notify_all();
}

// Does nothing when no thread was started or it is already joined. It must not be called from the
// redraw callback, since the thread would then join itself.
void RedrawTimer::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the change cannot fall between the thread's check of stop_ and
        // its going to sleep, where the notification would be lost.
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

}  // namespace lumora::prismo

// ---------------------------------------------------------------------------
// Construction and COM
// ---------------------------------------------------------------------------
CPrismo::CPrismo(IUnknown* outer, HRESULT* phr, const face::FaceApi& faceApi,
                 overlay::FrameLoaders loaders)
    : CTransformFilter(nullptr, outer, CLSID_Prismo),
      m_faceApi(faceApi),
      m_loaders(std::move(loaders)) {
    if (phr) *phr = S_OK;
}

CPrismo::~CPrismo() {
    m_redrawTimer.Stop();
    // The thread has to be joined while this object's members still exist, and before the detector
    // it calls into is released. The event wakes it from its untimed wait; the destructor of
    // CDetectThread passes no event.
    StopThread(&m_evFrameReady);
    ReleaseDetector();
}

HRESULT CPrismo::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEffect) return GetInterface(static_cast<IEffect*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPrismo::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 2;
    // By COM convention the caller frees this array with CoTaskMemFree. On failure the count goes
    // back to 0, so it never announces entries that are not there.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_PrismoEffectPage;
    pages->pElems[1] = CLSID_PrismoZoomPage;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Media types and connection
// ---------------------------------------------------------------------------
HRESULT CPrismo::CheckInputType(const CMediaType* in) {
    if (!in) return E_POINTER;
    if (!(in->formattype == FORMAT_VideoInfo) || in->cbFormat < sizeof(VIDEOINFOHEADER) ||
        !in->pbFormat)
        return E_INVALIDARG;
    // The header may be read only now that the format block is known to be present and large
    // enough.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(in->pbFormat);
    if (in->majortype == MEDIATYPE_Video && in->subtype == MEDIASUBTYPE_RGB24 &&
        vih->bmiHeader.biBitCount == 24) {
        // Pictures are bottom-up rows of a sane size; a top-down or empty
        // picture would make every row computation wrong.
        const LONG w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
        // At the limit a picture takes 16384 * 16384 * 3 = 805306368 bytes, still below 2^31.
        if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide) return E_FAIL;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CPrismo::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    HRESULT hr = CheckInputType(in);
    if (FAILED(hr)) return hr;
    if (!(out->formattype == FORMAT_VideoInfo) || in->cbFormat < sizeof(VIDEOINFOHEADER) ||
        out->cbFormat < sizeof(VIDEOINFOHEADER) || !out->pbFormat)
        return E_INVALIDARG;
    const auto* a = reinterpret_cast<const VIDEOINFOHEADER*>(in->pbFormat);
    const auto* b = reinterpret_cast<const VIDEOINFOHEADER*>(out->pbFormat);
    // The effects work in place on a copy of the input, so both sides need the same layout. The
    // whole header is compared: a difference in one field, even one that does not affect the
    // pixels, refuses the type.
    return std::memcmp(&a->bmiHeader, &b->bmiHeader, sizeof(BITMAPINFOHEADER)) == 0 ? S_OK
                                                                                     : E_INVALIDARG;
}

HRESULT CPrismo::GetMediaType(int position, CMediaType* type) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    // The input's current type at position 0 is the one type offered.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!type) return E_POINTER;
    return type->Set(m_pInput->CurrentMediaType());
}

HRESULT CPrismo::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    const CMediaType& in = m_pInput->CurrentMediaType();
    props->cBuffers = std::max<LONG>(props->cBuffers, 1);  // a tee downstream asks for more
    props->cbBuffer =
        static_cast<LONG>(in.IsFixedSize() ? in.GetSampleSize() : kVariableSampleBuffer);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant something other than what was asked: more is fine, less is refused.
    if (actual.cBuffers < props->cBuffers || actual.cbBuffer < props->cbBuffer) return E_FAIL;
    return S_OK;
}

// As many buffers as a tee behind us asks of our output allocator, so that
// with no effect the input samples can go on in place of its buffers.
HRESULT CPrismo::GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    *props = {};
    props->cBuffers = kPassOnBuffers;
    return S_OK;
}

HRESULT CPrismo::CompleteConnect(PIN_DIRECTION dir, IPin*) {
    if (dir == PINDIR_INPUT) {
        const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
        if (vih) {
            // The frame size comes from the input connection alone and is the base of the
            // per-frame bounds, the zoom window and the detector's picture size.
            m_frameHeight = vih->bmiHeader.biHeight;
            m_frameWidth = vih->bmiHeader.biWidth;
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Streaming start and stop
// ---------------------------------------------------------------------------
HRESULT CPrismo::StartStreaming() {
    const int w = m_frameWidth, h = m_frameHeight;
    const bool halves = face::has_halves(w, h);

    char directory[kModuleDirectoryBytes];
    // Converted before anything is claimed or allocated, so this failure has nothing to undo.
    if (!WideToUtf8Buffer(lumora::prismo::ModuleDirectory().c_str(), directory,
                          sizeof directory))
        return E_FAIL;  // nothing was set up yet

    // While another instance that streams owns the detector, this one runs
    // without face detection: its face-path modes pass the picture unchanged.
    const bool wantsDetector = halves && m_faceApi.initialize;
    if (wantsDetector && lumora::prismo::ClaimFaceDetector(FaceLibrary(), this)) {
        // Three equal pictures, one for each index set below. If an allocation fails part-way, all
        // are emptied and the claim is given back, so another filter can take the detector.
        const size_t bytes = face::half_picture_size(w, h);
        try {
            for (auto& picture : m_halfPictures) picture.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            FreeDetectorPictures();
            lumora::prismo::ReleaseFaceDetector(FaceLibrary(), this);
            return E_OUTOFMEMORY;
        }
        // The detector works at half size: a 640x480 frame gives it 320x240 pictures.
        m_faceApi.initialize(w / 2, h / 2, directory);
        m_detectorReady = true;
    } else if (wantsDetector) {
        std::fprintf(stderr,
                     "Prismo: the face detector is in use by another filter; this one streams "
                     "%dx%d without face detection.\n",
                     w, h);
    }
    // The streaming side writes the fill picture, the detector thread reads the work picture, and
    // the ready one lies between them. The indices change only by swaps after this, so they stay a
    // permutation of 0, 1, 2 and the two sides never share a picture.
    m_fillIndex = 0, m_readyIndex = 1, m_workIndex = 2;
    m_readyFresh = false;

    m_mirror = effects::MagicMirrorState::AtStart(w, h);  // growing 1, axis 1, steps
    // Each start opens the zoom window to the whole frame, so a zoom set before it is lost.
    m_zoomX = 0, m_zoomY = 0, m_zoomW = w, m_zoomH = h;
    m_face.face_lost = 0;
    // Cleared before the thread starts; while it is set, ThreadProc goes round its loop without
    // detecting.
    m_stopFlag = 0;
    m_face.detection_counter = 0;
    {
        std::lock_guard lock(m_exchangeLock);
        m_sighting.found = 0;
    }
    m_mirror.zoomStep = 0;
    face::reset_for_streaming(m_face);
    m_steps = face::zoom_steps(w, h);

    if (IsRunning()) return E_FAIL;
    // Started after the indices, flags and pictures are set, because the thread uses them from its
    // first wake.
    if (!StartThread()) return E_FAIL;
    m_passOnBytes = PassOnBytes(m_pInput.get(), m_pOutput.get());
    return S_OK;
}

HRESULT CPrismo::StopStreaming() {
    // Held across the joins below. The detector thread takes only the exchange lock, and the
    // redraw thread gives up its tries for this lock once told to stop, so neither join can block
    // on it.
    CAutoLock lock(&ModuleFilterLock());
    m_passOnBytes = 0;
    m_stopFlag = 1;
    LeaveFlashMode();
    // The order matters: the thread may be inside the detector reading a picture, so it is joined
    // before the detector is shut down and the pictures are freed.
    StopThread(&m_evFrameReady);
    ReleaseDetector();
    FreeDetectorPictures();
    return CTransformFilter::StopStreaming();
}

void CPrismo::ReleaseDetector() {
    // Both StopStreaming and the destructor come here; the flag makes the second call do nothing.
    if (!m_detectorReady) return;
    if (m_faceApi.uninitialize) m_faceApi.uninitialize();
    m_detectorReady = false;
    // The claim goes last, so another filter cannot initialize the library while this one is still
    // shutting it down.
    lumora::prismo::ReleaseFaceDetector(FaceLibrary(), this);
}

const void* CPrismo::FaceLibrary() const {
    // The address of the library's initialize function serves as its identity: filters using the
    // same library get the same key and so compete for one claim.
    return reinterpret_cast<const void*>(m_faceApi.initialize);
}

void CPrismo::FreeDetectorPictures() {
    // Swapping with an empty vector gives the memory back, which clear() need not do. Empty
    // pictures also tell RunFacePath that there is nothing to fill.
    for (auto& picture : m_halfPictures) std::vector<uint8_t>().swap(picture);
}

unsigned CPrismo::ThreadProc() {
    while (!m_evStop.Wait(0)) {
        // Waits without a time limit, so whoever stops the thread must set m_evStop first and then
        // this event. The loop condition sees the stop on the next round.
        m_evFrameReady.Wait();
        if (m_stopFlag) continue;
        {
            std::lock_guard lock(m_exchangeLock);
            // A wake need not bring a picture: StopThread sets the same event.
            if (!m_readyFresh) continue;
            // Takes the newest picture and leaves the old work picture in exchange. From fill 0,
            // ready 1, work 2, one frame gives fill 1, ready 0, and this swap then gives ready 2,
            // work 0.
            std::swap(m_readyIndex, m_workIndex);
            m_readyFresh = false;
        }
        std::vector<uint8_t>& picture = m_halfPictures[m_workIndex];
        if (picture.empty()) continue;
        // Runs without the lock, since the work picture belongs to this thread alone; the
        // streaming side can go on exchanging the other two.
        std::optional<face::Rect> found = face::detect_face(m_faceApi, picture.data());
        {
            std::lock_guard lock(m_exchangeLock);
            // When no face is found, the last rectangle stays in place and only the flag says it
            // is out of date.
            m_sighting.found = found ? 1 : 0;
            if (found) m_sighting.face = *found;
        }
        // A picture that arrived during the detection is dropped.
        m_evFrameReady.Reset();
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Per frame
// ---------------------------------------------------------------------------
HRESULT CPrismo::CopySample(IMediaSample* in, IMediaSample* out) {
    if (!out) return E_POINTER;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (FAILED(hr)) return hr;
    hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    // A sample larger than our buffer is cut to what fits.
    const LONG length = std::clamp<LONG>(in->GetActualDataLength(), 0, out->GetSize());
    std::memcpy(dst, src, static_cast<size_t>(length));

    REFERENCE_TIME start = 0, stop = 0;
    // Times are copied only on S_OK; a sample with a start but no stop time answers with another
    // success code.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaStop);

    BOOL flag = FALSE;
    // The flag queries answer S_OK or S_FALSE, so a plain FAILED test would take "no" for "yes".
    if (FAILED(CopyFlag(in->IsSyncPoint(), &flag))) return E_UNEXPECTED;
    out->SetSyncPoint(flag);

    AM_MEDIA_TYPE* type = nullptr;
    // The type is null unless the format changes with this sample. The caller owns what it gets,
    // hence the delete after it is passed on.
    in->GetMediaType(&type);
    out->SetMediaType(type);
    DeleteMediaType(type);

    if (FAILED(CopyFlag(in->IsPreroll(), &flag))) return E_UNEXPECTED;
    out->SetPreroll(flag);
    if (FAILED(CopyFlag(in->IsDiscontinuity(), &flag))) return E_UNEXPECTED;
    out->SetDiscontinuity(flag);

    out->SetActualDataLength(length);
    return S_OK;
}

HRESULT CPrismo::Receive(IMediaSample* in) {
    if (!in) return E_POINTER;
    bool passOn;
    {
        CAutoLock lock(&ModuleFilterLock());
        // Mode 0 copies the picture and changes nothing: the copy would be
        // the sample itself, the same bytes, times and flags.
        const LONG length = in->GetActualDataLength();
        // The length is held against the output buffer size, so a sample that CopySample would
        // have to cut still takes the copying path.
        passOn = m_effectType == 0 && length >= 0 && length <= m_passOnBytes;
    }
    if (!passOn) return CTransformFilter::Receive(in);
    {
        CAutoLock receive(&m_csReceive);
        // The base class's Receive is skipped on this path, so the stopped state is checked here.
        if (IsStopped()) return VFW_E_WRONG_STATE;
    }
    // Delivered with neither lock held: downstream may take its time, and other filters of the
    // module need the module lock. A mode change made meanwhile counts from the next sample.
    return m_pOutput->Deliver(in);
}

HRESULT CPrismo::Transform(IMediaSample* in, IMediaSample* out) {
    CAutoLock lock(&ModuleFilterLock());
    if (!in) return E_POINTER;
    HRESULT hr = CopySample(in, out);
    if (FAILED(hr)) return hr;
    BYTE* picture = nullptr;
    hr = out->GetPointer(&picture);
    if (FAILED(hr)) return hr;
    // A negative length is raised to 0 first, as the cast would turn it into a huge size.
    ProcessFrame(picture, static_cast<size_t>(std::max<LONG>(out->GetActualDataLength(), 0)));
    return S_OK;
}

void CPrismo::ProcessFrame(uint8_t* picture, size_t bytes) {
    const int w = m_frameWidth, h = m_frameHeight;
    // A buffer that cannot hold the whole frame is passed on as copied.
    if (bytes < effects::PictureBytes(w, h) || w <= 0 || h <= 0) return;
    std::span<uint8_t> frame(picture, effects::PictureBytes(w, h));
    const int type = m_effectType;

    switch (type) {
    case 0:
        // Reached when Receive could not pass the sample on; the copy is already the result.
        return;
    case lumora::effect::kStillFrame:
        m_overlay.StepStill({frame, w, h});
        return;
    case lumora::effect::kGifFrame:
        m_overlay.StepGif({frame, w, h}, TickCountMs());
        return;
    case lumora::effect::kFlashFrame:
        // After a frame-size change the picture keeps its old size: it is
        // not drawn rather than read past its end.
        if (g_flashPicture && g_flashWidth == w && g_flashHeight == h)
            overlay::CompositeFlashOverlay({g_flashPicture, frame.size()}, {frame, w, h});
        return;
    case lumora::effect::kZoom:
        effects::CropAndScale(frame, w, h, m_zoomX, m_zoomY, m_zoomW, m_zoomH);
        return;
    default:
        break;
    }
    if (effects::IsWholePictureEffect(type)) {
        effects::EffectContext context = effects::ModuleEffectContext(m_mirror);
        effects::ApplyPictureEffect(type, frame, w, h, context);
        return;
    }
    // Positive modes not handled above need a face; negative ones leave the picture as copied.
    if (type > 0) RunFacePath(picture, bytes);
}

void CPrismo::RunFacePath(uint8_t* picture, size_t bytes) {
    const int w = m_frameWidth, h = m_frameHeight;
    // The fill index is read without the lock because only the streaming side changes it while the
    // detector thread runs.
    if (m_halfPictures[m_fillIndex].empty()) return;  // not streaming, or too small for halves
    face::Sighting sighting;
    {
        std::lock_guard lock(m_exchangeLock);
        // This answer belongs to an earlier frame; the current one has not been seen by the
        // detector yet.
        sighting = m_sighting;
    }
    // The step is kept in m_mirror, where SetEffectType restarts it. It is lent to the face path
    // for this frame and taken back afterwards, so both kinds of effect continue one count.
    m_face.zoom_step = m_mirror.zoomStep;
    const bool sampled =
        face::face_path({std::span<uint8_t>(picture, bytes), w, h}, m_effectType, m_steps,
                        sighting, m_face, m_halfPictures[m_fillIndex], face::kEffectsRaster);
    m_mirror.zoomStep = m_face.zoom_step;
    if (!sampled) return;
    {
        std::lock_guard lock(m_exchangeLock);
        // If the detector has not taken the previous ready picture, that one comes back as the
        // fill picture and is overwritten, so the newest always wins and nothing queues up.
        std::swap(m_fillIndex, m_readyIndex);
        m_readyFresh = true;
    }
    m_evFrameReady.Set();
}

// ---------------------------------------------------------------------------
// IEffect
// ---------------------------------------------------------------------------
void CPrismo::LeaveFlashMode() {
    if (m_effectType != lumora::effect::kFlashFrame) return;
    // The timer goes first, so no redraw can reach the renderer after it is stopped.
    m_redrawTimer.Stop();
    if (auto* renderer = lumora::flash::ModuleFlashRenderer()) renderer->Stop();
    g_flashPicture = nullptr;
}

HRESULT CPrismo::SetEffectType(int type) {
    // Taken before the module lock. The holder of the turn still needs that lock, so waiting for a
    // turn while holding it would deadlock.
    auto turn = m_modeCalls.Wait();
    CAutoLock lock(&ModuleFilterLock());
    LeaveFlashMode();
    m_effectType = type;
    if (type == lumora::effect::kMagicMirror || type == lumora::effect::kFaceTracker)
        m_mirror.zoomStep = 1;
    return S_OK;
}

HRESULT CPrismo::GetEffectType(int* type) {
    CAutoLock lock(&ModuleFilterLock());
    if (!type) return E_FAIL;
    *type = m_effectType;
    return S_OK;
}

HRESULT CPrismo::GetFirstFrame(const WCHAR* path, int width, int height, uint8_t* buffer,
                               int fill0, int fill1, int fill2) {
    bool ok = false;
    const std::string file = PathToUtf8(path, kAnsiPathBytes, &ok);
    if (!ok) return E_FAIL;
    switch (overlay::FirstFrameKindOf(file)) {
    case overlay::FirstFrameKind::kGif:
        // A decoder of its own and the caller's buffer: nothing of the filter's,
        // so the video does not wait for the file.
        overlay::GetFirstFrame(file, width, height, buffer, fill0, fill1, fill2);
        return S_OK;
    case overlay::FirstFrameKind::kFlash: {
        CAutoLock lock(&ModuleFilterLock());  // the module's one Flash renderer
        // Without a renderer or a buffer the call still returns S_OK and writes nothing.
        if (auto* renderer = lumora::flash::ModuleFlashRenderer(); renderer && buffer)
            renderer->Thumbnail(file, width, height, buffer);
        return S_OK;
    }
    case overlay::FirstFrameKind::kNone:
        break;
    }
    return E_FAIL;
}

template <class Load, class Apply>
HRESULT CPrismo::SetFrame(Load&& load, Apply&& apply) {
    auto turn = m_modeCalls.Wait();
    // The file is loaded with the turn held but not the lock, so the video keeps running. If a
    // slow load is followed by a quick one, the second waits for its turn and its frame is the one
    // that stays.
    auto loaded = load();
    // `loaded` outlives the lock: what `apply` swaps out is freed without it.
    CAutoLock lock(&ModuleFilterLock());
    LeaveFlashMode();
    return apply(loaded);
}

HRESULT CPrismo::SetStaticFrame(const WCHAR* path, int x, int y) {
    return SetFrame(
        [&] {
            return path ? m_loaders.still(WideToUtf8(path))
                        : std::optional<overlay::LoadedOverlay>();
        },
        [&](std::optional<overlay::LoadedOverlay>& loaded) {
            // A null path or a failed load keeps the overlay that was there.
            if (!loaded) return E_FAIL;
            m_overlay.Show(*loaded, x, y, TickCountMs());
            m_effectType = lumora::effect::kStillFrame;
            return S_OK;
        });
}

HRESULT CPrismo::SetGifFrame(const WCHAR* path, int x, int y) {
    bool ok = false;
    const std::string file = PathToUtf8(path, kGifPathBytes, &ok);
    std::unique_ptr<overlay::CGifDecoder> dropped;  // freed after the lock
    return SetFrame(
        [&] { return ok ? m_loaders.gif(file) : std::optional<overlay::LoadedOverlay>(); },
        [&](std::optional<overlay::LoadedOverlay>& loaded) {
            // The two failures differ: a path that cannot be converted leaves the current GIF
            // alone, while a file that cannot be loaded drops it.
            if (!ok) return E_FAIL;
            if (!loaded) {
                dropped = m_overlay.DropGif();
                return E_FAIL;
            }
            m_overlay.Show(*loaded, x, y, TickCountMs());
            m_effectType = lumora::effect::kGifFrame;
            return S_OK;
        });
}

HRESULT CPrismo::SetFlashFrame(const WCHAR* path, int x, int y) {
    auto turn = m_modeCalls.Wait();
    // The movie is read and parsed before the lock, like the other frames;
    // the module's one renderer is only touched under it.
    std::shared_ptr<const lumora::flash::Movie> movie;
    if (auto* reader = lumora::flash::ModuleFlashRenderer(); reader && path)
        movie = reader->ReadMovie(WideToUtf8(path));
    CAutoLock lock(&ModuleFilterLock());
    LeaveFlashMode();
    auto* renderer = lumora::flash::ModuleFlashRenderer();
    if (renderer) {
        renderer->Prepare();
        // The timer starts while this call holds the lock, so the first redraw cannot run before
        // the movie is loaded and its picture made.
        const HRESULT started = m_redrawTimer.Start(kFlashRedrawPeriod, &ModuleFilterLock(), [] {
            if (auto* r = lumora::flash::ModuleFlashRenderer()) r->Redraw();
        });
        if (FAILED(started)) return started;
        if (renderer->Load(std::move(movie), m_frameWidth, m_frameHeight)) {
            g_flashPicture = renderer->CreatePicture(m_frameWidth, m_frameHeight);
            // The size is recorded with the picture, so ProcessFrame can tell when the frame has
            // changed since.
            g_flashWidth = m_frameWidth;
            g_flashHeight = m_frameHeight;
        }
        renderer->SetBackground(0);
    }
    m_overlay.x = x;
    m_overlay.y = y;
    m_effectType = lumora::effect::kFlashFrame;
    return S_OK;
}

HRESULT CPrismo::SetZoom(int percent) {
    CAutoLock lock(&ModuleFilterLock());
    // Below 100 % the window would be larger than the picture.
    if (percent < 100) return E_INVALIDARG;
    // Integer division rounds down. For 640x480 at 150 % the window is 426x320 and starts at (107,
    // 80). Only the window changes here, not the mode.
    const int w = m_frameWidth * 100 / percent;
    const int h = m_frameHeight * 100 / percent;
    m_zoomW = w;
    m_zoomX = (m_frameWidth - w) / 2;
    m_zoomH = h;
    m_zoomY = (m_frameHeight - h) / 2;
    return S_OK;
}

HRESULT CPrismo::IsZoomEnabled(uint8_t* on) {
    CAutoLock lock(&ModuleFilterLock());
    if (!on) return E_POINTER;
    *on = m_effectType == lumora::effect::kZoom ? 1 : 0;
    return S_OK;
}

HRESULT CPrismo::MoveZoomLeft() {
    CAutoLock lock(&ModuleFilterLock());
    // Five pixels a call, stopping at the edge: from 3 the result is 0, not -2.
    m_zoomX = std::max(m_zoomX - 5, 0);
    return S_OK;
}

HRESULT CPrismo::MoveZoomUp() {
    CAutoLock lock(&ModuleFilterLock());
    m_zoomY = std::max(m_zoomY - 5, 0);
    return S_OK;
}

HRESULT CPrismo::MoveZoomRight() {
    CAutoLock lock(&ModuleFilterLock());
    m_zoomX += 5;
    // Pulls the window back to the far edge. With a 640 frame and a 426 window, 212 becomes 217,
    // which ends at 643, so x is set to 214.
    if (m_zoomX + m_zoomW > m_frameWidth) m_zoomX = m_frameWidth - m_zoomW;
    return S_OK;
}

HRESULT CPrismo::MoveZoomDown() {
    CAutoLock lock(&ModuleFilterLock());
    m_zoomY += 5;
    if (m_zoomY + m_zoomH > m_frameHeight) m_zoomY = m_frameHeight - m_zoomH;
    return S_OK;
}

HRESULT CPrismo::CenterZoom() {
    CAutoLock lock(&ModuleFilterLock());
    // Moves the window without changing its size, so the zoom factor stays.
    m_zoomX = (m_frameWidth - m_zoomW) / 2;
    m_zoomY = (m_frameHeight - m_zoomH) / 2;
    return S_OK;
}

face::Rect CPrismo::ZoomWindow() const {
    // The lock makes the four values come from one state, not from the middle of a SetZoom.
    CAutoLock lock(&ModuleFilterLock());
    return {m_zoomX, m_zoomY, m_zoomW, m_zoomH};
}
