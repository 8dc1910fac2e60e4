// Starting threads, and code that runs on them, without exceptions.
//
// Creating a std::thread throws (std::system_error when the system has no
// thread left, std::bad_alloc for its state), and an exception that leaves a
// thread function ends the process. Every thread of the project is started
// with StartThread, which reports such a failure as an HRESULT; code on a
// streaming or worker thread that may allocate runs under NoThrow.
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

#include "platform/com.h"

namespace lumora {

// The HRESULT of the exception being handled: E_OUTOFMEMORY for bad_alloc
// and for a system out of threads, the errno's for another system_error,
// E_FAIL otherwise. Only inside a catch block.
HRESULT HResultFromCurrentException() noexcept;

namespace detail {
// S_OK, or the failure a test asked the next thread start to give.
HRESULT TakeThreadStartFault() noexcept;
}  // namespace detail

// Starts `thread` (which must not be running) on `f`. On failure `thread`
// stays empty and nothing of `f` has run.
template <class F>
HRESULT StartThread(std::thread& thread, F&& f) noexcept {
    if (const HRESULT fault = detail::TakeThreadStartFault(); FAILED(fault)) return fault;
    try {
        thread = std::thread(std::forward<F>(f));
        return S_OK;
    } catch (...) {
        return HResultFromCurrentException();
    }
}

// Runs `f` and gives back its HRESULT (S_OK for a void `f`), or the failure
// of the exception it threw.
template <class F>
HRESULT NoThrow(F&& f) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(f)();
            return S_OK;
        } else {
            return std::forward<F>(f)();
        }
    } catch (...) {
        return HResultFromCurrentException();
    }
}

// Fault injection for tests: after `after` more thread starts of the
// process have succeeded, the next one fails with `hr`; a negative `after`
// clears it.
void FailThreadStart(int after, HRESULT hr = E_OUTOFMEMORY) noexcept;

}  // namespace lumora
