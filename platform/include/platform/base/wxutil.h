// Locks and events of the media runtime.
//
// CCritSec is re-entrant for its owning thread, like a Windows critical
// section; CAutoLock holds one for a scope. CAMEvent is an auto- or
// manual-reset event with a timed wait. All of them may be used from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com.h"

class CCritSec {
  public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock();
    void Unlock();
    // Used by stop paths that must not wait forever on a stuck thread.
    bool TryLockFor(std::chrono::milliseconds timeout);

    // BasicLockable, so std::unique_lock and std::scoped_lock work too.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    // Built on a plain mutex and a condition (not a timed recursive mutex)
    // so that thread checkers understand every path, the timed one included.
    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
    ~CAutoLock() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* lock_;
};

class CAMEvent {
  public:
    // Auto-reset by default: a successful Wait resets it, and Set wakes one
    // waiter. A manual-reset event stays set and wakes every waiter.
    explicit CAMEvent(bool manualReset = false) : manual_(manualReset) {}
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) set within `ms` milliseconds
    // (INFINITE = 0xFFFFFFFF waits without limit).
    bool Wait(DWORD ms = 0xFFFFFFFF);
    // Whether it is set, without consuming it.
    bool Check();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    const bool manual_;
};
