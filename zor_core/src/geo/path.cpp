#include "zor_core/geo/path.hpp"

#include <cmath>
#include <limits>

#include "zor_core/errors/convention.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo {

namespace {

// √(d.y·d.y + d.x·d.x) with the first product unrounded.
double length_of(Vector2 d) noexcept { return std::sqrt(std::fma(d.y, d.y, d.x * d.x)); }

const char* end_style_name(EndStyle s) {
    switch (s) {
        case EndStyle::Butt:
            return "Butt";
        case EndStyle::Round:
            return "Round";
        case EndStyle::Square:
            return "Square";
    }
    return "Butt";
}

}  // namespace

namespace path {

expected<std::vector<PolygonF64>, PathError> decompose(const std::vector<Vertex>& vertices, int32_t width,
                                                       EndStyle end_style) {
    if (end_style == EndStyle::Round) return unexpected(PathError());
    size_t n = vertices.size();
    std::vector<PolygonF64> pieces;
    if (n < 2) return pieces;
    const double a = double(width) * 0.5;
    const double e = end_style == EndStyle::Square ? a : 0.0;
    pieces.reserve(2 * n - 3);

    for (size_t k = 0; k + 1 < n; ++k) {
        Vector2 P = Vector2::from(vertices[k]);
        Vector2 Q = Vector2::from(vertices[k + 1]);
        Vector2 d = Q - P;
        double len = length_of(d);
        if (len < 1e-4) {
            // A repeated vertex: the square of side `width` around it, never extended.
            pieces.emplace_back(std::vector<Vector2>{{P.x - a, P.y - a}, {P.x + a, P.y - a}, {P.x + a, P.y + a},
                                                     {P.x - a, P.y + a}});
            continue;
        }
        double inv = 1.0 / len;
        Vector2 u{d.x * inv, d.y * inv};
        Vector2 S = k == 0 ? Vector2{P.x - e * u.x, P.y - e * u.y} : P;
        Vector2 E = k + 2 == n ? Vector2{Q.x + e * u.x, Q.y + e * u.y} : Q;
        Vector2 o{-u.y * a, u.x * a};
        pieces.emplace_back(std::vector<Vector2>{S + o, S - o, E - o, E + o});
    }

    for (size_t j = 1; j + 1 < n; ++j) {
        const Vertex& A = vertices[j - 1];
        const Vertex& Bv = vertices[j];
        const Vertex& C = vertices[j + 1];
        Vector2 d1 = Vector2::from(Bv - A);
        Vector2 d2 = Vector2::from(C - Bv);
        double l1 = length_of(d1);
        double l2 = length_of(d2);
        if (l1 < 1e-9 || l2 < 1e-9) continue;
        double i1 = 1.0 / l1;
        double i2 = 1.0 / l2;
        Vector2 u1{d1.x * i1, d1.y * i1};
        Vector2 u2{d2.x * i2, d2.y * i2};
        double z = u1.x * u2.y - u1.y * u2.x;
        if (std::fabs(z) < 1e-12) continue;
        // Offset toward the outer side of the turn.
        double h = (z > 0.0 ? -1.0 : 1.0) * a;
        Vector2 B = Vector2::from(Bv);
        Vector2 p1{B.x - u1.y * h, B.y + u1.x * h};
        Vector2 p2{B.x - u2.y * h, B.y + u2.x * h};
        double t = (u2.x * (p2.y - p1.y) - u2.y * (p2.x - p1.x)) / (-z);
        Vector2 m{p1.x + t * u1.x, p1.y + t * u1.y};
        if (length_of(m - B) <= 4.0 * a)
            pieces.emplace_back(std::vector<Vector2>{B, p1, m, p2});
        else
            pieces.emplace_back(std::vector<Vector2>{B, p1, p2});
    }
    return pieces;
}

}  // namespace path

Path::Path(std::vector<Vertex> vertices, int32_t width, EndStyle end_style)
    : vertices_(std::move(vertices)), width_(width), end_style_(end_style) {
    aabb_ = compute_aabb(vertices_, width_, end_style_);
}

AABB Path::compute_aabb(const std::vector<Vertex>& vertices, int32_t width, EndStyle end_style) {
    AABB centre = AABB::from_vertices(vertices);
    auto pieces = path::decompose(vertices, width, end_style);
    if (!pieces) {
        if (centre.is_empty()) return centre;
        // floor(width / 2) + 1, in wrapping arithmetic like every box growth.
        int64_t half = width >= 0 ? int64_t(width) / 2 : -((-int64_t(width) + 1) / 2);
        int32_t g = numeric::wrap_to_i32(half + 1);
        return AABB{{numeric::wrapping_sub(centre.min.x, g), numeric::wrapping_sub(centre.min.y, g)},
                    {numeric::wrapping_add(centre.max.x, g), numeric::wrapping_add(centre.max.y, g)}};
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lx = inf, ly = inf, hx = -inf, hy = -inf;
    bool any = false;
    for (const PolygonF64& piece : *pieces) {
        for (const Vector2& v : piece.vertices()) {
            any = true;
            if (v.x < lx) lx = v.x;
            if (v.y < ly) ly = v.y;
            if (v.x > hx) hx = v.x;
            if (v.y > hy) hy = v.y;
        }
    }
    if (!any) return centre;
    AABB box{{numeric::floor_to_i32(lx), numeric::floor_to_i32(ly)}, {numeric::ceil_to_i32(hx), numeric::ceil_to_i32(hy)}};
    if (!box.is_non_empty()) return centre;
    return box.union_with(centre);
}

expected<std::vector<PolygonF64>, PathError> Path::try_decompose() const {
    return path::decompose(vertices_, width_, end_style_);
}

std::vector<PolygonF64> Path::decompose() const { return errors::or_panic(try_decompose()); }

Path Path::transform(const Translate& t) const {
    std::vector<Vertex> moved;
    moved.reserve(vertices_.size());
    for (const Vertex& v : vertices_) moved.push_back(transform_vertex(v, t));
    return Path(std::move(moved), width_, end_style_);
}

std::string Path::debug() const {
    std::string s = "Path { vertices: [";
    for (size_t i = 0; i < vertices_.size(); ++i) {
        if (i) s += ", ";
        s += vertices_[i].debug();
    }
    s += "], aabb: " + aabb_.debug() + ", width: " + std::to_string(width_) + ", end_style: " +
         end_style_name(end_style_) + " }";
    return s;
}

}  // namespace zor_core::geo
