#pragma once
// The integer polygon: an implicitly closed ring (any orientation, no repeated closing vertex)
// with its box and concavity flag, computed when it is built, and its triangle list, computed once
// on first use for concave rings. Rings are kept exactly as given: nothing here reorients,
// deduplicates or simplifies them.

#include <span>
#include <string>
#include <vector>

#include "zor_core/geo/aabb.hpp"
#include "zor_core/geo/transform.hpp"
#include "zor_core/geo/triangulation.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/once_cache.hpp"

namespace zor_core::geo {

using Triangle = triangulation::Triangle;

class Polygon {
public:
    Polygon() = default;
    // Takes the ring unchanged; computes box and concavity; triangles are left for later.
    explicit Polygon(std::vector<Vertex> vertices);

    // A copy carries the triangle list only when it has been computed.
    Polygon(const Polygon& o) = default;
    Polygon(Polygon&& o) = default;
    Polygon& operator=(const Polygon& o) = default;
    Polygon& operator=(Polygon&& o) = default;
    ~Polygon() = default;

    const std::vector<Vertex>& vertices() const noexcept { return vertices_; }
    const AABB& aabb() const noexcept { return aabb_; }
    bool is_concave() const noexcept { return is_concave_; }
    // Whether the ring carries holes, spliced in through zero-width keyhole slits.
    bool has_holes() const;
    size_t size() const noexcept { return vertices_.size(); }
    bool empty() const noexcept { return vertices_.empty(); }

    // Half the sum of x_i*y_j - x_j*y_i (exact 64-bit terms, float sum from -0.0): positive for
    // counter-clockwise rings, the net area for keyhole rings.
    double signed_area() const noexcept;

    // Every vertex mapped by transform_vertex, in order (a mirror turns the ring's orientation).
    Polygon transform(const Translate& t) const;

    // Empty for a polygon that is not concave; otherwise the triangles of the ring, computed on
    // the first call. Concurrent first calls compute once; the others wait for the value.
    const std::vector<Triangle>& triangles() const;
    // Whether the triangle list has been computed (never for a polygon that is not concave).
    bool triangles_computed() const noexcept { return triangles_.computed(); }

    // Equality of the rings (box and concavity follow from them).
    friend bool operator==(const Polygon& a, const Polygon& b) { return a.vertices_ == b.vertices_; }

    // Polygon { vertices: [Vertex { x: 0, y: 0 }, ...] }
    std::string debug() const;

private:
    std::vector<Vertex> vertices_;
    AABB aabb_{};
    bool is_concave_ = false;
    OnceCache<std::vector<Triangle>> triangles_;
};

// The sign-change concavity rule shared by Polygon and the rounding of float rings: fewer than 4
// vertices is never concave; zero cross products (collinear or repeated vertices) are ignored.
bool ring_is_concave(std::span<const Vertex> ring) noexcept;

}  // namespace zor_core::geo
