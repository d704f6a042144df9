/*
 * Holds a polygon with double coordinates built from integer polygons or rectangles, and turns it
 * back into integer vertices, either by rounding each coordinate or by pushing it away from the
 * vertex mean. A convexity flag is set when the source already knows the answer, so is_convex only
 * scans corners when it is Undetermined. The integer bounding box is computed on first use and
 * cached. signed_area drives to_ccw's choice of order.
 */
#include "zor_core/geo/polygon_f64.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "zor_core/numeric.hpp"

namespace zor_core::geo {

namespace {

// Floors the minima and ceils the maxima, so the integer box covers every fractional coordinate;
// for example, x in [0.5, 2.1] gives [0, 3].
AABB compute_box(const std::vector<Vector2>& vs) {
    if (vs.empty()) return AABB{};
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const Vector2& v : vs) {
        // A comparison with NaN is false, so NaN coordinates keep the running value.
        if (v.x < min_x) min_x = v.x;
        if (v.y < min_y) min_y = v.y;
        if (v.x > max_x) max_x = v.x;
        if (v.y > max_y) max_y = v.y;
    }
    return AABB{{numeric::floor_to_i32(min_x), numeric::floor_to_i32(min_y)},
                {numeric::ceil_to_i32(max_x), numeric::ceil_to_i32(max_y)}};
}

}  // namespace

PolygonF64::PolygonF64(std::vector<Vector2> vertices, Convexity convexity)
    : vertices_(std::move(vertices)), convexity_(convexity) {}

// Vertex lists carry no convexity, so is_convex must scan them later.
PolygonF64 PolygonF64::from_vertex_list(const std::vector<Vertex>& vertices) {
    std::vector<Vector2> out;
    out.reserve(vertices.size());
    for (const Vertex& v : vertices) out.push_back(Vector2::from(v));
    return PolygonF64(std::move(out), Convexity::Undetermined);
}

PolygonF64 PolygonF64::from_polygon(const Polygon& p) {
    PolygonF64 r = from_vertex_list(p.vertices());
    // Takes the integer polygon's concavity test, so no corner scan is needed.
    r.convexity_ = p.is_concave() ? Convexity::Concave : Convexity::Convex;
    return r;
}

PolygonF64 PolygonF64::from_rectangle(const Rectangle& rect) {
    PolygonF64 r = from_vertex_list(rect.to_polygon().vertices());
    r.convexity_ = Convexity::Convex;
    return r;
}

static_assert(std::is_nothrow_move_constructible_v<PolygonF64>);
static_assert(std::is_nothrow_move_assignable_v<PolygonF64>);

std::vector<Vertex> PolygonF64::to_vertex_list() const {
    std::vector<Vertex> out;
    out.reserve(vertices_.size());
    // Rounds each coordinate to an integer on its own, with no direction relative to the shape.
    for (const Vector2& v : vertices_) out.push_back({numeric::round_to_i32(v.x), numeric::round_to_i32(v.y)});
    return out;
}

// Shoelace sum in doubles: positive for counter-clockwise order. An empty ring gives -0.0.
double PolygonF64::signed_area() const noexcept {
    const size_t n = vertices_.size();
    double sum = -0.0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 a = vertices_[i];
        const Vector2 b = vertices_[i + 1 == n ? 0 : i + 1];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum * 0.5;
}

// Computed once on first call, then cached.
const AABB& PolygonF64::aabb() const {
    return aabb_.get([this] { return compute_box(vertices_); });
}

std::vector<Vector2> PolygonF64::to_ccw() const {
    if (vertices_.empty()) return {};
    // Zero or -0.0 area is not below 0.0, so a degenerate ring keeps its order.
    if (signed_area() < 0.0) return {vertices_.rbegin(), vertices_.rend()};
    return vertices_;
}

bool PolygonF64::is_convex() const noexcept {
    if (convexity_ == Convexity::Convex) return true;
    if (convexity_ == Convexity::Concave) return false;
    const size_t n = vertices_.size();
    // With three or fewer vertices every turn has the same sign.
    if (n < 4) return true;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2 prev = vertices_[(i + n - 1) % n];
        const Vector2 cur = vertices_[i];
        const Vector2 next = vertices_[(i + 1) % n];
        const Vector2 d1 = cur - prev;
        const Vector2 d2 = next - cur;
        // fma keeps d1.x*d2.y unrounded, so near-straight corners keep their sign better.
        const double c = std::fma(d1.x, d2.y, -(d2.x * d1.y));
        if (c == 0.0 || std::isnan(c)) continue;
        const int s = c > 0.0 ? 1 : -1;
        if (sign == 0) {
            sign = s;
        } else if (s != sign) {
            return false;
        }
    }
    return true;
}

std::optional<Polygon> PolygonF64::to_enclosing_polygon() const {
    const size_t n = vertices_.size();
    if (n < 3) return std::nullopt;
    double sx = -0.0, sy = -0.0;
    for (const Vector2& v : vertices_) {
        sx += v.x;
        sy += v.y;
    }
    const double cx = sx / static_cast<double>(n);
    const double cy = sy / static_cast<double>(n);
    // Rounds away from the mean: (2.3, -1.2) about mean (0, 0) becomes (3, -2).
    auto away = [](double v, double c) {
        return v >= c ? numeric::ceil_to_i32(v) : numeric::floor_to_i32(v);
    };
    std::vector<Vertex> out;
    out.reserve(n);
    for (const Vector2& v : vertices_) out.push_back({away(v.x, cx), away(v.y, cy)});
    return Polygon(std::move(out));
}

std::string PolygonF64::debug() const {
    std::string s = "PolygonF64 { vertices: [";
    for (size_t i = 0; i < vertices_.size(); ++i) {
        if (i) s += ", ";
        s += vertices_[i].debug();
    }
    s += "] }";
    return s;
}

}  // namespace zor_core::geo
