#pragma once
// The float polygon: a ring of Vector2 (implicitly closed, any orientation) with an integer box
// computed once on demand and a convexity cache set by its producer.

#include <optional>
#include <string>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/once_cache.hpp"

namespace zor_core::geo {

enum class Convexity : uint8_t { Convex, Concave, Undetermined };

class PolygonF64 {
public:
    PolygonF64() = default;
    // Takes the ring over; convexity Undetermined, box not computed.
    explicit PolygonF64(std::vector<Vector2> vertices,
                        Convexity convexity = Convexity::Undetermined);
    // Each coordinate converted exactly; convexity Undetermined.
    static PolygonF64 from_vertex_list(const std::vector<Vertex>& vertices);
    // Convexity Concave when the polygon is concave, else Convex.
    static PolygonF64 from_polygon(const Polygon& p);
    // The corners of Rectangle::to_polygon; convexity Convex.
    static PolygonF64 from_rectangle(const Rectangle& r);

    // A copy carries the box only when it has been computed.
    PolygonF64(const PolygonF64& o) = default;
    PolygonF64(PolygonF64&& o) = default;
    PolygonF64& operator=(const PolygonF64& o) = default;
    PolygonF64& operator=(PolygonF64&& o) = default;
    ~PolygonF64() = default;

    const std::vector<Vector2>& vertices() const noexcept { return vertices_; }
    Convexity convexity() const noexcept { return convexity_; }
    size_t size() const noexcept { return vertices_.size(); }
    bool empty() const noexcept { return vertices_.empty(); }

    // Each coordinate rounded half away from zero, saturated, NaN -> 0.
    std::vector<Vertex> to_vertex_list() const;
    // Half the float sum of x_i*y_j - x_j*y_i in index order from -0.0.
    double signed_area() const noexcept;
    // The box rounded outward (floor of minima, ceiling of maxima), NaN coordinates ignored;
    // computed on the first call.
    const AABB& aabb() const;
    bool aabb_computed() const noexcept { return aabb_.computed(); }
    // The vertices in counter-clockwise order (reversed when the signed area is negative).
    std::vector<Vector2> to_ccw() const;
    // From the cache when it is decided; otherwise the sign-change rule on fused cross products.
    bool is_convex() const noexcept;
    // An integer polygon containing this one: each coordinate rounded away from the vertex
    // centroid. Absent for fewer than 3 vertices.
    std::optional<Polygon> to_enclosing_polygon() const;

    // Bitwise-equal rings and the same convexity cache.
    friend bool operator==(const PolygonF64& a, const PolygonF64& b) {
        return a.vertices_ == b.vertices_ && a.convexity_ == b.convexity_;
    }

    std::string debug() const;

private:
    std::vector<Vector2> vertices_;
    Convexity convexity_ = Convexity::Undetermined;
    OnceCache<AABB> aabb_;
};

}  // namespace zor_core::geo
