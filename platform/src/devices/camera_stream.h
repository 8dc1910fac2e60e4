// The capture pin the built-in cameras share: capabilities and
// IAMStreamConfig, media-type agreement, pacing and time stamps. A camera
// supplies the pictures through three hooks.
//
// Threads: IAMStreamConfig and the connection hooks run on the application
// thread under the filter lock; FillBuffer and the hooks below on the
// pin's streaming thread. The chosen format is guarded by m_cSharedState.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/streams.h"

namespace lumora::devices {

struct CameraCapability {
    GUID subtype;  // MEDIASUBTYPE_YUY2, _RGB24 or _MJPG
    int width;
    int height;
    REFERENCE_TIME frameInterval;
};

// The VIDEOINFOHEADER type of a capability.
CMediaType MakeCameraType(const CameraCapability& cap);

class CCameraStream : public CSourceStream, public IAMStreamConfig {
  public:
    // `defaultCap` indexes `caps`: the format offered first and given by
    // GetFormat until SetFormat chooses another.
    CCameraStream(HRESULT* phr, CSource* filter, std::vector<CameraCapability> caps,
                  size_t defaultCap);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

    HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  protected:
    // Streaming thread: get ready for frames of `cap` (false: the stream
    // ends with an error).
    virtual bool StartFormat(const CameraCapability& cap) = 0;
    // Bytes the largest frame of `cap` takes (application thread).
    virtual size_t MaxFrameSize(const CameraCapability& cap) = 0;
    // Streaming thread: picture number `frame`, stamped `time`, into `out`.
    // Returns the bytes written; 0 ends the stream with FrameError().
    virtual size_t Produce(uint64_t frame, REFERENCE_TIME time, std::span<uint8_t> out) = 0;
    virtual HRESULT FrameError() { return E_FAIL; }
    // Whether frames wait for their time (read when the stream starts).
    virtual bool Paced() { return true; }

  private:
    std::optional<size_t> FindCapability(const AM_MEDIA_TYPE* type) const;
    REFERENCE_TIME Now();

    const std::vector<CameraCapability> caps_;
    const size_t default_;
    std::optional<size_t> chosen_;  // by SetFormat; m_cSharedState

    // Streaming thread only.
    std::optional<size_t> streaming_;  // capability of the connection
    bool paced_ = true;
    uint64_t next_ = 0;  // number of the next frame; its time is next_ * interval
    bool first_ = true;
    REFERENCE_TIME playStart_ = 0;  // monotonic time of the run, for graphs without a clock
};

}  // namespace lumora::devices
