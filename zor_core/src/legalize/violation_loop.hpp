#pragma once
// Width repair on blocks: pruning against the target's own thin parts before the first merge, the
// repair loop (scan the merged result, cut the blocks near each violation, merge again), and the
// merge of the blocks into one keyhole polygon per region. The loop cuts along straight octilinear
// lines (legalize/cut.hpp) rather than around each violation's outline, so that the ends of
// slanted and curved wires settle square instead of being eaten end after end.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "legalize/block.hpp"
#include "legalize/octi_union.hpp"
#include "legalize/quadtree.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/legalize/config.hpp"
#include "zor_core/legalize/error.hpp"

namespace zor_core::legalize::violation_loop {

using block::Block;
using config::LegalizeConfig;
using error::LegalizeError;
using quadtree::CellMeter;
using quadtree::Violation;

// Points where a region of the merged blocks had room for a disc of the width when it was last
// looked at (width_room.hpp).
using RoomSeen = std::vector<geo::Vector2>;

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
// The pruning acts only on the target's thin parts (edges facing each other within 60° of
// head-on), cutting the largest ribbon of each (the union of its overlapping ribbons). The repair
// removes the cuts of each violation's ribbons, a few at a time; a violation that stays gets all its
// cuts, then its box, then boxes growing by powers of two; regions with no room for a disc of the
// width go with their blocks after every merge.
expected<std::vector<Block>, LegalizeError> prune_blocks_for_target_violations(
    std::vector<Block> blocks, const geo::Polygon& target, const geo::AABB& target_box,
    const geo::pip::PreparedPolygonInt& prepared, uint32_t min_width, const LegalizeConfig& cfg);

expected<std::vector<geo::Polygon>, LegalizeError> repair_violations(
    std::vector<Block> blocks, std::vector<geo::Polygon> regions, const geo::AABB& target_box,
    const geo::pip::PreparedPolygonInt& prepared, uint32_t min_width, const LegalizeConfig& cfg,
    octi_union::UnionBuf& scratch, RoomSeen room = {});

// Removes the regions that have no room for the width, and the blocks inside them, and adds the
// room it saw to `seen`; when `changed` is given, only the regions whose box meets one of its boxes
// are looked at (the others were looked at before), and the room seen near them is forgotten.
void drop_hopeless(std::vector<geo::Polygon>& regions, std::vector<Block>& blocks, uint32_t min_width,
                   RoomSeen& seen, const std::vector<geo::EdgeBox>* changed = nullptr);

// The regions whose box is at least `min_width` wide and high, in order: whatever the repair
// loop left (it may have stopped early), nothing narrower than the width survives.
std::vector<geo::Polygon> drop_narrow_regions(std::vector<geo::Polygon> regions, uint32_t min_width);

}  // namespace zor_core::legalize::violation_loop
