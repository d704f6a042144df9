#pragma once
// The options of the edge-pair sweep, shared by the width, spacing and notch checks and by
// legalization's repair loop.

#include <cstdint>
#include <optional>

namespace zor_core::drc::checks {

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
    // How far an edge that is neither horizontal nor vertical may lie from where it was drawn:
    // integer outlines of 45° wires and bends round every vertex to the grid, by up to half a
    // diagonal. A pair with such an edge is a finding only when closer than the distance less
    // twice this, and a corner is sharper than the angle limit only by more than the rounding of
    // its two edges can turn it. 0: edges are exact.
    double slack = 0.0;

    // What every rule check passes: corners sharper than 90°, the threshold, markers on, shielded,
    // slanted edges as rounded to the grid.
    static EdgePairOptions for_threshold(uint32_t threshold) {
        return {90.0, static_cast<double>(threshold), true, true, 0.7071067811865476};
    }
};

}  // namespace zor_core::drc::checks
