/*
 * Builds a waitable event and a re-entrant lock from a mutex and a condition variable. The event
 * keeps a flag that Set raises and a successful Wait consumes unless the event is manual. The lock
 * holds mutex_ just while it reads or changes owner_ and depth_, so ownership outlasts the call
 * that took it.
 */
#include "platform/base/wxutil.h"

void CAMEvent::Set() {
    // Notified under the lock: a waiter that returns may destroy the event at
    // once, so Set must be done with it by then.
    std::lock_guard lock(mutex_);
    set_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void CAMEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool CAMEvent::Wait(DWORD ms) {
    std::unique_lock lock(mutex_);
    if (ms == 0xFFFFFFFF) {
        cv_.wait(lock, [this] { return set_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; })) {
        return false;
    }
    // Clearing the flag under the same lock lets one Set release one waiter of a non-manual event.
    // Check reads the flag without consuming it.
    if (!manual_) set_ = false;
    return true;
}

bool CAMEvent::Check() {
    std::lock_guard lock(mutex_);
    return set_;
}

void CCritSec::Lock() {
    std::unique_lock lock(mutex_);
    const auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    free_.wait(lock, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

void CCritSec::Unlock() {
    {
        std::lock_guard lock(mutex_);
        // Nested locks unwind here: a depth_ of 2 drops to 1 and the lock stays owned. At 0 a
        // waiter is woken.
        if (depth_ == 0 || --depth_ > 0) return;
        owner_ = std::thread::id();
    }
    free_.notify_one();
}

bool CCritSec::TryLockFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    if (!free_.wait_for(lock, timeout, [this] { return depth_ == 0; })) return false;
    owner_ = self;
    depth_ = 1;
    return true;
}
