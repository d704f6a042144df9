#include "legalize/block.hpp"

#include <algorithm>

#include "zor_core/overloaded.hpp"

namespace zor_core::legalize::block {

Block Block::square(int32_t x, int32_t y, int32_t s) {
    const Vertex ll{x, y};
    const Vertex ur{static_cast<int32_t>(int64_t(x) + s), static_cast<int32_t>(int64_t(y) + s)};
    return Block{geo::Rectangle(ll, ur)};
}

geo::AABB Block::box() const {
    if (const auto* r = as_square()) return r->aabb;
    const auto& t = std::get<Triangle>(v).v;
    return geo::AABB::from_vertices(t);
}

int64_t Block::side() const {
    if (const auto* r = as_square()) {
        const int64_t w = int64_t(r->upper_right.x) - r->lower_left.x;
        const int64_t h = int64_t(r->upper_right.y) - r->lower_left.y;
        return std::max(w, h);
    }
    const geo::AABB b = box();
    return std::max(int64_t(b.max.x) - b.min.x, int64_t(b.max.y) - b.min.y);
}

std::array<Vertex, 4> Block::corners(int& n) const {
    if (const auto* r = as_square()) {
        n = 4;
        const Vertex a = r->lower_left, c = r->upper_right;
        return {a, Vertex{c.x, a.y}, c, Vertex{a.x, c.y}};
    }
    const auto& t = std::get<Triangle>(v).v;
    n = 3;
    return {t[0], t[1], t[2], t[2]};
}

geo::PolygonF64 Block::to_polygon_f64() const {
    int n = 0;
    const auto c = corners(n);
    std::vector<geo::Vector2> pts;
    pts.reserve(n);
    for (int i = 0; i < n; ++i) pts.push_back({double(c[i].x), double(c[i].y)});
    return geo::PolygonF64(std::move(pts));
}

std::array<Vertex, 4> cell_corners(const Cell& c) {
    const auto x0 = static_cast<int32_t>(c.x), y0 = static_cast<int32_t>(c.y);
    const auto x1 = static_cast<int32_t>(c.x + c.s), y1 = static_cast<int32_t>(c.y + c.s);
    return {Vertex{x0, y0}, Vertex{x1, y0}, Vertex{x1, y1}, Vertex{x0, y1}};
}

std::array<Vertex, 3> half_triangle(const Cell& c, Half h) {
    const auto k = cell_corners(c);
    const Vertex A = k[0], B = k[1], C = k[2], D = k[3];
    switch (h) {
        case Half::LowerRight: return {A, B, C};
        case Half::UpperLeft: return {C, D, A};
        case Half::UpperRight: return {B, C, D};
        case Half::LowerLeft: return {A, B, D};
    }
    return {A, B, C};
}

}  // namespace zor_core::legalize::block
