/*
 * Keeps a flag under a mutex with a condition variable, so that threads can block in Wait until
 * another thread calls Set.
 */
#include "platform/base/wxutil.h"

void CAMEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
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
    // Consume the signal, so that one Set admits one waiter.
    if (!manual_) set_ = false;
    return true;
}

bool CAMEvent::Check() {
    std::lock_guard lock(mutex_);
    return set_;
}
