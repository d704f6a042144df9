#pragma once
// A value computed at most once, on first use, by whichever thread asks first; the others wait
// for it. Unlike std::once_flag it is a plain value: a copy or move carries the value when it has
// been computed and otherwise starts empty, so owners can keep defaulted copy and move.
//
// Synchronisation is the state word alone (wait/notify on it), so a cache costs one byte besides
// its value and no lock is shared between caches: a computation may itself fill other caches.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace zor_core {

// T is default-constructible: an empty cache holds T{} (no std::optional, whose copies of
// containers trip false maybe-uninitialized warnings here).
template <std::default_initializable T>
class OnceCache {
public:
    OnceCache() = default;
    ~OnceCache() = default;

    OnceCache(const OnceCache& o) {
        if (o.computed()) publish(o.value_);
    }
    OnceCache(OnceCache&& o) noexcept(std::is_nothrow_move_assignable_v<T>) {
        if (o.computed()) {
            publish(std::move(o.value_));
            o.clear();
        }
    }
    OnceCache& operator=(const OnceCache& o) {
        if (this != &o) {
            OnceCache copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    OnceCache& operator=(OnceCache&& o) noexcept(std::is_nothrow_move_assignable_v<T>) {
        if (this != &o) {
            clear();
            if (o.computed()) {
                publish(std::move(o.value_));
                o.clear();
            }
        }
        return *this;
    }

    bool computed() const noexcept { return state_.load(std::memory_order_acquire) == kReady; }

    // The value, computed by compute() on the first call. When compute throws, nothing is stored
    // and the next caller (possibly one that was waiting) tries again.
    template <class F>
    const T& get(F&& compute) const {
        uint8_t s = state_.load(std::memory_order_acquire);
        while (s != kReady) {
            if (s == kNone) {
                if (state_.compare_exchange_weak(s, kBusy, std::memory_order_acquire,
                                                 std::memory_order_acquire)) {
                    fill(std::forward<F>(compute));
                    break;
                }
                continue;  // s now holds the state that won
            }
            state_.wait(kBusy, std::memory_order_acquire);
            s = state_.load(std::memory_order_acquire);
        }
        return value_;
    }

private:
    static constexpr uint8_t kNone = 0;
    static constexpr uint8_t kBusy = 1;
    static constexpr uint8_t kReady = 2;

    // Called only by the thread that moved the state to kBusy.
    template <class F>
    void fill(F&& compute) const {
        try {
            value_ = std::forward<F>(compute)();
        } catch (...) {
            state_.store(kNone, std::memory_order_release);
            state_.notify_all();
            throw;
        }
        state_.store(kReady, std::memory_order_release);
        state_.notify_all();
    }

    // Only while no other thread uses this cache (construction and assignment).
    template <class U>
    void publish(U&& v) {
        value_ = std::forward<U>(v);
        state_.store(kReady, std::memory_order_release);
    }
    void clear() noexcept(std::is_nothrow_move_assignable_v<T>) {
        value_ = T{};
        state_.store(kNone, std::memory_order_release);
    }

    mutable std::atomic<uint8_t> state_{kNone};
    mutable T value_{};
};

}  // namespace zor_core
