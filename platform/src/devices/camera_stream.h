// The capture pin the built-in cameras share: pacing and time stamps over
// the capture pin of every camera (capabilities, IAMStreamConfig, media
// types: ../capture_stream.h). A camera supplies the pictures through three
// hooks.
//
// Threads: FillBuffer and the hooks below run on the pin's streaming thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "../capture_stream.h"

namespace lumora::devices {

class CCameraStream : public CCaptureStream {
  public:
    // `defaultCap` indexes `caps`: the format offered first and given by
    // GetFormat until SetFormat chooses another.
    CCameraStream(HRESULT* phr, CSource* filter, std::vector<VideoCapability> caps,
                  size_t defaultCap);

    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

  protected:
    // Streaming thread: get ready for frames of `cap` (false: the stream
    // ends with an error).
    virtual bool StartFormat(const VideoCapability& cap) = 0;
    // Streaming thread: picture number `frame`, stamped `time`, into `out`.
    // Returns the bytes written; 0 ends the stream with FrameError().
    virtual size_t Produce(uint64_t frame, REFERENCE_TIME time, std::span<uint8_t> out) = 0;
    virtual HRESULT FrameError() { return E_FAIL; }
    // Whether frames wait for their time (read when the stream starts).
    virtual bool Paced() { return true; }

  private:
    REFERENCE_TIME Now();

    // Streaming thread only.
    REFERENCE_TIME period_ = 0;  // frame interval of the connection
    bool paced_ = true;
    uint64_t next_ = 0;  // number of the next frame; its time is next_ * period_
    bool first_ = true;
    REFERENCE_TIME playStart_ = 0;  // monotonic time of the run, for graphs without a clock
};

}  // namespace lumora::devices
