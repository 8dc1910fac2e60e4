// The picture of the built-in test camera: colour bars, a bouncing ball and
// a clock with a frame counter, all a pure function of the frame number and
// the stream time, so that every frame differs and a test can predict it.
//
// Not thread-safe; one generator per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumora::video {

enum class PatternFormat {
    kYUY2,   // packed 4:2:2, top-down, BT.601 limited range
    kRGB24,  // BGR, bottom-up, rows padded to 4 bytes
    kMJPG,   // JPEG, 4:2:2, as webcams send it
};

// The eight bars, left to right, as B, G, R (75% bars, as test charts use).
inline constexpr uint8_t kPatternBars[8][3] = {
    {191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
    {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {16, 16, 16},
};

// Text the clock line shows: "HH:MM:SS.mmm #NNNNNN" for a stream time in
// 100 ns units and a frame number (both wrap as a clock and a counter would).
std::string PatternClockText(int64_t time100ns, uint64_t frame);

// Renders one picture into a bottom-up BGR frame of Rgb24FrameSize bytes.
void RenderPatternBgr(uint64_t frame, int64_t time100ns, int width, int height,
                      std::span<uint8_t> out);

// Centre and radius of the ball in frame `frame`, y counted from the top.
struct BallPosition {
    int x, y, radius;
};
BallPosition PatternBall(uint64_t frame, int width, int height);

// Largest frame of `format` at a size; 0 for a size the format cannot carry
// (odd width for YUY2, 0, too big).
size_t PatternFrameBound(PatternFormat format, int width, int height);

class TestPatternGenerator {
  public:
    TestPatternGenerator();
    ~TestPatternGenerator();
    TestPatternGenerator(const TestPatternGenerator&) = delete;
    TestPatternGenerator& operator=(const TestPatternGenerator&) = delete;

    // False for a size the format cannot carry (odd width for YUY2, 0, too big).
    bool Configure(PatternFormat format, int width, int height);
    // Largest frame Render can produce for the configured format and size.
    size_t max_frame_size() const { return max_size_; }

    // Renders frame `frame` into `out`; returns the bytes written, 0 when
    // `out` is too small or nothing is configured.
    size_t Render(uint64_t frame, int64_t time100ns, std::span<uint8_t> out);

  private:
    struct Jpeg;
    PatternFormat format_ = PatternFormat::kRGB24;
    int width_ = 0;
    int height_ = 0;
    size_t max_size_ = 0;
    std::unique_ptr<uint8_t[]> canvas_;  // the BGR picture YUY2 and MJPG are made from
    size_t canvas_size_ = 0;
    std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace lumora::video
