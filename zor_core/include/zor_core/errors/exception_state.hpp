#pragma once
// The C++ runtime makes a thread's exception state on the thread's first throw and cannot report
// failing to: the process ends. The first throw is often memory exhaustion deep in the work, so
// code about to start such work on a thread makes the state first, while there is memory.

#include <exception>

namespace zor_core::errors {

inline void make_exception_state() noexcept {
    // The runtime declares the query pure; an unused result would let the call be dropped.
    volatile int in_flight = std::uncaught_exceptions();
    (void)in_flight;
}

}  // namespace zor_core::errors
