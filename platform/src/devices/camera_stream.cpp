/*
 * Delivers numbered pictures at a fixed interval, whoever draws them. OnThreadCreate fixes the
 * format, interval and pacing and restarts the numbering; OnThreadStartPlay sets the fallback
 * clock; FillBuffer then waits for a frame's time, has Produce draw it and stamps the sample. The
 * frame number next_ ties these together, since each time stamp is next_ times the interval.
 */
#include "camera_stream.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumora::devices {

CCameraStream::CCameraStream(HRESULT* phr, CSource* filter, std::vector<VideoCapability> caps,
                             size_t defaultCap)
    : CCaptureStream("Capture", phr, filter, std::move(caps), defaultCap) {}

HRESULT CCameraStream::OnThreadCreate() {
    const std::optional<Format> format = FormatOf(&CurrentMediaType());
    if (!format || !StartFormat(Capability(format->cap))) return E_FAIL;
    period_ = format->interval;
    paced_ = Paced();
    next_ = 0;
    first_ = true;
    return S_OK;
}

HRESULT CCameraStream::OnThreadStartPlay() {
    // Set back by the frames already sent, so that without a graph clock Now() resumes at the next
    // frame's time and not at 0.
    playStart_ = MonotonicTime() - static_cast<REFERENCE_TIME>(next_) * period_;
    return S_OK;
}

REFERENCE_TIME CCameraStream::Now() {
    REFERENCE_TIME t = 0;
    if (SUCCEEDED(m_pFilter->StreamTime(&t))) return t;
    return MonotonicTime() - playStart_;
}

HRESULT CCameraStream::FillBuffer(IMediaSample* sample) {
    if (period_ <= 0) return E_UNEXPECTED;
    const REFERENCE_TIME period = period_;
    if (paced_) {
        REFERENCE_TIME now = Now();
        // Far behind (a pause, a slow consumer): skip the missed frames
        // rather than sending a burst of old ones.
        if (now > static_cast<REFERENCE_TIME>(next_ + 2) * period && now > 0)
            next_ = std::max<uint64_t>(next_, static_cast<uint64_t>(now / period));
        // With a period of 400000, next_ at 10 and now at 4900000, the limit of 4800000 is passed:
        // next_ becomes 12, due is 4800000, and the frame goes out without waiting.
        const REFERENCE_TIME due = static_cast<REFERENCE_TIME>(next_) * period;
        // Never more than two periods of waiting, whatever the clock does,
        // so that Stop is not held up.
        const REFERENCE_TIME giveUp = MonotonicTime() + 2 * period;
        while (now < due && MonotonicTime() < giveUp) {
            // Short sleeps let the clock be read again at least every 10 ms or so; dividing by 10
            // turns 100 ns units into microseconds.
            const REFERENCE_TIME wait = std::min(due - now, 10 * MILLISECONDS);
            std::this_thread::sleep_for(std::chrono::microseconds(wait / 10));
            now = Now();
        }
    }

    BYTE* bits = nullptr;
    if (FAILED(sample->GetPointer(&bits)) || !bits) return E_POINTER;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(next_) * period;
    REFERENCE_TIME end = start + period;
    const size_t bytes =
        Produce(next_, start, {bits, static_cast<size_t>(std::max<LONG>(sample->GetSize(), 0))});
    if (bytes == 0) return FrameError();
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    sample->SetTime(&start, &end);
    LONGLONG mstart = static_cast<LONGLONG>(next_), mend = mstart + 1;
    sample->SetMediaTime(&mstart, &mend);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first_ ? TRUE : FALSE);
    first_ = false;
    ++next_;
    return S_OK;
}

}  // namespace lumora::devices
