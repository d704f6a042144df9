#pragma once
// Every vertex off the manufacturing grid, one Point finding each.

#include <cstdint>
#include <vector>

#include "zor_core/drc/checks/shared.hpp"

namespace zor_core::drc::checks::grid {

// A grid of 0 finds nothing; the remainder is taken in 64 bits, so grids beyond the 32-bit signed
// range flag every non-zero coordinate.
std::vector<Violation> check_grid_alignment(std::vector<shared::VertexList> lists, uint32_t grid,
                                            const shared::Cell& cell, shared::LayerId layer,
                                            const shared::DRCRule& rule);

}  // namespace zor_core::drc::checks::grid
