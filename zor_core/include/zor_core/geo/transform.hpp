#pragma once
// The one vertex mapping every placement of geometry goes through: the orientation's point map,
// then the offset, in wrapping signed 32-bit arithmetic.

#include "zor_core/geo/vertex.hpp"
#include "zor_core/library/instance.hpp"

namespace zor_core::geo {

constexpr Vertex transform_vertex(Vertex v, const library::Translate& t) noexcept {
    return library::map_point(t.orientation, v) + t.offset;
}

}  // namespace zor_core::geo
