#pragma once
// The placement transform Translate (orientation first, then the offset), which composes, and
// the one vertex mapping every placement of geometry goes through, in wrapping signed 32-bit
// arithmetic.

#include <string>

#include "zor_core/geo/orientation.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo {

// A placement: p is placed as orientation(p) + offset (wrapping addition).
struct Translate {
    Vertex offset{};
    Orientation orientation = Orientation::R0;

    static constexpr Translate identity() noexcept { return {}; }

    constexpr Vertex apply(Vertex p) const noexcept {
        return map_point(orientation, p) + offset;
    }

    // The placement mapping p to self(child(p)); self is the parent placement.
    Translate operator+(const Translate& child) const {
        return {offset + map_point(orientation, child.offset), compose(orientation, child.orientation)};
    }

    friend bool operator==(const Translate&, const Translate&) = default;

    // Translate { offset: Vertex { x: 1, y: 2 }, orientation: R90 }
    std::string debug() const {
        return "Translate { offset: " + offset.debug() + ", orientation: " + geo::debug(orientation) +
               " }";
    }
};

constexpr Vertex transform_vertex(Vertex v, const Translate& t) noexcept {
    return map_point(t.orientation, v) + t.offset;
}

}  // namespace zor_core::geo
