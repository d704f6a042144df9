#pragma once
// The general boolean engine: snap rounding on the integer grid followed by an exact sweep.
//
// Every point where two input edges cross is rounded to the nearest integer point; those points
// and the input vertices are the "hot pixels" (the unit squares around them). Each input edge is
// then rerouted through the centre of every hot pixel it passes, in order along the edge. The
// rerouted edges meet only at pixel centres, so no crossing is left to round and no new one can
// appear; each moves by at most half a unit in x and in y. When every crossing already lies on the
// grid nothing is rounded: each edge is only cut at the hot centres on it, so an arrangement that
// is exact on the grid (a valid polygon's own union, say) comes back unchanged. The non-zero
// windings of both sets are then counted exactly by a sweep over these non-crossing edges, the
// boundary of the result is traced with tight turns (regions meeting at a point come out apart)
// and every hole is given to the outer ring around it by a second sweep.
//
// Output form: the same regions as the rectilinear engine returns (counter-clockwise outer rings,
// clockwise holes, no collinear vertices). Every ring is simple apart from point contacts, no two
// regions overlap, and a point more than one unit away from the exact boundary lies inside the
// result exactly when it lies inside the exact answer.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/boolean_rectilinear.hpp"

namespace zor_core::geo::boolean_snap {

using boolean_rectilinear::Contour;
using boolean_rectilinear::Fill;
using boolean_rectilinear::Op;
using boolean_rectilinear::Region;

// The work of the runs made under it, for a caller that bounds them: a run counts the candidate
// pairs it tests for crossings and the (edge, pixel) pairs it tests for hits, and each hit found at
// the weight of several tests (the piece it cuts is sorted, swept and traced). Where thousands of
// long outlines cross each other everywhere, one run tests billions of pairs and keeps tens of
// millions of crossings, and nothing before it tells that from an ordinary run of the same size.
// A run stops as soon as its meter is past the limit and returns nothing; the caller sees spent()
// and must not use what it got. One meter may serve several threads at once.
class WorkMeter {
public:
    explicit WorkMeter(uint64_t limit) : limit_(limit) {}
    WorkMeter(const WorkMeter&) = delete;
    WorkMeter& operator=(const WorkMeter&) = delete;
    // Adds `n` tests; whether the meter is then past its limit.
    bool add(uint64_t n) { return used_.fetch_add(n, std::memory_order_relaxed) + n > limit_; }
    uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    bool spent() const { return used() > limit_; }

private:
    std::atomic<uint64_t> used_{0};
    uint64_t limit_;
};

// The meter the runs on this thread charge, if any.
WorkMeter* open_meter() noexcept;

// The runs on this thread charge `meter` (none: unbounded) while the scope lives.
class MeterScope {
public:
    explicit MeterScope(WorkMeter* meter);
    ~MeterScope();
    MeterScope(const MeterScope&) = delete;
    MeterScope& operator=(const MeterScope&) = delete;

private:
    WorkMeter* previous_;
};

// While open on a thread, a run whose input edges cross one another more than `most` times stops
// as soon as it has found that many crossings, returns nothing and records it here; the caller
// sees exceeded() and must not use what it got. Each crossing becomes a pixel that the edges
// through it are cut at, and its pieces are sorted, swept and traced: some 350 bytes in all.
// Thousands of long strips that each cross every other make tens of millions of them, gigabytes,
// while the tests a WorkMeter counts stay far below any bound. A caller with another way to the
// same answer opens one around such a run and takes that way instead. Scopes nest; a run answers
// to the innermost.
class CrossingLimit {
public:
    explicit CrossingLimit(uint64_t most) noexcept;
    ~CrossingLimit();
    CrossingLimit(const CrossingLimit&) = delete;
    CrossingLimit& operator=(const CrossingLimit&) = delete;
    bool exceeded() const noexcept { return exceeded_; }
    // For the engine: whether a run may hold `crossings`; records it when not.
    bool allows(uint64_t crossings) noexcept;

private:
    uint64_t most_;
    bool exceeded_ = false;
    CrossingLimit* previous_;
};

// The regions of `op` applied to the two sets, each set's inside taken by `fill` (the booleans'
// non-zero rule, or the positive windings an outline builder's drawn contour fills); any integer
// contours.
std::vector<Region> run(std::span<const Contour* const> subject, std::span<const Contour* const> clip, Op op,
                        Fill fill = Fill::NonZero);

// What the engine on this thread examined since the last reset; tests bound the work with it.
struct Work {
    uint64_t pixel_tests = 0;  // (edge, hot pixel) pairs tested for contact
    uint64_t pixel_hits = 0;   // pixels found on an edge's route
};
Work& work();

}  // namespace zor_core::geo::boolean_snap
