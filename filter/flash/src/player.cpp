/*
 * Plays a movie by keeping a display list, keyed by depth, for each running timeline. Player
 * builds the root TimelineState, and Place builds a nested one inside a display object for each
 * sprite, so the states form a tree that Advance walks from the root down. Within a state, Seek
 * applies frame commands to the list first, and RunActions follows, since actions look up sprites
 * by name in that list. The states share one PlayContext, whose frame budget and object limits
 * bound the total work.
 */
#include "flash/player.h"

#include <variant>

namespace lumora::flash {

TimelineState::TimelineState(PlayContext& context, const Timeline& timeline, int nesting)
    : context_(context), timeline_(timeline), nesting_(nesting) {
    // The timeline must have at least one frame, as frame 0 is read unconditionally.
    Apply(timeline_.frames[0]);
    RunActions(timeline_.frames[0]);
}

void TimelineState::Advance() {
    if (playing_ && frame_count() > 1) {
        const int next = frame_ + 1 < frame_count() ? frame_ + 1 : 0;
        Seek(next);
        RunActions(timeline_.frames[static_cast<size_t>(frame_)]);
    }
    // Children advance even while this timeline is stopped. A child's actions reach only itself
    // and its own list, so this list stays unchanged during the walk.
    for (auto& [depth, object] : list_)
        if (object->sprite) object->sprite->Advance();
}

void TimelineState::GotoFrame(int frame) {
    if (Seek(frame)) RunActions(timeline_.frames[static_cast<size_t>(frame_)]);
}

bool TimelineState::Seek(int frame) {
    if (frame < 0 || frame >= frame_count()) return false;
    if (frame == frame_) return true;
    // From frame 5, going to 8 applies 6 to 8 and costs 3; going to 2 applies 0 to 2 and also
    // costs 3. The budget is checked before anything changes, so a refused seek leaves list and
    // frame intact.
    const int from = frame < frame_ ? 0 : frame_ + 1;
    const auto cost = static_cast<uint32_t>(frame - from + 1);
    if (cost > context_.frame_budget) return false;
    context_.frame_budget -= cost;
    // Backwards: the list is rebuilt from the first frame.
    if (frame < frame_) list_.clear();
    for (int f = from; f <= frame; ++f) Apply(timeline_.frames[static_cast<size_t>(f)]);
    frame_ = frame;
    return true;
}

void TimelineState::Apply(const Frame& frame) {
    for (const auto& command : frame.commands) {
        if (const auto* remove = std::get_if<RemoveCommand>(&command)) list_.erase(remove->depth);
        else Place(std::get<PlaceCommand>(command));
    }
}

void TimelineState::Place(const PlaceCommand& p) {
    if (p.depth > context_.limits.max_display_depth) return;
    auto found = list_.find(p.depth);
    DisplayObject* object = found == list_.end() ? nullptr : found->second.get();
    // An id on an empty depth creates an object, an id with move swaps the character at a taken
    // depth, and move without id only updates fields.
    const bool replace = p.id && (!object || p.move);
    if (!p.move && object) return;  // the depth is taken
    if (!p.id && !object) return;   // nothing to move
    if (replace) {
        const auto c = context_.movie.characters.find(*p.id);
        if (c == context_.movie.characters.end()) return;
        if (!object) {
            if (list_.size() >= context_.limits.max_objects_per_list ||
                context_.live_objects >= context_.limits.max_objects_per_list * 4u)
                return;
            auto made = std::make_unique<DisplayObject>(context_);
            object = made.get();
            list_[p.depth] = std::move(made);
        }
        // Placing the same sprite id again keeps the running sprite, so its playback position
        // survives.
        if (object->id != *p.id || !object->sprite) {
            object->id = *p.id;
            object->sprite.reset();
            const auto* sprite = std::get_if<Sprite>(&c->second);
            // The nesting limit also ends the recursion of a sprite that contains itself; the
            // object is still placed, but without a timeline.
            if (sprite && nesting_ + 1 < context_.limits.max_sprite_nesting)
                object->sprite = std::make_unique<TimelineState>(context_, sprite->timeline, nesting_ + 1);
        }
    }
    // Absent fields keep their earlier values, even when the character was swapped.
    if (p.matrix) object->matrix = *p.matrix;
    if (p.cxform) object->cxform = *p.cxform;
    if (p.ratio) object->ratio = *p.ratio;
    if (p.clip_depth) object->clip_depth = *p.clip_depth;
    if (p.name) object->name = *p.name;
}

void TimelineState::RunActions(const Frame& frame) {
    TimelineState* target = this;
    for (const Action& action : frame.actions) {
        if (action.op == Action::kSetTarget) {
            target = this;
            if (action.text.empty()) continue;
            // A sprite on this timeline by its instance name ("/name" or "name").
            const std::string name = action.text.starts_with("/") ? action.text.substr(1) : action.text;
            bool found = false;
            for (auto& [depth, object] : list_) {
                if (object->sprite && object->name == name) {
                    target = object->sprite.get();
                    found = true;
                    break;
                }
            }
            if (!found) target = nullptr;  // actions on a missing target do nothing
            continue;
        }
        if (target) Run(target, action);
    }
}

void TimelineState::Run(TimelineState* t, const Action& a) {
    switch (a.op) {
    case Action::kStop: t->playing_ = false; break;
    case Action::kPlay: t->playing_ = true; break;
    case Action::kNextFrame:
        // Past the last frame Seek changes nothing, but the timeline still stops.
        t->Seek(t->frame_ + 1);
        t->playing_ = false;
        break;
    case Action::kPrevFrame:
        t->Seek(t->frame_ - 1);
        t->playing_ = false;
        break;
    case Action::kGotoFrame:
        // The target frame's own actions are not run, so two frames that jump
        // to each other cannot loop within one tick.
        t->Seek(a.frame);
        if (a.sets_play) t->playing_ = a.play;
        break;
    case Action::kGotoLabel: {
        const auto label = t->timeline_.labels.find(a.text);
        if (label != t->timeline_.labels.end()) t->Seek(label->second);
        if (a.sets_play) t->playing_ = a.play;
        break;
    }
    case Action::kSetTarget: break;
    }
}

// The context is built from movie_ and limits_, and the root comes last because its constructor
// already uses the context.
Player::Player(std::shared_ptr<const Movie> movie, const Limits& limits)
    : movie_(std::move(movie)), limits_(limits), context_{*movie_, limits_} {
    root_ = std::make_unique<TimelineState>(context_, movie_->root, 0);
}

}  // namespace lumora::flash
