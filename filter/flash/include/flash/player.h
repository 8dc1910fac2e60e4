// Plays a parsed movie: the display list of the root and of every placed
// sprite, their frame counters and the few actions we carry out.
//
// Threads: none. A player is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "flash/movie.h"

namespace lumora::flash {

class TimelineState;

// Frames a tick may apply over all timelines: jumps back and forth over long
// timelines stop there rather than hang the drawing thread.
inline constexpr uint32_t kFramesPerTick = 20000;

struct PlayContext {
    const Movie& movie;
    const Limits& limits;
    uint32_t live_objects = 0;  // over all timelines: self-placing sprites stop at the cap
    uint32_t frame_budget = kFramesPerTick;  // left in this tick
};

struct DisplayObject {
    explicit DisplayObject(PlayContext& context) : context_(context) { ++context_.live_objects; }
    ~DisplayObject() { --context_.live_objects; }
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    uint16_t id = 0;
    Matrix matrix;
    ColorTransform cxform;
    uint16_t ratio = 0;
    uint16_t clip_depth = 0;  // nonzero: a mask over the depths up to it
    std::string name;
    std::unique_ptr<TimelineState> sprite;  // a placed sprite's own timeline

private:
    PlayContext& context_;
};

using DisplayList = std::map<uint16_t, std::unique_ptr<DisplayObject>>;

class TimelineState {
public:
    // Enters the first frame.
    TimelineState(PlayContext& context, const Timeline& timeline, int nesting);

    // One tick of the movie's frame rate: this timeline moves on if it plays
    // (looping when it has more than one frame), then every placed sprite.
    void Advance();
    void GotoFrame(int frame);

    int frame() const { return frame_; }
    bool playing() const { return playing_; }
    const DisplayList& list() const { return list_; }
    int frame_count() const { return static_cast<int>(timeline_.frames.size()); }

private:
    void Apply(const Frame& frame);
    void Place(const PlaceCommand& place);
    void RunActions(const Frame& frame);
    void Run(TimelineState* target, const Action& action);
    // Moves to `frame` without running its actions; false when out of range.
    bool Seek(int frame);

    PlayContext& context_;
    const Timeline& timeline_;
    int nesting_;
    int frame_ = 0;
    bool playing_ = true;
    DisplayList list_;
};

class Player {
public:
    explicit Player(std::shared_ptr<const Movie> movie, const Limits& limits = {});
    const Movie& movie() const { return *movie_; }
    TimelineState& root() { return *root_; }
    const TimelineState& root() const { return *root_; }
    void Advance() {
        context_.frame_budget = kFramesPerTick;
        root_->Advance();
    }

private:
    std::shared_ptr<const Movie> movie_;
    Limits limits_;
    PlayContext context_;
    std::unique_ptr<TimelineState> root_;
};

}  // namespace lumora::flash
