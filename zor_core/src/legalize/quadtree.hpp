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
#include "zor_core/legalize/config.hpp"

namespace zor_core::legalize::quadtree {

using block::Block;
using block::Cell;

// The cells one quadtree walk examines, against the budget (config::kMaxQuadtreeCells). A walk
// takes one unit per cell it looks at and stops as soon as the budget is spent; its caller then
// refuses the legalization instead of using the partial blocks.
class CellMeter {
public:
    explicit CellMeter(uint64_t limit = config::kMaxQuadtreeCells) : limit_(limit) {}
    // Counts one cell; false once the budget is spent.
    bool take() { return ++used_ <= limit_; }
    bool spent() const { return used_ > limit_; }
    // Spends the budget at once: the walk is known to need more before it starts.
    void exhaust() { used_ = limit_ + 1; }
    uint64_t used() const { return used_; }
    uint64_t limit() const { return limit_; }

private:
    uint64_t used_ = 0;
    uint64_t limit_;
};

// A violation for the exact tests: its float ring, its vertices rounded, and their box.
struct Violation {
    geo::PolygonF64 f;
    std::vector<geo::Vertex> r;
    geo::AABB box;
    // The rounded ring prepared once, so that each block test reads only the edges near the block.
    std::optional<geo::pip::PreparedPolygonInt> prepared;
    // A merged violation region lies on integer points: the rounded ring is then the ring itself,
    // and the prepared relation alone decides the overlap tests.
    bool exact = false;
    // A convex ring (a cut, a box) is told apart from a block it only touches by their hulls.
    bool convex = false;

    explicit Violation(geo::PolygonF64 poly);

    // Whether the interiors of a block (its corners: a square or a half-cell triangle) and the
    // violation overlap: the exact relation of the rounded ring, and where they only touch, the
    // float ring decides.
    bool overlaps(std::span<const geo::Vertex> block) const;
    // Whether both rings hold the whole of a square cell: every block inside it then overlaps the
    // violation, and an explosion can leave the cell out at once instead of splitting it to the
    // explosion size for nothing.
    bool holds(std::span<const geo::Vertex, 4> cell) const;
};

// The smallest lattice square anchored on multiples of `step` that covers the box.
Cell step_lattice(const geo::AABB& box, uint32_t step);

// A lower bound on the cells a walk at `step` examines for this outline: a slanted edge crosses
// the open interior of a smallest cell in every column its x extent spans and in every row its y
// extent spans; an edge along an axis, of a cell at each size its line is no lattice line of
// (off the step lines, the smallest cells), in every row or column it runs through. Each such
// cell is examined and split (keyhole slits, inside on both sides, excepted). A walk whose bound
// is beyond its budget does not start.
uint64_t crossed_cells_lower_bound(const geo::pip::PreparedPolygonInt& prepared, uint32_t step);
// About how many cells a walk at `size` examines for this outline, for the refusal's message:
// the cells the outline crosses, with the squares and split cells beside them.
uint64_t walk_cells_estimate(std::span<const geo::Vertex> ring, uint32_t size);

// Both walks stop once `meter` is spent (the blocks are then incomplete and must not be used).
std::vector<Block> quadtree_subdivide(const geo::pip::PreparedPolygonInt& prepared, const geo::AABB& box,
                                      uint32_t step, CellMeter& meter);
// `left_out`, when given, counts the smallest cells the polygon meets that reach past the 32-bit
// range: no block can stand for them, so the blocks do not cover the polygon there.
std::vector<Block> quadtree_subdivide_outer(const geo::Polygon& polygon, uint32_t step, CellMeter& meter,
                                            size_t* left_out = nullptr);

bool tri_touches_viol(const std::array<geo::Vertex, 3>& tri, const Violation& viol);

void emit_leaf_triangles_int(const Cell& cell, const geo::pip::PreparedPolygonInt& target,
                             const Violation& viol, bool cover_test, bool pair_mode, std::vector<Block>& out);

// Stops once `meter` is spent, as the walks above.
std::vector<Block> explode_to_grid_int(const Block& block, const geo::pip::PreparedPolygonInt& target,
                                       const geo::AABB& target_box, uint32_t e, const Violation& viol,
                                       bool pair_mode, CellMeter& meter);

// Whether the cell lies within the 32-bit coordinate range (only such cells become blocks).
bool cell_fits(const Cell& c);
// Whether the prepared polygon may meet the closed cell: a corner inside, a polygon vertex in the
// cell, or an edge crossing it by more than a parameter length of 1e-9.
bool cell_may_meet(const geo::pip::PreparedPolygonInt& prepared, const Cell& c);

}  // namespace zor_core::legalize::quadtree
