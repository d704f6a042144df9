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
// With `tested`, the candidate pairs examined are added to it, and past `most` of them the grouping
// stops and returns nothing: ribbons that all overlap one another make every pair a candidate.
std::vector<std::vector<size_t>> group_by_overlap(const std::vector<geo::PolygonF64>& polygons,
                                                  uint64_t most = UINT64_MAX, uint64_t* tested = nullptr);

// One index per group: the member of largest absolute area, the smaller index on ties. An empty
// group is a broken invariant.
std::vector<size_t> select_largest_per_group(const std::vector<std::vector<size_t>>& groups,
                                             const std::vector<geo::PolygonF64>& polygons);

}  // namespace zor_core::drc::grouping
