#include "platform/threads.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

namespace lumora {

namespace {
std::atomic<int> g_failingStarts{0};
std::atomic<HRESULT> g_startFault{E_OUTOFMEMORY};

HRESULT FromErrno(int e) {
    switch (e) {
        case EAGAIN:  // pthread_create: no thread left
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EACCES:
        case EPERM:
            return E_ACCESSDENIED;
        default:
            return E_FAIL;
    }
}
}  // namespace

HRESULT HResultFromCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        return e.code().category() == std::generic_category() ||
                       e.code().category() == std::system_category()
                   ? FromErrno(e.code().value())
                   : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

namespace detail {
HRESULT TakeThreadStartFault() noexcept {
    int left = g_failingStarts.load();
    while (left > 0)
        if (g_failingStarts.compare_exchange_weak(left, left - 1)) return g_startFault.load();
    return S_OK;
}
}  // namespace detail

void FailThreadStarts(int count, HRESULT hr) noexcept {
    g_startFault = hr;
    g_failingStarts = count;
}

}  // namespace lumora
