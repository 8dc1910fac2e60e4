// "Snap": an in-place RGB24 filter in front of the video renderer. Frames pass
// unchanged; the first frame after a request is copied and written, as BMP or
// JPEG, to the file the request names (picture_writer.h).
//
// Threads and locks:
// - The streaming thread runs Transform under the base class's streaming
//   lock. It only copies a frame, and only when a request waits and the
//   writer has room; it never waits for a file.
// - ISnapshot methods run on any thread and take only `m_lock`, as does
//   Transform for a moment.
// - The writer thread encodes and writes the copied frames, one request after
//   the other, started by the first picture. A picture that cannot be written
//   is posted to the graph as EC_SNAPSHOT_FAILED. The destructor lets it finish
//   the pictures already copied and joins it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "OutsideFilters.h"
#include "picture_writer.h"
#include "platform/base/streams.h"

namespace lumora::snap {

struct FrameFormat {
    int width = 0;
    int height = 0;
    bool bottom_up = true;
};
// The picture an RGB24 media type describes; nullopt for anything else.
std::optional<FrameFormat> FrameFormatOf(const AM_MEDIA_TYPE& type);

}  // namespace lumora::snap

class CSnap final : public CTransInPlaceFilter, public ISnapshot {
  public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CSnap(IUnknown* outer, HRESULT* phr);
    ~CSnap() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISnapshot (OutsideFilters.h).
    HRESULT GetStatus(LONG* pending, HRESULT* lastResult) override;
    HRESULT Request(LONG count, const SnapRequest* requests) override;

    // Filter hooks.
    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* type) override;
    HRESULT Transform(IMediaSample* sample) override;

  private:
    struct Job {
        lumora::snap::Frame frame;
        std::vector<SnapRequest> requests;
    };
    // Copied pictures waiting for the writer, at most; further requests wait
    // for a later frame.
    static constexpr size_t kMaxJobs = 2;

    LONG WaitingLocked() const;
    void WriterLoop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<SnapRequest> m_pending;  // waiting for a picture
    std::deque<Job> m_jobs;
    LONG m_writing = 0;  // requests of the job being written
    HRESULT m_lastResult = S_FALSE;
    bool m_stop = false;
    std::thread m_writer;

    std::optional<lumora::snap::FrameFormat> m_format;  // of the connection, under m_lock
};
