#pragma once
// The union of blocks without a general boolean engine: every block edge lies on a horizontal,
// vertical, diagonal or anti-diagonal carrier line; directed intervals on each carrier are summed
// so shared edges cancel, and the surviving directed segments are traced into rings (outer rings
// counter-clockwise, holes clockwise). Exact when the blocks' interiors are disjoint.

#include <cstdint>
#include <span>
#include <vector>

#include "legalize/block.hpp"
#include "zor_core/geo/polygon.hpp"

namespace zor_core::legalize::octi_union {

struct CarrierEdge {
    int32_t key = 0, lo = 0, hi = 0;
    int8_t sign = 1;
};
struct Event {
    int32_t pos = 0;
    int8_t delta = 0;
};
struct DirEdge {
    geo::Vertex from, to;
};

// Scratch reused by every merge of one legalization; cleared, not freed, between calls.
struct UnionBuf {
    std::vector<CarrierEdge> fam[4];
    std::vector<DirEdge> dir;
    std::vector<Event> events;
    std::vector<CarrierEdge> carrier;
    std::vector<uint8_t> used;
};

// Stops through the invariant exit with NonOctilinearEdge on a triangle edge of another slope.
std::vector<geo::Polygon> octilinear_union(std::span<const block::Block> blocks, UnionBuf& buf);

// The union as one keyhole polygon per region: the traced rings are cut into loops where the
// boundary touches itself, and every clockwise loop is spliced into the smallest
// counter-clockwise loop that holds it. Exact and free of any snapping, so 45° edges stay
// 45°. A hole that no ring holds is a broken invariant.
std::vector<geo::Polygon> octilinear_regions(std::span<const block::Block> blocks, UnionBuf& buf);

}  // namespace zor_core::legalize::octi_union
