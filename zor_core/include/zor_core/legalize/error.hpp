#pragma once
// The errors of legalization: a configuration that breaks the grid rule (or a zero minimum
// width), a shape too fine for its step (the quadtree would exceed its cell budget), a width or
// notch far beyond the shape's features (its check would exceed the edge-pair budget), checks that
// together would exceed the edge-pair budget of the whole call, and a block
// edge that the octilinear union cannot take.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zor_core::legalize::error {

struct NotPow2Grid {
    std::string_view param;  // "step_size" or "min_explode_size"
    uint32_t value = 0;
    uint32_t grid_size = 0;
    uint32_t snapped = 0;
    uint32_t ex1 = 0, ex2 = 0, ex3 = 0;  // 2, 4 and 8 times grid_size (examples in the help)
};
struct MinWidthZero {};
// A grid of 0 with a positive size: no size is grid·2^n, and the nearest one cannot be computed.
struct ZeroGrid {
    std::string_view param;  // the size given with the grid, or "drc_grid_dbu" for a technology's
    uint32_t value = 0;
};

struct LegalizeConfigError {
    std::variant<NotPow2Grid, MinWidthZero, ZeroGrid> v;

    LegalizeConfigError(NotPow2Grid e) : v(e) {}
    LegalizeConfigError(MinWidthZero e) : v(e) {}
    LegalizeConfigError(ZeroGrid e) : v(e) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

struct NonOctilinearEdge {
    int32_t from_x = 0, from_y = 0, to_x = 0, to_y = 0;
};

// One quadtree walk (a decomposition at the step, or the explosion of the blocks around one width
// violation) would examine more cells than the budget allows (kMaxQuadtreeCells). The work grows
// with the outline length divided by the size named, so the help asks for a larger one.
struct TooManyCells {
    uint64_t estimate = 0;   // about how many cells the whole walk would take
    uint64_t limit = 0;
    std::string_view param;  // "step_size" or "min_explode_size"
    uint32_t value = 0;      // that size as configured
};

// One width or notch check would test more candidate edge pairs, or find more facing pairs, than
// the budget allows (kMaxEdgePairs, kMaxRibbons). A distance far beyond the features makes every
// edge a candidate of every other, so the help asks for a smaller one.
struct TooManyEdgePairs {
    uint64_t limit = 0;      // the pair budget
    std::string_view param;  // "min_width" or "min_notch"
    uint32_t value = 0;      // that distance as configured
};

// The width and notch checks, width repairs, notch-fill rounds, quadtree walks and merges of one
// connected region of a legalization call together would do more work than the region's allowance
// (kMaxCallWork, or kPassesAllowed times its first pass up to kMaxRegionWork), though each check
// stays inside its own: many repair iterations, or many notch-fill rounds and alternations, each
// with a large check or over a large outline. The help asks only for settings a caller can change
// (a distance closer to the features, a coarser step or explosion size; the iteration limit is no
// setting of the Python configuration).
struct TooMuchWork {
    uint64_t total = 0;      // the work charged to the region when it stopped
    uint64_t limit = 0;      // the region's allowance
    std::string_view stage;  // what crossed it: "width check", "notch check", "width repair", "notch fill",
                             // "quadtree walk", "merge" or "union"
    std::string_view param;  // its distance: "min_width" or "min_notch", "step_size" for a walk, merge or union
    uint32_t value = 0;      // that distance as configured
};

struct LegalizeError {
    std::variant<LegalizeConfigError, NonOctilinearEdge, TooManyCells, TooManyEdgePairs, TooMuchWork> v;

    LegalizeError(LegalizeConfigError e) : v(std::move(e)) {}
    LegalizeError(NonOctilinearEdge e) : v(e) {}
    LegalizeError(TooManyCells e) : v(e) {}
    LegalizeError(TooManyEdgePairs e) : v(e) {}
    LegalizeError(TooMuchWork e) : v(e) {}

    std::string message() const;
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

}  // namespace zor_core::legalize::error
