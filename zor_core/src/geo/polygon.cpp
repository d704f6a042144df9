#include "zor_core/geo/polygon.hpp"

#include <type_traits>

#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/rectangle.hpp"

namespace zor_core::geo {

bool ring_is_concave(std::span<const Vertex> ring) noexcept {
    const size_t n = ring.size();
    if (n < 4) return false;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        // Neighbours without a division: this runs over every vertex of every polygon read.
        const Vertex prev = ring[i == 0 ? n - 1 : i - 1];
        const Vertex cur = ring[i];
        const Vertex next = ring[i + 1 == n ? 0 : i + 1];
        const Vertex d1 = cur - prev;
        const Vertex d2 = next - cur;
        const int64_t a = int64_t(d1.x) * d2.y;
        const int64_t b = int64_t(d1.y) * d2.x;
        if (a == b) continue;
        const int s = a > b ? 1 : -1;
        if (sign == 0) {
            sign = s;
        } else if (s != sign) {
            return true;
        }
    }
    return false;
}

Polygon::Polygon(std::vector<Vertex> vertices)
    : vertices_(std::move(vertices)),
      aabb_(AABB::from_vertices(vertices_)),
      is_concave_(ring_is_concave(vertices_)) {}

// Containers relocate polygons by moving them only when the move cannot throw.
static_assert(std::is_nothrow_move_constructible_v<Polygon>);
static_assert(std::is_nothrow_move_assignable_v<Polygon>);

double Polygon::signed_area() const noexcept {
    const size_t n = vertices_.size();
    if (n == 0) return -0.0;
    // Summed exactly: terms near 2^63 cancel down to a small area (a sliver one unit wide at the
    // far ends of the coordinate range), which a running double sum would lose or flip.
    __int128 sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vertex a = vertices_[i];
        const Vertex b = vertices_[i + 1 == n ? 0 : i + 1];
        sum += __int128(int64_t(a.x) * b.y) - __int128(int64_t(b.x) * a.y);
    }
    return static_cast<double>(sum) * 0.5;
}

Polygon Polygon::transform(const Translate& t) const {
    std::vector<Vertex> out;
    out.reserve(vertices_.size());
    for (const Vertex& v : vertices_) out.push_back(transform_vertex(v, t));
    return Polygon(std::move(out));
}

const std::vector<Triangle>& Polygon::triangles() const {
    static const std::vector<Triangle> kNoTriangles;
    if (!is_concave_) return kNoTriangles;
    return triangles_.get([this] { return triangulation::triangulate(vertices_); });
}

std::string Polygon::debug() const {
    std::string s = "Polygon { vertices: [";
    for (size_t i = 0; i < vertices_.size(); ++i) {
        if (i) s += ", ";
        s += vertices_[i].debug();
    }
    s += "] }";
    return s;
}

Polygon Rectangle::to_polygon() const {
    return Polygon(std::vector<Vertex>{{lower_left.x, lower_left.y},
                                       {upper_right.x, lower_left.y},
                                       {upper_right.x, upper_right.y},
                                       {lower_left.x, upper_right.y}});
}

bool Polygon::has_holes() const {
    if (!keyhole::find_slit_edges(vertices_).pairs.empty()) return true;
    const auto aligned = keyhole::align_slits(vertices_);
    return aligned && !keyhole::find_slit_edges(*aligned).pairs.empty();
}

}  // namespace zor_core::geo
