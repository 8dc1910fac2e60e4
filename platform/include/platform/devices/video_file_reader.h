// Reads the first video stream of a file (any container and codec that
// libavformat and libavcodec know), starting over at its end, and hands out
// bottom-up BGR frames at the size asked for.
//
// Not thread-safe; one reader per stream. Damaged packets are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace lumora::video {

class VideoFileReader {
  public:
    ~VideoFileReader();
    VideoFileReader(const VideoFileReader&) = delete;
    VideoFileReader& operator=(const VideoFileReader&) = delete;

    // Opens `path` and checks that a video stream can be decoded. Null on
    // failure, with the reason in *error when given.
    static std::unique_ptr<VideoFileReader> Open(const std::filesystem::path& path,
                                                 std::string* error = nullptr);

    int native_width() const { return native_width_; }
    int native_height() const { return native_height_; }
    // Frames a second of the stream, 30 when the file does not say (clamped to 1..120).
    double frame_rate() const { return frame_rate_; }

    // Decodes the next picture (after the last one, the first again) and
    // scales it into `out`: width x height, BGR, bottom-up, rows padded to
    // 4 bytes. The picture keeps its proportions, centred between black bars. False when `out` is
    // too small or the file yields no picture over a whole pass.
    bool ReadFrame(int width, int height, std::span<uint8_t> out);

  private:
    struct State;
    explicit VideoFileReader(std::unique_ptr<State> state);
    bool DecodeNext();

    std::unique_ptr<State> state_;
    int native_width_ = 0;
    int native_height_ = 0;
    double frame_rate_ = 30.0;
};

}  // namespace lumora::video
