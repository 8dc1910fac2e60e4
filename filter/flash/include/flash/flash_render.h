// CFlashRender: the module's Flash frame renderer behind the filter's mode
// 52, and MakeFlashThumbnail for ".swf" thumbnails.
//
// Threads: the movie is advanced and drawn on a thread of the renderer's own
// (started by CreatePicture), never under the filter lock. Each finished
// picture waits in a hand-over buffer; Redraw, which the filter's redraw timer
// calls under the filter lock, copies the newest one into the picture the
// filter composites. Every other call arrives under the filter lock too;
// ReadMovie needs none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/flash_renderer.h"
#include "flash/movie.h"

namespace lumora::flash {

// The shortest time between two pictures: at most 20 pictures a second.
inline constexpr uint32_t kMinPictureMs = 50;

// When a movie advances and when a picture is drawn, for ticks at any times.
class Pacer {
public:
    explicit Pacer(double frame_rate);
    struct Step {
        int advance = 0;    // movie frames to play now
        bool draw = false;  // whether to draw a picture now
    };
    Step At(uint64_t now_ms);

private:
    double frame_rate_;
    bool started_ = false;
    uint64_t start_ms_ = 0;
    uint64_t frames_done_ = 0;
    uint64_t last_picture_ms_ = 0;
};

// A movie at most this many frames behind is caught up; further behind, the
// lost time is dropped.
inline constexpr int kMaxCatchUpFrames = 4;

class CFlashRender : public FlashRenderer {
public:
    CFlashRender() = default;
    ~CFlashRender() override;

    void Prepare() override;
    std::shared_ptr<const Movie> ReadMovie(const std::string& path) override;
    bool Load(std::shared_ptr<const Movie> movie, int width, int height) override;
    uint8_t* CreatePicture(int width, int height) override;
    void SetBackground(uint32_t rgb) override;
    void Redraw() override;
    void Stop() override;
    HRESULT Thumbnail(const std::string& path, int width, int height, uint8_t* buffer) override;

    size_t picture_bytes() const { return front_.size(); }
    // Pictures the thread finished (for the tests).
    uint64_t pictures_drawn() const { return drawn_.load(); }

private:
    void Run();

    std::shared_ptr<const Movie> movie_;
    int width_ = 0, height_ = 0;
    std::atomic<uint32_t> background_{0};
    std::vector<uint8_t> front_;  // what the filter composites

    std::thread thread_;
    std::mutex mutex_;  // guards ready_, fresh_ and stop_
    std::condition_variable cv_;
    std::vector<uint8_t> ready_;  // the newest finished picture
    bool fresh_ = false;
    bool stop_ = false;
    std::atomic<uint64_t> drawn_{0};
};

// The first picture of a movie at width x height, as red-green-blue rows
// top-down without padding; S_OK. A movie that cannot be loaded leaves the
// buffer untouched.
HRESULT MakeFlashThumbnail(const std::string& path, int width, int height, uint8_t* buffer);

}  // namespace lumora::flash
