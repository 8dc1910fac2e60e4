/*
 * Translates exceptions and thread-start errors into HRESULTs, and lets a caller arm a failure for
 * a chosen thread start through two atomics.
 */
#include "platform/threads.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

namespace lumora {

namespace {
std::atomic<int> g_startsBeforeFault{-1};  // -1: no fault armed
std::atomic<HRESULT> g_startFault{E_OUTOFMEMORY};

// pthread_create answers EAGAIN when the system has no thread left.
HRESULT FromThreadErrno(int e) {
    return e == EAGAIN ? E_OUTOFMEMORY : HResultFromErrno(e);
}
}  // namespace

HRESULT HResultFromCurrentException() noexcept {
    try {
        // Rethrows the exception being handled, so this must be called from inside a catch block;
        // elsewhere the program terminates.
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        return e.code().category() == std::generic_category() ||
                       e.code().category() == std::system_category()
                   ? FromThreadErrno(e.code().value())
                   : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

namespace detail {
HRESULT TakeThreadStartFault() noexcept {
    int before = g_startsBeforeFault.load();
    while (before >= 0)
        if (g_startsBeforeFault.compare_exchange_weak(before, before - 1))
            return before == 0 ? g_startFault.load() : S_OK;
    return S_OK;
}
}  // namespace detail

void FailThreadStart(int after, HRESULT hr) noexcept {
    // Stored before the counter, so a start that sees the new count also finds its code.
    g_startFault = hr;
    g_startsBeforeFault = after < 0 ? -1 : after;
}

}  // namespace lumora
