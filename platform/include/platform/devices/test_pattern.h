// The picture of the built-in test camera: colour bars, a bouncing ball and
// a clock with a frame counter, all a pure function of the frame number and
// the stream time, so that every frame differs and a test can predict it.
//
// Not thread-safe; one generator per stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

// A rectangle of the picture, y counted from the top, ends exclusive.
struct PatternArea {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    void Add(const PatternArea& other);  // grows to the bounds of both
};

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
    // `out` is too small or nothing is configured. Only the clock line and
    // the ball are drawn anew; the rest comes from the background kept in
    // the delivered format. The bytes are those of RenderPatternBgr (made
    // YUY2 or JPEG), whatever frames came before.
    size_t Render(uint64_t frame, int64_t time100ns, std::span<uint8_t> out);

  private:
    struct Jpeg;
    void DrawFrame(uint64_t frame, int64_t time100ns);

    PatternFormat format_ = PatternFormat::kRGB24;
    int width_ = 0;
    int height_ = 0;
    size_t max_size_ = 0;
    std::vector<uint8_t> background_;       // BGR: the bars and the band
    std::vector<uint8_t> background_yuy2_;  // the same in YUY2, for that format
    std::vector<uint8_t> canvas_;           // BGR: the last frame drawn
    std::array<PatternArea, 2> drawn_;      // its clock line and ball

    std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace lumora::video
