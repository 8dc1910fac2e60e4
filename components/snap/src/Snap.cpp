/*
 * Passes RGB24 video through untouched and saves requested pictures as bitmap or JPEG files.
 * Request adds to m_pending; Transform copies the next usable frame, attaches the waiting requests
 * to it and queues the result in m_jobs; WriterLoop encodes and writes the files on its own
 * thread, so disk work does not hold up the stream. The queues, the format and the status fields
 * are shared under m_lock, which is released while pixels are copied, encoded or written.
 */
#include "Snap.h"

#include <climits>
#include <cstring>
#include <new>

#include "platform/threads.h"

namespace lumora::snap {

// Height comes out positive, with the row order in the last field: a biHeight of -480 gives 480
// and false, for top-down rows.
std::optional<FrameFormat> FrameFormatOf(const AM_MEDIA_TYPE& type) {
    if (!(type.majortype == MEDIATYPE_Video) || !(type.subtype == MEDIASUBTYPE_RGB24) ||
        !(type.formattype == FORMAT_VideoInfo) || !type.pbFormat ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return std::nullopt;
    const BITMAPINFOHEADER& bmi =
        reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB) return std::nullopt;
    // Both signs of biHeight are bounded here, so the negation below cannot overflow.
    if (bmi.biWidth <= 0 || bmi.biWidth > kMaxSide || bmi.biHeight == 0 ||
        bmi.biHeight == INT32_MIN || bmi.biHeight > kMaxSide || bmi.biHeight < -kMaxSide)
        return std::nullopt;
    return FrameFormat{bmi.biWidth, bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight,
                       bmi.biHeight > 0};
}

}  // namespace lumora::snap

using lumora::snap::Frame;
using lumora::snap::FrameFormatOf;

