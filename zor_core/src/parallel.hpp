#pragma once
// Work spread over the cores this process may run on: items handed out one at a time from a
// shared counter, so uneven items balance themselves. An exception thrown by an item (memory
// exhaustion) stops the hand-out and is thrown again on the calling thread once all threads end.

#include <sched.h>

#include <cstdint>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "zor_core/address_space.hpp"
#include "zor_core/errors/exception_state.hpp"

namespace zor_core::parallel {

// The cores the process's affinity mask allows (at least 1).
inline unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// How many of `threads` the address-space limit leaves room for. Each thread reserves a stack and
// a malloc arena, and its thread-local data (the C++ runtime's among it) is allocated on first use,
// where the C library cannot report failure and ends the process instead. Under a limit, threads
// start only while the headroom covers them and leaves room for the work.
inline unsigned affordable_threads(unsigned threads) {
    if (threads <= 1) return threads;
    const std::optional<uint64_t> left = address_space_left();
    if (!left) return threads;
    constexpr uint64_t kForTheWork = uint64_t(512) << 20;
    constexpr uint64_t kPerThread = uint64_t(192) << 20;
    if (*left <= kForTheWork) return 1;
    const uint64_t room = (*left - kForTheWork) / kPerThread;
    return unsigned(std::min<uint64_t>(threads, 1 + room));
}

// Calls fn(i) for every i in [0, count) on up to `threads` threads, the caller being one.
template <class F>
void for_each_index(size_t count, unsigned threads, F&& fn) {
    threads = affordable_threads(unsigned(std::min<size_t>(std::max(1u, threads), count)));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        errors::make_exception_state();
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next.store(count, std::memory_order_relaxed);
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // No thread to spare: the threads already started and this one do all the work.
    }
    work();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zor_core::parallel
