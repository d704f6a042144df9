/*
 * Exercises OnceCache<T>, whose get(f) runs f only while no value is stored and returns a
 * reference to the stored value, while computed() reports whether one is stored. Concurrent first
 * callers share a single computation and the same address. A computation that throws stores
 * nothing, so the next caller, including a thread already waiting, runs its own function. Copies
 * and moves carry the value only when one is computed, moving out leaves the source empty, and
 * assignment either replaces the value or clears it.
 */
#include "zor_core/once_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using zor_core::OnceCache;

namespace {

// A cache already holding `value`.
OnceCache<std::string> filled(const std::string& value) {
    // Filled by one get call and returned by value, which relies on a computed value surviving the
    // copy or move.
    OnceCache<std::string> c;
    c.get([&] { return value; });
    return c;
}

}  // namespace

TEST(OnceCache, ComputesOnFirstUseOnly) {
    OnceCache<std::string> c;
    EXPECT_FALSE(c.computed());
    int calls = 0;
    const std::string& first = c.get([&] { ++calls; return std::string("box"); });
    // This lambda never runs, and the address comparison below shows both calls return the same
    // stored object.
    const std::string& second = c.get([&] { ++calls; return std::string("other"); });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(c.computed());
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second, "box");
}

TEST(OnceCache, ConcurrentFirstCallsComputeOnceAndAllSeeTheValue) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 50; ++round) {
        OnceCache<std::vector<int>> c;
        std::atomic<int> calls{0};
        // The latch releases all threads at once so their first get calls overlap. Fifty rounds
        // are run because any one round may not produce the race.
        std::latch start(kThreads);
        // Each thread records the address it received, and every entry must equal seen[0].
        std::vector<const std::vector<int>*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = &c.get([&] {
                    calls.fetch_add(1);
                    std::this_thread::yield();  // widen the window in which others arrive
                    return std::vector<int>{1, 2, 3};
                });
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(calls.load(), 1);
        for (const auto* s : seen) {
            EXPECT_EQ(s, seen[0]);
            EXPECT_EQ(*s, (std::vector<int>{1, 2, 3}));
        }
    }
}

// After the throw the cache stays empty, so the next get runs its own function and stores the
// result.
TEST(OnceCache, AThrowingComputationStoresNothingAndTheNextCallRetries) {
    OnceCache<std::string> c;
    EXPECT_THROW(c.get([]() -> std::string { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_FALSE(c.computed());
    EXPECT_EQ(c.get([] { return std::string("yes"); }), "yes");
    EXPECT_TRUE(c.computed());
}

// Exactly one computation fails and one other thread recomputes, so failures ends at 1 and calls
// at 2. Every other thread then receives 7 without running its function.
TEST(OnceCache, WaitersTakeOverWhenTheFirstComputationThrows) {
    constexpr int kThreads = 6;
    for (int round = 0; round < 20; ++round) {
        OnceCache<int> c;
        std::atomic<int> calls{0};
        std::atomic<int> failures{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                try {
                    const int v = c.get([&] {
                        // fetch_add returns the previous count, so only the first computation to
                        // start throws.
                        if (calls.fetch_add(1) == 0) throw std::runtime_error("first fails");
                        return 7;
                    });
                    EXPECT_EQ(v, 7);
                } catch (const std::runtime_error&) {
                    failures.fetch_add(1);
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 1);
        EXPECT_EQ(calls.load(), 2);
        EXPECT_TRUE(c.computed());
    }
}

// Copying a computed cache leaves both copies computed. Moving one out empties the source, which
// can then compute a fresh value.
TEST(OnceCache, CopiesAndMovesCarryOnlyAComputedValue) {
    const OnceCache<std::string> fresh;
    const OnceCache<std::string> done = filled("tri");

    OnceCache<std::string> copy_of_fresh = fresh;
    EXPECT_FALSE(copy_of_fresh.computed());
    OnceCache<std::string> copy_of_done = done;
    ASSERT_TRUE(copy_of_done.computed());
    EXPECT_TRUE(done.computed());
    // The copy holds its own value: asking it never recomputes.
    EXPECT_EQ(copy_of_done.get([] { return std::string("recomputed"); }), "tri");

    OnceCache<std::string> moved = std::move(copy_of_done);
    EXPECT_TRUE(moved.computed());
    EXPECT_FALSE(copy_of_done.computed());
    EXPECT_EQ(copy_of_done.get([] { return std::string("again"); }), "again");

    // Moving from an empty cache leaves both caches empty.
    OnceCache<std::string> from_fresh = std::move(copy_of_fresh);
    EXPECT_FALSE(from_fresh.computed());
    EXPECT_FALSE(copy_of_fresh.computed());
}

TEST(OnceCache, AssignmentReplacesOrClearsTheValue) {
    const OnceCache<std::string> fresh;
    OnceCache<std::string> target = filled("old");
    target = fresh;
    EXPECT_FALSE(target.computed());
    target = filled("new");
    ASSERT_TRUE(target.computed());
    EXPECT_EQ(target.get([] { return std::string("x"); }), "new");

    OnceCache<std::string> source = filled("moved");
    target = std::move(source);
    EXPECT_FALSE(source.computed());
    EXPECT_EQ(target.get([] { return std::string("x"); }), "moved");
    OnceCache<std::string> empty;
    target = std::move(empty);
    EXPECT_FALSE(target.computed());

    // The assignment returns target itself, so self aliases target and the next line is a
    // self-assignment.
    const OnceCache<std::string>& self = target = filled("self");
    target = self;  // self-assignment keeps the value
    EXPECT_EQ(target.get([] { return std::string("x"); }), "self");
}
