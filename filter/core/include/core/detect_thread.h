// CDetectThread: the worker-thread base of the effect filter. It owns the
// thread and its stop event; the derived class supplies the thread procedure.
//
// Threads: Start and Stop are called on the thread that starts and stops
// streaming; ThreadProc runs on the worker. The handle is taken by atomic
// exchange, so a stop from the destructor and one from StopStreaming never
// both join the thread.
#pragma once

#include <atomic>
#include <thread>

#include "platform/base/wxutil.h"

class CDetectThread {
public:
    CDetectThread() = default;
    virtual ~CDetectThread();
    CDetectThread(const CDetectThread&) = delete;
    CDetectThread& operator=(const CDetectThread&) = delete;

    bool IsRunning() const { return m_hThread.load() != nullptr; }

protected:
    // Starts the worker at below-normal priority. False when a worker already
    // runs or none can be created.
    bool StartThread();
    // Sets the stop event, wakes the worker through `wake`, waits for it
    // without time limit. Nothing happens when no worker runs.
    void StopThread(CAMEvent* wake);

    virtual unsigned ThreadProc() = 0;

    CAMEvent m_evStop;  // auto-reset

private:
    std::atomic<std::thread*> m_hThread{nullptr};
};
