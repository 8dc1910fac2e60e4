// "Motion Detect": an in-place filter right behind the capture source. Frames
// pass on unchanged; every `frequency` milliseconds of stream time one frame
// is reduced to a luma grid (luma_grid.h) and compared with the background
// (motion_model.h) inside the watched rectangle.
//
// Threads and locks:
// - The streaming thread runs Transform under the base class's streaming lock;
//   the grid, the model and the check times belong to it.
// - IMotionDetect methods run on any thread. They take only `m_settingsLock`,
//   which Transform holds just long enough to copy the settings, so a call
//   never waits for a check.
// - The callback runs on the filter's callback thread, queued by Transform
//   and never waited for on the streaming thread; the destructor joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "OutsideFilters.h"
#include "luma_grid.h"
#include "motion_model.h"
#include "platform/base/streams.h"

namespace lumora::motion {

// The picture a media type describes; nullopt for types the detector cannot
// read (not video, no VIDEOINFOHEADER, unknown subtype, bad size).
std::optional<PictureFormat> PictureFormatOf(const AM_MEDIA_TYPE& type);

// Runs callbacks one after the other on a thread of its own. Post never
// waits; calls beyond a few queued ones are dropped.
class CallbackThread {
  public:
    explicit CallbackThread(const std::atomic<MotionCallback>* callback) : callback_(callback) {}
    ~CallbackThread();
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    void Post();

  private:
    void Run();

    static constexpr int kMaxQueued = 8;
    const std::atomic<MotionCallback>* callback_;  // read when the call is made
    std::mutex lock_;
    std::condition_variable wake_;
    int queued_ = 0;
    bool stop_ = false;
    std::thread thread_;  // started by the first Post
};

}  // namespace lumora::motion

class CMotionDetect final : public CTransInPlaceFilter, public IMotionDetect {
  public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CMotionDetect(IUnknown* outer, HRESULT* phr);
    ~CMotionDetect() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMotionDetect (OutsideFilters.h gives the units).
    HRESULT GetLevel(int* level) override;
    HRESULT SetLevel(int level) override;
    HRESULT GetFrequency(int* milliseconds) override;
    HRESULT SetFrequency(int milliseconds) override;
    HRESULT GetRect(RECT* rect, int* flag) override;
    HRESULT SetRect(RECT rect, int flag) override;
    HRESULT Enable(int on) override;
    HRESULT EnableSnap(int on) override;
    HRESULT GetStatus(int* status) override;
    HRESULT GetResult(int* motion) override;
    HRESULT SetCallback(MotionCallback callback) override;

    // Filter hooks.
    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT Transform(IMediaSample* sample) override;

  private:
    struct Settings {
        int level = 3;
        int frequency = 100;
        RECT rect{};
        int flag = 0;
        bool on = false;
        bool snap = false;
        uint64_t version = 0;   // bumped by every change
        uint64_t restarts = 0;  // bumped when detection is switched on
    };

    void Check(IMediaSample* sample, const Settings& settings, int64_t now_ms);
    int64_t StreamMilliseconds(IMediaSample* sample);

    std::mutex m_settingsLock;
    Settings m_settings;
    std::atomic<int> m_status{kMotionOff};
    std::atomic<int> m_result{0};
    std::atomic<MotionCallback> m_callback{nullptr};

    // Streaming thread only.
    lumora::motion::LumaGrid m_grid;
    lumora::motion::MotionModel m_model;
    std::optional<lumora::motion::PictureFormat> m_format;  // of the connection
    bool m_gridReady = false;
    std::vector<uint8_t> m_watched;
    uint64_t m_appliedVersion = ~uint64_t{0};
    uint64_t m_appliedRestarts = 0;
    std::optional<int64_t> m_lastCheck;
    std::optional<int64_t> m_lastCallback;
    std::mutex m_formatLock;  // m_connectedFormat crosses from the application thread
    std::optional<lumora::motion::PictureFormat> m_connectedFormat;
    bool m_formatChanged = false;

    lumora::motion::CallbackThread m_callbackThread{&m_callback};
};
