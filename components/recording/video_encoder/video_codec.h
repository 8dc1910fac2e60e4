// MPEG-1/MPEG-2 video encoding of 24-bit BGR pictures with libavcodec, one
// picture in, at most one packet out (no B-frames, so packets leave in
// picture order and carry the picture's own times). Used by the "Mpeg Video
// Encoder" filter and by the benchmarks.
//
// Not thread-safe: one thread uses one encoder.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/com.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace lumora::recording {

struct VideoCodecSettings {
    int width = 0;
    int height = 0;
    bool bottomUp = true;          // BGR rows bottom-up (a DIB) or top-down
    int64_t framePeriod = 333333;  // 100 ns units
    bool mpeg1 = false;            // MPEG-1 instead of MPEG-2 video
    int quantiser = 3;             // constant quality: MPEG quantiser scale 1 to 31
    int bitRate = 0;               // > 0: average bit rate instead of constant quality
    int gopFrames = 0;             // 0: half a second; never more than half a second
};

// The quantiser scale of the quality nibble of the parameter block: 1 is the
// best (scale 3), each step up adds 2, 15 is the worst (scale 31); 0 counts
// as 1.
int QuantiserForQuality(int nibble);

// The frame rate MPEG can signal that is nearest to `framePeriod`, as num/den.
void NearestMpegFrameRate(int64_t framePeriod, bool mpeg1, int* num, int* den);

class VideoCodec {
  public:
    // data, size, start, end (100 ns), key frame
    using PacketSink = std::function<HRESULT(const uint8_t*, size_t, int64_t, int64_t, bool)>;

    VideoCodec();
    ~VideoCodec();
    VideoCodec(const VideoCodec&) = delete;
    VideoCodec& operator=(const VideoCodec&) = delete;

    HRESULT Open(const VideoCodecSettings& settings);
    // One picture of `settings.height` rows of `stride` bytes; its times in
    // 100 ns units. Times that do not move forward are nudged by one frame.
    HRESULT Encode(const uint8_t* bgr, size_t size, size_t stride, int64_t start, int64_t end,
                   const PacketSink& sink);
    // Hands out the packets the encoder still holds.
    HRESULT Finish(const PacketSink& sink);
    void Close();
    bool IsOpen() const { return m_ctx != nullptr; }

  private:
    HRESULT Drain(const PacketSink& sink);

    VideoCodecSettings m_settings;
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    int64_t m_lastPts = INT64_MIN;
    struct Times {
        int64_t pts, start, end;
    };
    std::deque<Times> m_times;  // of pictures sent and not yet come out
};

}  // namespace lumora::recording
