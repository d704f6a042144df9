#pragma once
// Boolean operations on float polygons under the non-zero fill rule. The engine computes on a
// signed 32-bit grid: coordinates are centred on the joint box of both operands and scaled by
// 2^(29 - e), e being log2 of the larger half extent rounded to the nearest integer. Unlike the
// integer operations, results keep holes as separate rings: outer rings counter-clockwise, each
// hole a clockwise ring after its outer ring, so a result is again a valid operand. The grid runs
// through the engine of the integer operations, with the same guarantees in grid steps: simple
// rings, no overlap, exact classification farther than one step from the exact boundary.

#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/error.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"

namespace zor_core::geo::boolean_f64 {

using boolean::BooleanRule;
using ContourF64 = std::vector<Vector2>;

struct FloatBooleanResult {
    std::vector<PolygonF64> polygons;
};

using FloatResult = expected<FloatBooleanResult, BooleanError>;

FloatResult union_f64(const std::vector<PolygonF64>& polygons);
FloatResult intersection_f64(const std::vector<PolygonF64>& subject, const std::vector<PolygonF64>& clip);
FloatResult difference_f64(const std::vector<PolygonF64>& subject, const std::vector<PolygonF64>& clip);
FloatResult xor_f64(const std::vector<PolygonF64>& subject, const std::vector<PolygonF64>& clip);

// Whether the interiors share area: rejected by the cached integer boxes first.
bool polygons_overlap_f64(const PolygonF64& a, const PolygonF64& b);

// The grid step the operations compute on for operands whose joint box is this one: their results
// lie within about a step of the exact ones. 0 for an empty or degenerate box.
double grid_step(const EdgeBox& joint_box);


}  // namespace zor_core::geo::boolean_f64
