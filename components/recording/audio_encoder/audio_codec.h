// MPEG-1 Layer II encoding with libavcodec's mp2 encoder: 16-bit PCM of any
// rate and channel count in, 48 kHz stereo at 192 kbit/s out, one packet per
// 1152 samples. Packet times count samples from the first input time and
// follow the input times again when they drift apart by more than
// kResyncTolerance (input dropped upstream, a device that skipped).
//
// Not thread-safe: one thread uses one encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace lumora::recording {

inline constexpr int kAudioRate = 48000;
inline constexpr int kAudioChannels = 2;
inline constexpr int kAudioBitRate = 192000;

class AudioCodec {
  public:
    using PacketSink = std::function<HRESULT(const uint8_t*, size_t, int64_t, int64_t)>;
    static constexpr int64_t kResyncTolerance = 400000;  // 40 ms

    AudioCodec();
    ~AudioCodec();
    AudioCodec(const AudioCodec&) = delete;
    AudioCodec& operator=(const AudioCodec&) = delete;

    // Interleaved 16-bit input at `rate` with `channels` (1 to 8).
    HRESULT Open(int rate, int channels);
    // `bytes` of interleaved samples; `start` in 100 ns units, or none.
    HRESULT Encode(const uint8_t* pcm, size_t bytes, bool timed, int64_t start,
                   const PacketSink& sink);
    // The samples still waiting, padded with silence to a whole frame.
    HRESULT Finish(const PacketSink& sink);
    void Close();

  private:
    HRESULT EncodeFrames(bool padLast, const PacketSink& sink);
    HRESULT Drain(const PacketSink& sink);

    int m_inRate = 0;
    int m_inChannels = 0;
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    std::vector<int16_t> m_pending;  // 48 kHz stereo samples not yet in a frame
    std::vector<int16_t> m_converted;
    bool m_haveTime = false;
    int64_t m_samplesOut = 0;  // 48 kHz samples before m_pending
    int64_t m_baseTime = 0;    // time of sample 0 of m_samplesOut
};

}  // namespace lumora::recording
