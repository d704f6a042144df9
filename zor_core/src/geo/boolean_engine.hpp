#pragma once
// The engine entries behind the integer and float booleans, for the sources of geo/ only (the
// offsets drive the float engine directly). Nothing here validates its operands: the public
// operations in boolean.hpp and boolean_f64.hpp do that first.

#include <cstdint>
#include <optional>
#include <vector>

#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_core::geo::boolean {

// The vertices of each polygon, each ring turned counter-clockwise (orient_as_material): every
// integer polygon is material.
std::vector<Contour> to_contours(const std::vector<Polygon>& polygons);

// The engine call shared by union_, difference, intersection and xor_; no validation. Fails only when a hole cannot
// be joined to its outer ring (BooleanError::Keyhole). The contours wind as they run: a clockwise
// one is a hole of the set, which is how rounded float rings with separate holes come in.
IntResult run_int(std::vector<Contour> subject, std::vector<Contour> clip, BooleanRule rule);

}  // namespace zor_core::geo::boolean

namespace zor_core::geo::boolean_f64 {

std::vector<ContourF64> to_contours(const std::vector<PolygonF64>& polygons);
// The engine call; no validation, never fails (non-finite coordinates saturate on the grid).
FloatBooleanResult run_f64(std::vector<ContourF64> subject, std::vector<ContourF64> clip, BooleanRule rule);

// The validation of one operand list: the first polygon with fewer than 3 vertices, or else with
// a non-finite coordinate.
std::optional<BooleanError> validate_f64(const std::vector<PolygonF64>& polygons);

// The grid of one engine call: centre and power-of-two scale for a joint half extent.
struct Grid {
    double cx = 0.0;
    double cy = 0.0;
    double scale = 1.0;
    double inverse = 1.0;

    // From the joint box; an empty box gives the unit grid at the origin.
    static Grid for_box(double min_x, double min_y, double max_x, double max_y, double extra = 0.0);
    int64_t to_grid_x(double x) const noexcept;
    int64_t to_grid_y(double y) const noexcept;
    Vector2 from_grid(int64_t i, int64_t j) const noexcept;
};

}  // namespace zor_core::geo::boolean_f64
