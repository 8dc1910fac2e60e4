/*
 * Watches a video stream for motion while passing each picture on unchanged. Control calls change
 * a settings block under a lock and raise its version; Transform copies that block once per sample
 * and hands it to Check, which reduces the picture to a grid of brightness cells and asks the
 * model whether the watched cells moved. The outcome reaches the application through a status, a
 * result that is cleared by reading, and a callback run on a separate thread so that it cannot
 * hold up the stream. The grid, the model and the interval times belong to the streaming side and
 * are touched without the settings lock.
 */
#include "MotionDetect.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>

#include "platform/threads.h"

namespace lumora::motion {

// Gives nullopt for anything that cannot be checked, which is also how CheckInputType refuses a
// connection.
std::optional<PictureFormat> PictureFormatOf(const AM_MEDIA_TYPE& type) {
    if (!(type.majortype == MEDIATYPE_Video) || !(type.formattype == FORMAT_VideoInfo) ||
        !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
        return std::nullopt;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biHeight == INT32_MIN) return std::nullopt;

    PictureFormat f;
    f.width = bmi.biWidth;
    // A negative height marks a top-down picture: -480 becomes 480 rows. The sign sets bottom_up
    // for the RGB layouts alone.
    f.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    const GUID& s = type.subtype;
    if (s == MEDIASUBTYPE_YUY2) {
        f.layout = PixelLayout::kYUY2;
    } else if (s == MEDIASUBTYPE_UYVY) {
        f.layout = PixelLayout::kUYVY;
    } else if (s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV || s == MEDIASUBTYPE_YV12) {
        // YV12 differs from I420 in the order of the chroma planes; the brightness plane comes
        // first in both, so one layout serves.
        f.layout = PixelLayout::kI420;
    } else if (s == MEDIASUBTYPE_NV12) {
        f.layout = PixelLayout::kNV12;
    } else if (s == MEDIASUBTYPE_MJPG) {
        f.layout = PixelLayout::kMJPG;
    } else if (s == MEDIASUBTYPE_RGB24 && bmi.biBitCount == 24) {
        f.layout = PixelLayout::kRGB24;
        f.bottom_up = bmi.biHeight > 0;
    } else if ((s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32) && bmi.biBitCount == 32) {
        f.layout = PixelLayout::kRGB32;
        f.bottom_up = bmi.biHeight > 0;
    } else {
        return std::nullopt;
    }
    // Trying the format on a throwaway grid refuses at connection time what Check could not
    // configure later. JPEG gets a plain limit on its sides instead.
    LumaGrid probe;
    if (f.layout != PixelLayout::kMJPG && !probe.Configure(f)) return std::nullopt;
    if (f.layout == PixelLayout::kMJPG && (f.width > kMaxPictureSide || f.height > kMaxPictureSide))
        return std::nullopt;
    return f;
}

// Waits for a callback already running, so that callback has to return. Calls still queued are
// dropped, because Run tests stop_ before the count.
CallbackThread::~CallbackThread() {
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Does not wait for the callback, since Run releases the lock around it. The thread is started by
// the first call that needs it.
void CallbackThread::Post() {
    std::lock_guard lock(lock_);
    if (stop_ || queued_ >= kMaxQueued) return;
    // Without a thread the call is dropped, as one beyond the queue would be.
    if (!thread_.joinable() && FAILED(lumora::StartThread(thread_, [this] { Run(); }))) return;
    // Counted after the thread is known to exist, so a failed start leaves no stale entry. A new
    // thread blocks on the lock until this returns and then finds the count.
    ++queued_;
    wake_.notify_one();
}

void CallbackThread::Run() {
    std::unique_lock lock(lock_);
    for (;;) {
        // The condition is tested before sleeping, so a call posted before the thread got here is
        // not lost.
        wake_.wait(lock, [&] { return stop_ || queued_ > 0; });
        if (stop_) return;
        --queued_;
        lock.unlock();
        // The pointer is read when the call is made, not when it was posted: a callback cleared in
        // between is skipped, and a replaced one is called in its new form.
        if (MotionCallback callback = callback_->load()) callback();
        lock.lock();
    }
}

}  // namespace lumora::motion

using lumora::motion::CheckResult;
using lumora::motion::PixelRect;
using lumora::motion::SampleResult;

namespace {
const auto kStartOfProcess = std::chrono::steady_clock::now();
}

CUnknown* CMotionDetect::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CMotionDetect(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CMotionDetect::CMotionDetect(IUnknown* outer, HRESULT* phr)
    : CTransInPlaceFilter("Motion Detect", outer, CLSID_MotionDetect, false) {  // reads only
    if (phr) *phr = S_OK;
}

CMotionDetect::~CMotionDetect() = default;

HRESULT CMotionDetect::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMotionDetect) return GetInterface(static_cast<IMotionDetect*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

// --- control interface -------------------------------------------------------

HRESULT CMotionDetect::GetLevel(int* level) {
    if (!level) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *level = m_settings.level;
    return S_OK;
}

HRESULT CMotionDetect::SetLevel(int level) {
    // Both limits are allowed. A refused value leaves the settings and the version as they were.
    if (level < kMotionLevelMin || level > kMotionLevelMax) return E_INVALIDARG;
    std::lock_guard lock(m_settingsLock);
    m_settings.level = level;
    ++m_settings.version;
    return S_OK;
}

HRESULT CMotionDetect::GetFrequency(int* milliseconds) {
    if (!milliseconds) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *milliseconds = m_settings.frequency;
    return S_OK;
}

HRESULT CMotionDetect::SetFrequency(int milliseconds) {
    // Zero is allowed and makes every sample due for a check.
    if (milliseconds < 0 || milliseconds > kMotionFrequencyMaxMs) return E_INVALIDARG;
    std::lock_guard lock(m_settingsLock);
    m_settings.frequency = milliseconds;
    ++m_settings.version;
    return S_OK;
}

HRESULT CMotionDetect::GetRect(RECT* rect, int* flag) {
    if (!rect || !flag) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *rect = m_settings.rect;
    *flag = m_settings.flag;
    return S_OK;
}

HRESULT CMotionDetect::SetRect(RECT rect, int flag) {
    // Corners may come in any order: left 300 and right 100 are stored as 100 and 300.
    if (rect.right < rect.left) std::swap(rect.left, rect.right);
    if (rect.bottom < rect.top) std::swap(rect.top, rect.bottom);
    std::lock_guard lock(m_settingsLock);
    m_settings.rect = rect;
    m_settings.flag = flag != 0;
    ++m_settings.version;
    return S_OK;
}

HRESULT CMotionDetect::Enable(int on) {
    std::lock_guard lock(m_settingsLock);
    const bool now = on != 0;
    // Just the change from off to on counts as a restart; enabling twice keeps what the model has
    // learned. The counter lets Check notice an off and on that both fall between two samples, and
    // leaves the reset of the model to the streaming side.
    if (now && !m_settings.on) {
        ++m_settings.restarts;
        m_result = 0;
    }
    m_settings.on = now;
    ++m_settings.version;
    m_status = now ? kMotionLearning : kMotionOff;
    return S_OK;
}

HRESULT CMotionDetect::EnableSnap(int on) {
    std::lock_guard lock(m_settingsLock);
    m_settings.snap = on != 0;
    ++m_settings.version;
    return S_OK;
}

HRESULT CMotionDetect::GetStatus(int* status) {
    if (!status) return E_POINTER;
    *status = m_status;
    return S_OK;
}

// Reading clears the result in one atomic step, so motion is reported once, and several moving
// checks between two calls still give a single 1.
HRESULT CMotionDetect::GetResult(int* motion) {
    if (!motion) return E_POINTER;
    *motion = m_result.exchange(0);
    return S_OK;
}

// Takes effect for calls already queued too, but does not wait for one that is under way.
HRESULT CMotionDetect::SetCallback(MotionCallback callback) {
    m_callback = callback;
    return S_OK;
}

// --- filter hooks ------------------------------------------------------------

HRESULT CMotionDetect::CheckInputType(const CMediaType* in) {
    if (!in) return E_POINTER;
    return lumora::motion::PictureFormatOf(*in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMotionDetect::SetMediaType(PIN_DIRECTION dir, const CMediaType* type) {
    if (dir == PINDIR_INPUT && type) {
        // The format is parked here and adopted by Transform at the next sample, so the grid is
        // not changed while a picture is being sampled.
        std::lock_guard lock(m_formatLock);
        m_connectedFormat = lumora::motion::PictureFormatOf(*type);
        m_formatChanged = true;
    }
    return S_OK;
}

HRESULT CMotionDetect::StartStreaming() {
    // A new run starts its stream times at zero and may show another scene.
    m_model.Reset();
    m_lastCheck.reset();
    m_lastCallback.reset();
    return CTransInPlaceFilter::StartStreaming();
}

int64_t CMotionDetect::StreamMilliseconds(IMediaSample* sample) {
    REFERENCE_TIME start = 0, end = 0;
    // SUCCEEDED also accepts a sample that has a start but no stop time. Samples without any time
    // fall back to the steady clock, which does not jump when the system time is set.
    if (SUCCEEDED(sample->GetTime(&start, &end))) return start / MILLISECONDS;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 kStartOfProcess)
        .count();
}

HRESULT CMotionDetect::Transform(IMediaSample* sample) {
    // The picture passes unchanged whatever happens here.
    Settings settings;
    {
        // One copy per sample keeps level, rectangle and flags consistent during the check and
        // holds the lock just briefly.
        std::lock_guard lock(m_settingsLock);
        settings = m_settings;
    }
    {
        std::lock_guard lock(m_formatLock);
        if (m_formatChanged) {
            m_format = m_connectedFormat;
            m_formatChanged = false;
            m_gridReady = false;
        }
    }
    AM_MEDIA_TYPE* changed = nullptr;
    // A type attached to the sample applies from this very picture, so it is handled after the
    // connected format and overrides it. The returned copy belongs to the caller and has to be
    // freed.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        m_format = lumora::motion::PictureFormatOf(*changed);
        m_gridReady = false;
        DeleteMediaType(changed);
    }
    // Tested after the format handling, so a format change that arrives while detection is off is
    // still recorded.
    if (!settings.on) {
        m_status = kMotionOff;
        return S_OK;
    }
    Check(sample, settings, StreamMilliseconds(sample));
    return S_OK;
}

void CMotionDetect::Check(IMediaSample* sample, const Settings& settings, int64_t now_ms) {
    if (settings.restarts != m_appliedRestarts) {
        m_appliedRestarts = settings.restarts;
        m_model.Reset();
        m_lastCheck.reset();
        m_lastCallback.reset();
    }
    // Time that runs backwards (a new segment) starts the intervals afresh.
    if (m_lastCheck && now_ms < *m_lastCheck) m_lastCheck.reset();
    if (m_lastCallback && now_ms < *m_lastCallback) m_lastCallback.reset();
    // With a frequency of 200 and a last check at 1000, a sample at 1150 is skipped and one at
    // 1200 is checked. Without a last check the sample is due at once.
    if (m_lastCheck && now_ms - *m_lastCheck < settings.frequency) return;

    if (!m_gridReady) {
        if (!m_format || !m_grid.Configure(*m_format)) return;
        m_gridReady = true;
        // What the model learned belongs to the old grid and cannot be compared with the new one.
        m_model.Reset();
        // A value the version counter does not reach in practice, so the watched cells are worked
        // out again for the new geometry.
        m_appliedVersion = ~uint64_t{0};
    }
    if (settings.version != m_appliedVersion) {
        m_appliedVersion = settings.version;
        const PixelRect rect{settings.rect.left, settings.rect.top, settings.rect.right,
                             settings.rect.bottom};
        m_watched = lumora::motion::WatchedCells(m_grid.geometry(), rect, settings.flag != 0);
    }

    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return;
    // The smaller of the two lengths keeps the grid inside the buffer even if a sample reports
    // more data than it can hold.
    const auto size = std::min(static_cast<size_t>(length), static_cast<size_t>(sample->GetSize()));
    if (m_grid.Sample({data, size}) != SampleResult::kOk) return;  // tried again next frame

    // Seconds since the last check, 0.25 for 250 ms; the first check has no predecessor and uses
    // the set interval.
    const double elapsed =
        m_lastCheck ? (now_ms - *m_lastCheck) / 1000.0 : settings.frequency / 1000.0;
    m_lastCheck = now_ms;
    const CheckResult r =
        m_model.Check(m_grid.cells(), m_grid.geometry(), m_watched, settings.level, elapsed);
    // Neither learning nor a change of the whole scene counts as motion. An earlier result that
    // has not been read yet stays set.
    if (r.learning || r.new_scene) {
        m_status = r.learning ? kMotionLearning : kMotionQuiet;
        return;
    }
    m_status = r.motion ? kMotionMoving : kMotionQuiet;
    if (!r.motion) return;
    m_result = 1;
    // Callbacks are at least 1000 ms of stream time apart: after one at 5000, motion at 5900 posts
    // nothing and motion at 6000 does. The time is noted even if the queue drops the call.
    if (settings.snap && m_callback.load() &&
        (!m_lastCallback || now_ms - *m_lastCallback >= 1000)) {
        m_lastCallback = now_ms;
        m_callbackThread.Post();
    }
}
