// The capture pin every audio source shares: a 16-bit PCM WAVEFORMATEX type,
// 20 ms buffers, time stamps on the graph's clock, and what happens when the
// device goes away. A source supplies the samples through the hooks below.
//
// Time stamps. Buffer times follow the sample count, so they are continuous:
// start = anchor + samples so far / rate. A generated source (the test tone)
// is anchored at stream time 0 and paced on the graph's clock, like the test
// pattern. A device paces itself; its anchor is the stream time at which its
// first buffer was complete, less the buffer's length, and it is set again
// after each pause and whenever the device's clock has drifted more than
// kAudioResyncLimit from the graph's (such a buffer is marked as a
// discontinuity).
//
// A lost device: the stream goes on with silence, paced on the graph's clock,
// and EC_DEVICE_LOST (the filter as parameter) is posted once.
//
// Threads: the hooks run on the pin's streaming thread, except where noted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/streams.h"

namespace lumora::devices {

struct AudioFormat {
    int rate;
    int channels;  // 16-bit samples, interleaved
};

inline constexpr REFERENCE_TIME kAudioBufferTime = 20 * MILLISECONDS;
inline constexpr REFERENCE_TIME kAudioResyncLimit = 200 * MILLISECONDS;

CMediaType MakeAudioType(const AudioFormat& format);
// Sample frames in one buffer of `format`.
size_t AudioBufferFrames(const AudioFormat& format);

class CAudioStream : public CSourceStream {
  public:
    // `formats` in the order offered; the first is the default.
    CAudioStream(HRESULT* phr, CSource* filter, std::vector<AudioFormat> formats);

    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT OnThreadDestroy() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

  protected:
    enum class Capture { kOk, kNoData, kLost };

    // Get ready to deliver `format` (false: the stream ends with an error).
    virtual bool Open(const AudioFormat& format) = 0;
    virtual void Close() {}
    // Fill `out` (whole frames) with the samples from sample frame
    // `position` on. A device waits for them, at most until the monotonic
    // time `deadline`; kNoData then makes the buffer silence, kLost makes
    // every buffer from now on silence.
    virtual Capture Read(uint64_t position, std::span<int16_t> out, REFERENCE_TIME deadline) = 0;
    // The filter runs again after a pause: drop whatever the device kept.
    virtual void Restart() {}
    // True: the source makes its samples up, and the stream waits for each
    // buffer's time (when Paced()). False: a device, which waits itself.
    virtual bool Generated() const { return false; }
    virtual bool Paced() { return true; }  // read when the stream starts

  private:
    std::optional<AudioFormat> FormatOf(const AM_MEDIA_TYPE* type) const;
    // Stream time; without a clock, time since the run started.
    REFERENCE_TIME Now(bool* clocked = nullptr);
    void Generate(std::span<int16_t> pcm);
    void CaptureFromDevice(std::span<int16_t> pcm);
    REFERENCE_TIME TimeOf(uint64_t position) const;
    void WaitForTime(REFERENCE_TIME due);
    void ReportLost();

    const std::vector<AudioFormat> formats_;

    // Streaming thread only.
    AudioFormat format_{};
    size_t frames_ = 0;          // per buffer
    std::vector<int16_t> pcm_;   // one buffer
    bool paced_ = true;
    bool lost_ = false;
    bool anchored_ = false;      // a device's anchor is set
    bool discontinuity_ = true;  // for the next buffer
    uint64_t position_ = 0;      // sample frames delivered
    REFERENCE_TIME anchor_ = 0;  // stream time of sample frame 0
    REFERENCE_TIME playStart_ = 0;  // monotonic time of the run, for graphs without a clock
};

}  // namespace lumora::devices
