#include "core/detect_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "platform/threads.h"

namespace {
// Below normal: a few nice levels lower than the streaming thread, so the
// detector only takes time the video does not need.
constexpr int kBelowNormalNice = 5;

void LowerOwnPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, tid);
    setpriority(PRIO_PROCESS, tid, current + kBelowNormalNice);
}
}  // namespace

CDetectThread::~CDetectThread() { StopThread(nullptr); }

bool CDetectThread::StartThread() {
    if (m_hThread.load() != nullptr) return false;
    auto* thread = new (std::nothrow) std::thread;
    if (!thread) return false;
    if (FAILED(lumora::StartThread(*thread, [this] {
            LowerOwnPriority();
            lumora::NoThrow([this] { ThreadProc(); });  // an exception ends only the detector
        }))) {
        delete thread;
        return false;
    }
    std::thread* expected = nullptr;
    if (!m_hThread.compare_exchange_strong(expected, thread)) {
        // Lost a race with another start: undo ours.
        m_evStop.Set();
        thread->join();
        delete thread;
        return false;
    }
    return true;
}

void CDetectThread::StopThread(CAMEvent* wake) {
    if (m_hThread.load() == nullptr) return;
    m_evStop.Set();
    if (wake) wake->Set();
    std::thread* thread = m_hThread.exchange(nullptr);
    if (!thread) return;
    if (thread->joinable()) thread->join();
    delete thread;
}
