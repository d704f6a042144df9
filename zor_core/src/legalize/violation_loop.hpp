#pragma once
// Width repair on blocks: pruning against the target's own thin parts before the first merge, the
// repair loop (scan the merged result, cut the blocks near each violation, merge again), and the
// merge of the blocks into one keyhole polygon per region. The loop cuts along straight octilinear
// lines (legalize/cut.hpp) rather than around each violation's outline, so that the ends of
// slanted and curved wires settle square instead of being eaten end after end.

#include <cstdint>
#include <utility>
#include <vector>

#include "legalize/block.hpp"
#include "legalize/octi_union.hpp"
#include "legalize/quadtree.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/legalize/config.hpp"
#include "zor_core/legalize/error.hpp"

namespace zor_core::legalize::violation_loop {

using block::Block;
using config::LegalizeConfig;
using error::LegalizeError;
using quadtree::CellMeter;
using quadtree::Violation;

bool block_overlaps(const Block& b, const Violation& viol);

// Stops once `meter` is spent (the explosions of one violation share it); the blocks are then
// incomplete and must not be used.
std::pair<std::vector<Block>, bool> apply_fix(std::vector<Block> blocks, const Violation& viol,
                                              const geo::pip::PreparedPolygonInt& target,
                                              const geo::AABB& target_box, const LegalizeConfig& cfg,
                                              bool pair_mode, CellMeter& meter);

// The refusal of a fix whose explosions would examine more cells than the budget allows.
LegalizeError explosion_refused(const Violation& viol, const LegalizeConfig& cfg, const CellMeter& meter);

// The blocks as one keyhole polygon per region. Every block lies inside the target (every walk
// decides cover exactly: no point of the target's outline in a block's open interior) and no two
// overlap (a leaf keeps one diagonal), so the union needs no clipping against the target and no
// straddling block has to be dropped.
std::vector<geo::Polygon> merge_blocks(const std::vector<Block>& blocks, octi_union::UnionBuf& scratch);

// Both refuse (TooManyCells) when the explosions around one violation would exceed the cell
// budget, (TooManyEdgePairs) when one width check would exceed the edge-pair budget
// (config::kMaxEdgePairs, config::kMaxRibbons), and (TooMuchWork) when the checks of the call
// together would exceed its budget (config::kMaxCallWork).
//
// The pruning acts only on the target's thin parts: edges facing each other within 60° of head-on.
// The repair removes the cuts of each violation's ribbons, a few at a time; a violation that stays
// gets all its cuts, then its box, then boxes growing by powers of two; regions too small to hold
// a square of the width (or a 45° one) go with their blocks after every merge.
expected<std::vector<Block>, LegalizeError> prune_blocks_for_target_violations(
    std::vector<Block> blocks, const geo::Polygon& target, const geo::AABB& target_box,
    const geo::pip::PreparedPolygonInt& prepared, uint32_t min_width, const LegalizeConfig& cfg);

expected<std::vector<geo::Polygon>, LegalizeError> repair_violations(
    std::vector<Block> blocks, std::vector<geo::Polygon> regions, const geo::AABB& target_box,
    const geo::pip::PreparedPolygonInt& prepared, uint32_t min_width, const LegalizeConfig& cfg,
    octi_union::UnionBuf& scratch);

// The regions whose box is at least `min_width` wide and high, in order: whatever the repair
// loop left (it may have stopped early), nothing narrower than the width survives.
std::vector<geo::Polygon> drop_narrow_regions(std::vector<geo::Polygon> regions, uint32_t min_width);

}  // namespace zor_core::legalize::violation_loop
