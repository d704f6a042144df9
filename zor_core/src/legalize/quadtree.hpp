#pragma once
// The quadtree walks that turn a polygon into blocks: inward (blocks inside the polygon), outward
// (one block per smallest cell the polygon touches), and the explosion of one square around a
// width violation. All pure functions; the walks are iterative, last in, first out.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "legalize/block.hpp"
#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"

namespace zor_core::legalize::quadtree {

using block::Block;
using block::Cell;

// A violation for the exact tests: its float ring, its vertices rounded, and their box.
struct Violation {
    geo::PolygonF64 f;
    std::vector<geo::Vertex> r;
    geo::AABB box;
    // A merged violation region lies on integer points and can have hundreds of vertices; it is
    // prepared once so that each block test reads only the edges near the block.
    std::optional<geo::pip::PreparedPolygonInt> prepared;

    explicit Violation(geo::PolygonF64 poly);

    // Whether the interiors of a block (its corners: a square or a half-cell triangle) and the
    // violation overlap: the exact relation of the rounded ring, and where they only touch, the
    // float ring decides.
    bool overlaps(std::span<const geo::Vertex> block) const;
};

// The smallest lattice square anchored on multiples of `step` that covers the box.
Cell step_lattice(const geo::AABB& box, uint32_t step);

std::vector<Block> quadtree_subdivide(const geo::pip::PreparedPolygonInt& prepared, const geo::AABB& box,
                                      uint32_t step);
// `left_out`, when given, counts the smallest cells the polygon meets that reach past the 32-bit
// range: no block can stand for them, so the blocks do not cover the polygon there.
std::vector<Block> quadtree_subdivide_outer(const geo::Polygon& polygon, uint32_t step,
                                            size_t* left_out = nullptr);

bool tri_touches_viol(const std::array<geo::Vertex, 3>& tri, const Violation& viol);

void emit_leaf_triangles_int(const Cell& cell, const geo::pip::PreparedPolygonInt& target,
                             const Violation& viol, bool cover_test, bool pair_mode, std::vector<Block>& out);

std::vector<Block> explode_to_grid_int(const Block& block, const geo::pip::PreparedPolygonInt& target,
                                       const geo::AABB& target_box, uint32_t e, const Violation& viol,
                                       bool pair_mode);

// Whether the cell lies within the 32-bit coordinate range (only such cells become blocks).
bool cell_fits(const Cell& c);
// Whether the prepared polygon may meet the closed cell: a corner inside, a polygon vertex in the
// cell, or an edge crossing it by more than a parameter length of 1e-9.
bool cell_may_meet(const geo::pip::PreparedPolygonInt& prepared, const Cell& c);

}  // namespace zor_core::legalize::quadtree
