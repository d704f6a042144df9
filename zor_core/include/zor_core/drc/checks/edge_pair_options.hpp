#pragma once
// The options of the edge-pair sweep, shared by the width, spacing and notch checks and by
// legalization's repair loop.

#include <cstdint>
#include <optional>

namespace zor_core::drc::checks {

class DrawnEdges;

struct EdgePairOptions {
    // Neighbouring edges meeting at a corner sharper than this many degrees are tested as a pair;
    // absent: never.
    std::optional<double> angle_limit;
    // The width or spacing threshold in DBU; 0 or less finds nothing.
    double distance = 0.0;
    // Touching or crossing edges give small diamond markers.
    bool corner_markers = true;
    // A pair whose ribbon another edge of the outline cuts across (so that the ribbon measures a
    // width across a gap, or a gap across metal) is no finding, as in KLayout's default checks.
    bool shielded = false;
    // The distance is a rule's: every pair closer than it (decided on the integer geometry, or
    // where a path's edges were drawn) is a finding however small its ribbon, and one whose ribbon
    // the integer grid rounds away comes back as a small marker over the gap.
    bool every_pair = false;
    // Where the edges of the layer's paths were drawn (see drc/checks/drawn_edges.hpp); an outline
    // edge along one of them is measured there. None: every edge is exact as it stands.
    const DrawnEdges* drawn = nullptr;

    // What every rule check passes: corners sharper than 90°, the threshold, markers on, shielded,
    // every pair under the rule a finding, paths measured as drawn.
    static EdgePairOptions for_threshold(uint32_t threshold, const DrawnEdges* drawn = nullptr) {
        return {90.0, static_cast<double>(threshold), true, true, true, drawn};
    }
};

}  // namespace zor_core::drc::checks
