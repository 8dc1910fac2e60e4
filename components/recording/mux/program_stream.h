// MPEG program stream writing with libavformat ("vob" for MPEG-2 video,
// "mpeg" for MPEG-1), through an AVIOContext of our own whose writes go to a
// byte sink with their positions in the stream. The stream needs no seeking
// and no trailer to play, so whatever reached the sink plays.
//
// Output is flushed to the sink at least every kFlushInterval of stream time,
// so the bytes of a packet leave within a fraction of a second.
//
// Not thread-safe: the caller serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com.h"

struct AVFormatContext;
struct AVIOContext;

namespace lumora::recording {

class ProgramStreamWriter {
  public:
    // bytes, size, position of the first byte in the stream
    using ByteSink = std::function<HRESULT(const uint8_t*, size_t, int64_t)>;
    static constexpr int64_t kFlushInterval = 1'000'000;  // 100 ms

    explicit ProgramStreamWriter(ByteSink sink);
    ~ProgramStreamWriter();
    ProgramStreamWriter(const ProgramStreamWriter&) = delete;
    ProgramStreamWriter& operator=(const ProgramStreamWriter&) = delete;

    // Streams, before Begin. The index to Write with, or -1.
    int AddVideo(bool mpeg1, int width, int height, int64_t framePeriod);
    int AddAudio(int sampleRate, int channels, int bitRate);
    // Writes the stream header.
    HRESULT Begin();
    // One packet; `start` in 100 ns units of stream time (times before 0 and
    // times that go back are moved forward).
    HRESULT Write(int stream, const uint8_t* data, size_t size, int64_t start, bool keyFrame);
    // Everything still held, and the end code.
    HRESULT Finish();
    bool Begun() const { return m_begun; }

  private:
    static int WriteBytes(void* opaque, uint8_t* data, int size);
    HRESULT Open();
    void Close();

    ByteSink m_sink;
    bool m_mpeg1 = false;
    AVFormatContext* m_ctx = nullptr;
    AVIOContext* m_io = nullptr;
    bool m_begun = false;
    bool m_finished = false;
    HRESULT m_sinkFailure = S_OK;
    int64_t m_position = 0;
    int64_t m_lastFlush = INT64_MIN;
    std::vector<int64_t> m_lastDts;  // per stream, in the stream's time base
    struct Pending {
        bool video;
        bool mpeg1;
        int width, height;
        int64_t period;
        int rate, channels, bitRate;
    };
    std::vector<Pending> m_streams;
};

}  // namespace lumora::recording
