// "Video Send Filter": the renderer at the tee's first output that feeds the
// virtual camera (virtual_camera.h). It takes the processed RGB24 frames and
// hands each one to the sender as it is rendered (at its presentation time
// while the graph runs with a clock), so the device gets the stream's pace.
//
// Settings: LUMORA_VIRTUAL_CAMERA=/path, read when the filter is made, writes
// to that node, FIFO or file instead of looking for the v4l2loopback device
// by its card name. LUMORA_PIPEWIRE_CAMERA=0 (or off, no, false), read then
// too, publishes no PipeWire camera (pipewire_output.h); it is on otherwise.
//
// When the stream ends (the capture source lost its camera or gave up on it:
// it posts EC_DEVICE_LOST or EC_ERRORABORT and delivers end-of-stream) the
// sender shows its "camera disconnected" picture until frames come again; so
// it does when the filter runs with its input unconnected (no camera at all).
//
// Threads: DoRenderSample runs on the upstream streaming thread and only
// puts the sample (a reference, no copy) into the sender's mailbox; the
// sender's own thread converts it, lets it go and talks to the device. The
// destructor stops that thread and closes the device.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "OutsideFilters.h"
#include "platform/base/streams.h"
#include "virtual_camera.h"

class CVideoSendFilter final : public CBaseRenderer {
  public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    // `io` null: the system's devices.
    CVideoSendFilter(IUnknown* outer, HRESULT* phr,
                     std::unique_ptr<lumora::videosend::DeviceIo> io = nullptr,
                     lumora::videosend::SenderOptions options = DefaultOptions());

    static lumora::videosend::SenderOptions DefaultOptions();
    lumora::videosend::VirtualCameraSender& sender() { return *m_sender; }

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT Run(REFERENCE_TIME start) override;

  private:
    struct Format {
        int width = 0;
        int height = 0;
        bool bottom_up = true;
        int64_t time_per_frame = 0;
    };
    static std::optional<Format> FormatOf(const AM_MEDIA_TYPE& type);

    std::mutex m_formatLock;  // the connection's format crosses from the application thread
    std::optional<Format> m_format;
    std::unique_ptr<lumora::videosend::VirtualCameraSender> m_sender;
};
