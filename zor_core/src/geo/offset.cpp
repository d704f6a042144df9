#include "geo/offset.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "errors.hpp"
#include "geo/boolean_f64.hpp"
#include "geo/keyhole.hpp"
#include "numeric.hpp"

namespace zor_core::geo::offset {
namespace {

namespace cl = ClipperLib;
using boolean_f64::Grid;

struct EngineFailure {
    std::string what;
    std::string message() const { return "outline builder failed: " + what; }
    std::string debug() const { return "EngineFailure(" + what + ")"; }
    std::string_view code() const { return "geo::offset::engine_failed"; }
    std::optional<std::string> help() const { return std::nullopt; }
};

// How far beyond the contour's box an outline may reach, in multiples of the distance.
double reach_factor(OutlineJoin join) {
    if (join.kind != OutlineJoin::Kind::Miter) return 1.5;
    const double s = std::sin(join.angle * 0.5);
    if (!(s > 1e-3)) return 1000.0;
    return std::max(1.0 / s, 1.5);
}

void emit(const cl::PolyNode& node, const Grid& g, std::vector<PolygonF64>& out) {
    if (node.Contour.size() >= 3) {
        std::vector<Vector2> ring;
        ring.reserve(node.Contour.size());
        for (const cl::IntPoint& q : node.Contour) ring.push_back(g.from_grid(q.X, q.Y));
        out.emplace_back(std::move(ring));
    }
    for (const cl::PolyNode* c : node.Childs) emit(*c, g, out);
}

std::vector<PolygonF64> unwrap(boolean_f64::FloatResult r) {
    return errors::or_panic(std::move(r)).polygons;
}

std::vector<Vector2> reversed(std::vector<Vector2> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

namespace {

// The outline of one path already on the grid `g`.
std::vector<PolygonF64> stroke_path(const cl::Path& path, const Grid& g, OutlineJoin join, double d) {
    const double delta = d * g.scale;
    cl::JoinType jt = cl::jtMiter;
    double miter_limit = 2.0;
    double arc_tolerance = 0.25;
    switch (join.kind) {
        case OutlineJoin::Kind::Bevel: jt = cl::jtSquare; break;
        case OutlineJoin::Kind::Miter: {
            jt = cl::jtMiter;
            const double s = std::sin(join.angle * 0.5);
            miter_limit = s > 0 ? 1.0 / s : 1e9;
            break;
        }
        case OutlineJoin::Kind::Round:
            jt = cl::jtRound;
            arc_tolerance = std::fabs(delta) * (1.0 - std::cos(join.angle * 0.5));
            if (!(arc_tolerance > 0)) arc_tolerance = 0.25;
            break;
    }

    cl::PolyTree tree;
    try {
        cl::ClipperOffset co(miter_limit, arc_tolerance);
        co.AddPath(path, jt, cl::etClosedPolygon);
        co.Execute(tree, std::isfinite(delta) ? delta : 0.0);
    } catch (const cl::clipperException& e) {
        errors::panic_with(EngineFailure{e.what()});
    }
    std::vector<PolygonF64> out;
    for (const cl::PolyNode* n : tree.Childs) emit(*n, g, out);
    return out;
}

double extra_for(OutlineJoin join, double d) {
    const double extra = d > 0 ? d * reach_factor(join) : 0.0;
    return std::isfinite(extra) ? extra : 0.0;
}

// An integer ring that visits no point twice has no slit: it goes to the outline builder
// directly, counter-clockwise, without a float copy.
std::optional<std::vector<PolygonF64>> stroke_plain_ring(const Polygon& polygon, OutlineJoin join, double d) {
    const std::vector<Vertex>& v = polygon.vertices();
    {
        std::vector<uint64_t> keys;
        keys.reserve(v.size());
        for (const Vertex& p : v) keys.push_back((uint64_t(uint32_t(p.x)) << 32) | uint32_t(p.y));
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return std::nullopt;
    }
    const AABB& b = polygon.aabb();
    const Grid g = Grid::for_box(b.min.x, b.min.y, b.max.x, b.max.y, extra_for(join, d));
    cl::Path path;
    path.reserve(v.size());
    auto put = [&](const Vertex& p) { path.emplace_back(g.to_grid_x(p.x), g.to_grid_y(p.y)); };
    // The orientation test of the float ring (float products, summed from -0.0), so that this
    // path agrees with the general one.
    double sum = -0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const Vertex& a = v[i];
        const Vertex& c = v[i + 1 == v.size() ? 0 : i + 1];
        sum += double(a.x) * double(c.y) - double(c.x) * double(a.y);
    }
    if (sum * 0.5 < 0) {
        for (auto it = v.rbegin(); it != v.rend(); ++it) put(*it);
    } else {
        for (const Vertex& p : v) put(p);
    }
    return stroke_path(path, g, join, d);
}

}  // namespace

std::vector<PolygonF64> stroke_contour(std::vector<Vector2> contour, OutlineJoin join, double d) {
    if (contour.empty()) return {};
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const Vector2& v : contour) {
        min_x = std::min(min_x, v.x);
        min_y = std::min(min_y, v.y);
        max_x = std::max(max_x, v.x);
        max_y = std::max(max_y, v.y);
    }
    const Grid g = Grid::for_box(min_x, min_y, max_x, max_y, extra_for(join, d));
    cl::Path path;
    path.reserve(contour.size());
    for (const Vector2& v : contour) path.emplace_back(g.to_grid_x(v.x), g.to_grid_y(v.y));
    contour.clear();
    contour.shrink_to_fit();
    return stroke_path(path, g, join, d);
}

std::vector<PolygonF64> run_outline(const PolygonF64& polygon, OutlineJoin join, double d) {
    std::vector<Vector2> w = polygon.to_ccw();
    auto split = keyhole::split_keyhole_f64(w);
    if (!split) return stroke_contour(std::move(w), join, d);
    std::vector<PolygonF64> outer = stroke_contour(std::move(split->first), join, d);
    std::vector<PolygonF64> holes;
    for (auto& h : split->second) {
        auto part = stroke_contour(reversed(std::move(h)), join, -d);
        for (auto& p : part) holes.push_back(std::move(p));
    }
    if (outer.empty() || holes.empty()) return outer;
    return unwrap(boolean_f64::difference_f64(outer, holes));
}

std::vector<PolygonF64> offset_f64(const PolygonF64& polygon, double d) {
    if (polygon.size() < 3) return {};
    return run_outline(polygon, OutlineJoin::miter(), d);
}

std::vector<PolygonF64> erode_winding_contours(const std::vector<PolygonF64>& rings, double r) {
    if (rings.empty()) return {};
    std::vector<PolygonF64> outer, holes;
    for (const PolygonF64& ring : rings) {
        if (ring.signed_area() >= 0) {
            for (auto& p : stroke_contour(ring.vertices(), OutlineJoin::miter(), -r)) outer.push_back(std::move(p));
        } else {
            for (auto& p : stroke_contour(reversed(ring.vertices()), OutlineJoin::miter(), r))
                holes.push_back(std::move(p));
        }
    }
    if (outer.empty()) return {};
    if (holes.empty()) return outer;
    return unwrap(boolean_f64::difference_f64(outer, holes));
}

std::vector<PolygonF64> close_f64(const PolygonF64& polygon, double r) {
    if (polygon.size() < 3) return {};
    if (r <= 0) return {polygon};
    return erode_winding_contours(run_outline(polygon, OutlineJoin::miter(), r), r);
}

std::vector<PolygonF64> close_set_f64(const std::vector<PolygonF64>& polygons, double r) {
    if (polygons.empty()) return {};
    if (r <= 0) return polygons;
    std::vector<PolygonF64> grown;
    for (const PolygonF64& p : polygons)
        for (auto& q : run_outline(p, OutlineJoin::miter(), r)) grown.push_back(std::move(q));
    if (grown.empty()) return {};
    if (auto e = boolean_f64::validate_f64(grown)) errors::panic_with(*e);
    auto merged = boolean_f64::run_f64(boolean_f64::to_contours(grown), {}, boolean::BooleanRule::SelfUnion);
    return erode_winding_contours(merged.polygons, r);
}

std::vector<PolygonF64> offset_polygon(const Polygon& polygon, int32_t distance) {
    if (polygon.size() < 3) return {};
    if (distance == 0) return {PolygonF64::from_polygon(polygon)};
    if (auto plain = stroke_plain_ring(polygon, OutlineJoin::miter(), double(distance))) return std::move(*plain);
    return run_outline(PolygonF64::from_polygon(polygon), OutlineJoin::miter(), double(distance));
}

std::vector<Shape> offset_shape(const Shape& shape, int32_t distance) {
    std::vector<Shape> out;
    if (const Rectangle* r = shape.as_rectangle()) {
        const Vertex ll{numeric::wrapping_sub(r->lower_left.x, distance), numeric::wrapping_sub(r->lower_left.y, distance)};
        const Vertex ur{numeric::wrapping_add(r->upper_right.x, distance),
                        numeric::wrapping_add(r->upper_right.y, distance)};
        if (ur.x > ll.x && ur.y > ll.y) out.emplace_back(Rectangle(ll, ur));
    } else if (const Polygon* p = shape.as_polygon()) {
        for (const PolygonF64& f : offset_polygon(*p, distance))
            if (auto q = f.to_enclosing_polygon(); q && q->size() >= 3) out.emplace_back(std::move(*q));
    }
    return out;
}

}  // namespace zor_core::geo::offset
