// The capture pin every camera builds on: its capabilities, IAMStreamConfig,
// the media types it proposes and accepts, its buffers, and when a new
// format reconnects it. A camera hands over its list of capabilities and
// streams the format of the connection (FormatOf(&CurrentMediaType())).
//
// Threads: IAMStreamConfig and the connection hooks run on the application
// thread under the filter lock; the chosen format is guarded by
// m_cSharedState as well, since GetMediaType may be asked without the
// filter lock. The capabilities never change.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/base/streams.h"

namespace lumora {

// One capability: a subtype at one size, and the frame intervals it runs at.
struct VideoCapability {
    GUID subtype;  // the FOURCC subtypes, MEDIASUBTYPE_RGB24 or _RGB32 (bottom-up)
    int width = 0;
    int height = 0;
    // 100 ns units: the one used unless a format asks for another, and the
    // range offered (all three equal for a fixed rate).
    REFERENCE_TIME defaultInterval = 0;
    REFERENCE_TIME minInterval = 0;
    REFERENCE_TIME maxInterval = 0;
    // Bytes of the largest sample: biSizeImage and the size of the buffers.
    size_t sampleBytes = 0;
};

// The VIDEOINFOHEADER type of a capability at `interval` (0: its default).
// MJPG samples vary in size; every other subtype has a fixed one.
CMediaType MakeVideoType(const VideoCapability& cap, REFERENCE_TIME interval = 0);

class CCaptureStream : public CSourceStream, public IAMStreamConfig {
  public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

    HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  protected:
    // A capability and the frame interval it runs at.
    struct Format {
        size_t cap;
        REFERENCE_TIME interval;
        bool operator==(const Format&) const = default;
    };

    // `defaultCap` indexes `caps` (which must not be empty): the format
    // offered first and given by GetFormat until SetFormat chooses another.
    CCaptureStream(const char* objectName, HRESULT* phr, CSource* filter,
                   std::vector<VideoCapability> caps, size_t defaultCap);

    const VideoCapability& Capability(size_t index) const { return caps_[index]; }
    // The format `type` asks for: the capability with its subtype, width and
    // height (nothing else is compared), at its AvgTimePerFrame when the
    // capability offers that rate, else at the capability's default.
    std::optional<Format> FormatOf(const AM_MEDIA_TYPE* type) const;
    // The capability that serves a SetFormat for capability `asked`.
    virtual size_t ServingCapability(size_t asked) const { return asked; }

  private:
    std::optional<size_t> FindCapability(const AM_MEDIA_TYPE* type) const;
    REFERENCE_TIME IntervalAsked(const AM_MEDIA_TYPE* type, size_t cap) const;
    Format DefaultFormat() const { return {default_, caps_[default_].defaultInterval}; }
    // The chosen format, or the default.
    Format Wanted();
    CMediaType TypeOf(const Format& format) const {
        return MakeVideoType(caps_[format.cap], format.interval);
    }

    const std::vector<VideoCapability> caps_;
    const size_t default_;
    std::optional<Format> chosen_;  // by SetFormat; m_cSharedState
};

}  // namespace lumora
