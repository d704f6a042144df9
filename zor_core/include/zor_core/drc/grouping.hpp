#pragma once
#include <cstdint>
// Clusters of overlapping float polygons and the largest member of each: overlapping ribbons are
// one violation site, and the largest one is its repair target.

#include <cstddef>
#include <vector>

#include "zor_core/geo/polygon_f64.hpp"

namespace zor_core::drc::grouping {

// Groups of indices (ascending within a group); overlap is transitive through chains. Groups come
// in the order of their smallest member.
// With `tested`, the work done is added to it in candidate pairs examined, and past `most` of them
// the grouping stops and returns nothing: ribbons that all overlap one another make every pair a
// candidate, and ribbons that crowd without overlapping (the edges of a ring drawn with far more
// vertices than it has grid points) send pair after pair through the overlap test.
std::vector<std::vector<size_t>> group_by_overlap(const std::vector<geo::PolygonF64>& polygons,
                                                  uint64_t most = UINT64_MAX, uint64_t* tested = nullptr);

// An overlap test runs a boolean on its pair: it costs what this many candidate pairs examined
// cost, per vertex of the two (about 2.4 µs for two quadrilaterals, a candidate about 7 ns).
inline constexpr uint64_t kOverlapTestVertexWork = 64;

// One index per group: the member of largest absolute area, the smaller index on ties. An empty
// group is a broken invariant.
std::vector<size_t> select_largest_per_group(const std::vector<std::vector<size_t>>& groups,
                                             const std::vector<geo::PolygonF64>& polygons);

}  // namespace zor_core::drc::grouping
