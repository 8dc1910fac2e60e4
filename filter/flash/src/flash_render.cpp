/*
 * Plays a loaded movie on a thread and passes its pictures to a buffer the caller composites. Load
 * stores the movie and size, CreatePicture sizes the buffers and starts Run, and Run asks a Pacer
 * each round how many frames to play and whether to draw. Redraw copies a picture only when a
 * fresh one waits. Stop forgets the movie, so Load must come again before the next CreatePicture.
 * MakeFlashThumbnail works without a thread: it loads, draws one picture and reorders its bytes.
 */
#include "flash/flash_render.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "flash/player.h"
#include "flash/rasterizer.h"
#include "platform/threads.h"

namespace lumora::flash {

namespace {

// Frame sides beyond this are not drawn (the filter refuses them too).
constexpr int kMaxSide = 16384;

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Rgba FromRgb(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

bool SizeOk(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

}  // namespace

// A rate that is zero, negative or not finite becomes 12 frames a second, and one above 1000 is
// held at 1000.
Pacer::Pacer(double frame_rate)
    : frame_rate_(std::isfinite(frame_rate) && frame_rate > 0 ? std::min(frame_rate, 1000.0) : 12.0) {}

Pacer::Step Pacer::At(uint64_t now_ms) {
    Step step;
    if (!started_) {
        started_ = true;
        start_ms_ = last_picture_ms_ = now_ms;
        step.draw = true;  // the first frame as soon as there is a picture
        return step;
    }
    if (now_ms < last_picture_ms_ + kMinPictureMs) return step;
    // Frames due are counted from the start time, not summed per call, so rounding does not build
    // up: at 12 frames a second, 250 ms give 3.
    const auto due = static_cast<uint64_t>(double(now_ms - start_ms_) * frame_rate_ / 1000.0);
    // With 10 frames done and 50 due, 46 count as done and 4 are played; the other 36 are dropped.
    if (due > frames_done_ + kMaxCatchUpFrames) {
        // Far behind (a stalled machine): play on from here.
        frames_done_ = due - kMaxCatchUpFrames;
    }
    step.advance = static_cast<int>(due - std::min(due, frames_done_));
    frames_done_ = std::max(frames_done_, due);
    if (step.advance > 0) {
        step.draw = true;
        last_picture_ms_ = now_ms;
    }
    return step;
}

CFlashRender::~CFlashRender() { Stop(); }

void CFlashRender::Prepare() { Stop(); }

std::shared_ptr<const Movie> CFlashRender::ReadMovie(const std::string& path) {
    return LoadMovieFile(path);
}

bool CFlashRender::Load(std::shared_ptr<const Movie> movie, int width, int height) {
    Stop();
    if (!movie || !SizeOk(width, height)) return false;
    movie_ = std::move(movie);
    width_ = width;
    height_ = height;
    return true;
}

uint8_t* CFlashRender::CreatePicture(int width, int height) {
    if (!movie_ || width != width_ || height != height_) return nullptr;
    const size_t bytes = PictureStride(width) * size_t(height);
    // Run takes the buffer size from front_ before it locks the mutex, so all of this must be set
    // before the thread starts.
    front_.assign(bytes, 0);
    ready_.assign(bytes, 0);
    fresh_ = false;
    stop_ = false;
    if (FAILED(lumora::StartThread(thread_, [this] { Run(); }))) {
        front_.clear();
        return nullptr;
    }
    return front_.data();
}

void CFlashRender::SetBackground(uint32_t rgb) { background_ = rgb & 0xffffff; }

void CFlashRender::Redraw() {
    std::lock_guard lock(mutex_);
    if (!fresh_ || ready_.size() != front_.size()) return;
    std::memcpy(front_.data(), ready_.data(), front_.size());
    fresh_ = false;
}

void CFlashRender::Stop() {
    // The lock is given up before the join because Run must take it to see stop_. The movie may go
    // only after the join, as Run reads it without the lock.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    movie_.reset();
    front_ = {};
    ready_ = {};
    fresh_ = false;
    width_ = height_ = 0;
}

void CFlashRender::Run() {
    lumora::NoThrow([this] {
        Player player(movie_);
        Rasterizer rasterizer;
        Pacer pacer(movie_->header.frame_rate);
        std::vector<uint8_t> drawing(front_.size());
        const PictureView view{drawing, width_, height_};
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            const Pacer::Step step = pacer.At(NowMs());
            for (int i = 0; i < step.advance; ++i) player.Advance();
            if (step.draw) {
                rasterizer.Draw(player, FromRgb(background_), view);
                ++drawn_;
            }
            lock.lock();
            if (step.draw) {
                ready_.swap(drawing);
                fresh_ = true;
            }
            // Sleeps at most 10 ms a round; the wait gives up the lock so that Redraw can copy,
            // and Stop ends it early.
            cv_.wait_for(lock, std::chrono::milliseconds(kMinPictureMs / 5), [this] { return stop_; });
        }
    });
}

HRESULT CFlashRender::Thumbnail(const std::string& path, int width, int height, uint8_t* buffer) {
    return MakeFlashThumbnail(path, width, height, buffer);
}

HRESULT MakeFlashThumbnail(const std::string& path, int width, int height, uint8_t* buffer) {
    if (!buffer || !SizeOk(width, height)) return S_OK;
    auto movie = LoadMovieFile(path);
    if (!movie) return S_OK;
    lumora::NoThrow([&] {
        Player player(movie);
        Rasterizer rasterizer;
        const size_t stride = PictureStride(width);
        std::vector<uint8_t> picture(stride * size_t(height));
        rasterizer.Draw(player, {0, 0, 0, 255}, {picture, width, height});
        // Rows top-down, red first: the layout of GIF thumbnails.
        for (int k = 0; k < height; ++k) {
            // Drawn rows are padded and output rows are not: at width 5 a row takes 16 bytes here
            // and 15 there.
            const uint8_t* src = picture.data() + size_t(height - 1 - k) * stride;
            uint8_t* dst = buffer + size_t(k) * width * 3;
            for (int x = 0; x < width; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
    });
    return S_OK;
}

}  // namespace lumora::flash
