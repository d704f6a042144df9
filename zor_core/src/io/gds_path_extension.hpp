#pragma once
// PATHTYPE 4 paths: flat ends pushed out (or pulled in) by their own begin and end extensions.
// The library's paths know only flat, round and half-width square ends, so the extensions are
// taken into the centre line: the first and last points move along their segments, which leaves
// the outline that the extended path has.

#include <cstdint>
#include <optional>
#include <vector>

#include "zor_core/geo/path.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::io::gds_reader {

struct Extended {
    enum class Outcome : uint8_t {
        Extended,     // as the extensions ask
        NoDirection,  // no two distinct points: the points are kept, without extensions
        Limited,      // an end would have left the coordinate range and stops at its limit
    };
    // Nothing when the path is shortened to a point.
    std::optional<geo::Path> path;
    Outcome outcome = Outcome::Extended;
};

// The path of `points` and `width` with begin and end extensions `begin` and `end` (DBU): a
// `Square` path on the same points when both are half the width, else a `Butt` path whose first
// point moved `begin` away from the next distinct point (toward it when negative, never past it;
// points reached are dropped) and whose last point moved likewise by `end`, rounded half away
// from zero. An end that would leave the 32-bit range moves along its segment up to the range's
// edge, so the segment keeps its direction; points that come to coincide at an end are dropped,
// so that no end is left without a direction.
Extended extended_path(std::vector<geo::Vertex> points, int32_t width, int32_t begin, int32_t end);

}  // namespace zor_core::io::gds_reader