CUnknown* CSnap::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CSnap(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

// Transform only reads the picture.
CSnap::CSnap(IUnknown* outer, HRESULT* phr)
    : CTransInPlaceFilter("Snap", outer, CLSID_Snap, false) {
    if (phr) *phr = S_OK;
}

CSnap::~CSnap() {
    {
        // Setting m_stop under the lock keeps the writer from missing it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // The writer finishes the queued jobs before it returns, so this can wait for several files to
    // be written.
    if (m_writer.joinable()) m_writer.join();
}

HRESULT CSnap::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISnapshot) return GetInterface(static_cast<ISnapshot*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Counts requests at each stage: waiting for a frame, queued with one, and being written. With 2
// pending, one job of 3 and 1 still being written the result is 6. The caller must hold m_lock.
LONG CSnap::WaitingLocked() const {
    size_t n = m_pending.size() + static_cast<size_t>(m_writing);
    for (const Job& job : m_jobs) n += job.requests.size();
    return static_cast<LONG>(n);
}

HRESULT CSnap::GetStatus(LONG* pending, HRESULT* lastResult) {
    std::lock_guard lock(m_lock);
    if (pending) *pending = WaitingLocked();
    if (lastResult) *lastResult = m_lastResult;
    return S_OK;
}

// A batch is taken whole or not at all: each request is checked before the first is stored, and a
// batch that would exceed kSnapMaxPending is refused entirely.
HRESULT CSnap::Request(LONG count, const SnapRequest* requests) {
    if (!requests) return E_POINTER;
    if (count < 1 || count > kSnapMaxPending) return E_INVALIDARG;
    for (LONG i = 0; i < count; ++i)
        if (FAILED(lumora::snap::CheckRequest(requests[i]))) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    if (WaitingLocked() + count > kSnapMaxPending) return E_OUTOFMEMORY;
    m_pending.insert(m_pending.end(), requests, requests + count);
    return S_OK;
}

HRESULT CSnap::CheckInputType(const CMediaType* in) {
    if (!in) return E_POINTER;
    return FrameFormatOf(*in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSnap::SetMediaType(PIN_DIRECTION dir, const CMediaType* type) {
    if (dir == PINDIR_INPUT && type) {
        std::lock_guard lock(m_lock);
        // An unsupported type leaves m_format empty, and Transform then takes no picture.
        m_format = FrameFormatOf(*type);
    }
    return S_OK;
}

HRESULT CSnap::Transform(IMediaSample* sample) {
    // The picture passes unchanged whatever happens here.
    AM_MEDIA_TYPE* changed = nullptr;
    const bool type_changed = sample->GetMediaType(&changed) == S_OK && changed;
    std::optional<lumora::snap::FrameFormat> sample_format;
    if (type_changed) {
        sample_format = FrameFormatOf(*changed);
        DeleteMediaType(changed);
    }
    std::optional<lumora::snap::FrameFormat> format;
    {
        std::lock_guard lock(m_lock);
        // Stored even when no request waits, because a changed type is attached to the first
        // sample that uses it and also holds for those after it.
        if (type_changed) m_format = sample_format;
        // With the job queue full the requests stay in m_pending and a later frame serves them,
        // which limits the memory held in frame copies.
        if (m_pending.empty() || m_jobs.size() >= kMaxJobs) return S_OK;
        format = m_format;
    }
    if (!format) return S_OK;

    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const size_t need = Frame::Stride(format->width) * static_cast<size_t>(format->height);
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || static_cast<size_t>(length) < need ||
        static_cast<size_t>(sample->GetSize()) < need)
        return S_OK;  // a short frame: the next one serves the request

    Job job;
    job.frame.width = format->width;
    job.frame.height = format->height;
    job.frame.bottom_up = format->bottom_up;
    // Copied without the lock, so Request and GetStatus need not wait for it. A failure stays in
    // hr and is dealt with in the locked block.
    HRESULT hr = lumora::NoThrow([&] { job.frame.bytes.assign(data, data + need); });
    {
        std::lock_guard lock(m_lock);
        // Takes whatever is pending now, including requests that arrived during the copy; one
        // picture serves them all.
        job.requests = std::move(m_pending);
        m_pending.clear();
        // The thread starts with the first picture that is needed, so a filter that never gets a
        // request has none.
        if (SUCCEEDED(hr) && !m_writer.joinable())
            hr = lumora::StartThread(m_writer, [this] { WriterLoop(); });
        if (SUCCEEDED(hr)) hr = lumora::NoThrow([&] { m_jobs.push_back(std::move(job)); });
        // Requests that cannot be served fail now rather than wait for ever.
        if (FAILED(hr)) m_lastResult = hr;
    }
    // Sent after the lock is released, once for the whole group; WriterLoop reports failures
    // request by request.
    if (FAILED(hr)) NotifyEvent(EC_SNAPSHOT_FAILED, hr, 0);
    m_wake.notify_one();
    return S_OK;
}

void CSnap::WriterLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
        // Tested on the queue rather than on m_stop, so jobs queued before the stop are still
        // written.
        if (m_jobs.empty()) return;  // stopping with nothing left to write
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set under the same lock as the pop, so WaitingLocked does not lose sight of these
        // requests on their way from queue to disk.
        m_writing = static_cast<LONG>(job.requests.size());
        lock.unlock();

        // Encoded pictures are shared by the requests of one job. Only the latest JPEG is kept:
        // qualities of 80, 80, 60 need two encodes, while 80, 60, 80 need three.
        std::optional<std::vector<uint8_t>> bmp;
        std::optional<std::vector<uint8_t>> jpeg;
        int jpeg_quality = -1;
        for (const SnapRequest& r : job.requests) {
            const HRESULT hr = lumora::NoThrow([&] {
                const std::vector<uint8_t>* bytes = nullptr;
                if (r.type == kSnapBitmap) {
                    if (!bmp) bmp = lumora::snap::EncodeBmp(job.frame);
                    bytes = &*bmp;
                } else {
                    const int q = lumora::snap::JpegQuality(r.quality);
                    if (!jpeg || q != jpeg_quality) {
                        jpeg = lumora::snap::EncodeJpeg(job.frame, q);
                        jpeg_quality = q;
                    }
                    if (jpeg) bytes = &*jpeg;
                }
                if (!bytes || bytes->empty()) return E_FAIL;
                // The path may fill its whole array without a terminating zero, so its length is
                // bounded.
                const std::string path(r.path, strnlen(r.path, kSnapPathBytes));
                return lumora::snap::WriteFileAtomically(path, *bytes);
            });
            if (FAILED(hr)) NotifyEvent(EC_SNAPSHOT_FAILED, hr, 0);
            lock.lock();
            // Result and count change together under the lock, so GetStatus sees them in step. The
            // result is that of the latest request; a failure does not stop the rest of the job.
            m_lastResult = hr;
            --m_writing;
            lock.unlock();
        }
        lock.lock();
    }
}
