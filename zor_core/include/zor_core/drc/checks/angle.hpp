#pragma once
// Every edge whose direction is not a multiple of the allowed angle, one Line finding each.
// Keyhole slits are not edges of the outline and are never tested; a path's centre line is an
// open line (no closing edge).

#include <vector>

#include "zor_core/drc/checks/shared.hpp"

namespace zor_core::drc::checks::angle {

// A multiple of 0 (or one that is not a positive finite number) constrains nothing.
std::vector<Violation> check_angles(std::vector<shared::VertexList> lists, double multiple,
                                    const shared::Cell& cell, shared::LayerId layer,
                                    const shared::DRCRule& rule);

// The direction of the edge a -> b in degrees, in [0, 360).
double edge_direction_degrees(double dx, double dy);

}  // namespace zor_core::drc::checks::angle
