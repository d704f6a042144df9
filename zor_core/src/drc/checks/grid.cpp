#include "zor_core/drc/checks/grid.hpp"

#include "zor_core/text.hpp"

namespace zor_core::drc::checks::grid {

std::vector<Violation> check_grid_alignment(std::vector<shared::VertexList> lists, uint32_t grid,
                                            const shared::Cell& cell, shared::LayerId layer,
                                            const shared::DRCRule& rule) {
    std::vector<Violation> out;
    // Every coordinate lies on a grid of 1; a grid of 0 is no grid.
    if (grid <= 1) return out;
    // In 64 bits: every grid stays positive and no remainder can trap.
    const int64_t g = grid;
    for (const shared::VertexList& list : lists) {
        for (const geo::Vertex& v : list.vertices()) {
            if (int64_t(v.x) % g == 0 && int64_t(v.y) % g == 0) continue;
            out.push_back(shared::make_violation(cell, layer, std::nullopt, rule, 0.0, 1.0,
                                                 shared::ViolationGeometry::point(v.x, v.y), grid,
                                                 text::format("Vertex ({},{}) is not on grid {} DBU", v.x, v.y, grid)));
        }
    }
    return out;
}

}  // namespace zor_core::drc::checks::grid
