#pragma once
// The exact 45-degree transform (x, y) -> (x - y, x + y): rotates by 45 degrees and scales by
// sqrt(2), keeping integer coordinates integer and octilinear angles octilinear.
// Library::rot45_cell applies it to a flattened cell.

#include "zor_core/expected.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/library/error.hpp"

namespace zor_core::library::rot45 {

expected<geo::Polygon, errors::Rot45Error> rot45_polygon(const geo::Polygon& polygon);

}  // namespace zor_core::library::rot45
