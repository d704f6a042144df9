#include "legalize/width_room.hpp"

#include <algorithm>
#include <cmath>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/profile.hpp"

namespace zor_core::legalize::width_room {

namespace {

// The step of the arcs drawn round the concave corners: the outline's corners turn by 45° or 90°,
// so each arc is one chord, whose ends lie on the true arc. The shrink then keeps a little more
// than the true one, never less, and draws no more points than a mitred one.
constexpr double kArcStep = 1.5707963267948966;  // pi / 2

// The shrink's points are exact to within a cell of the grid it is drawn on; a disc that fits
// keeps at least this many cells of it, which no rounding takes away.
constexpr double kMarginCells = 4.0;

// Twice a ring's signed area and the centroid of what it encloses (of no meaning when that area is
// 0), summed about its first point so that coordinates far from the origin keep their precision.
struct AreaMoment {
    double twice_area = 0.0;
    geo::Vector2 centroid;
};

template <class Point>
AreaMoment area_moment(const std::vector<Point>& v) {
    auto at = [&](size_t i) { return geo::Vector2{double(v[i].x), double(v[i].y)}; };
    const geo::Vector2 o = at(0);
    double cx = 0.0, cy = 0.0, a2 = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const geo::Vector2 p = at(i) - o, q = at((i + 1) % v.size()) - o;
        const double c = p.cross(q);
        a2 += c;
        cx += (p.x + q.x) * c;
        cy += (p.y + q.y) * c;
    }
    if (a2 == 0.0) return {};
    return {a2, {o.x + cx / (3.0 * a2), o.y + cy / (3.0 * a2)}};
}

// Whether `p` lies inside the ring at least `depth` from every edge (the sides of a keyhole slit
// count as edges: a point beside one is passed over, and the outline is shrunk instead).
bool deep_at(const std::vector<geo::Vertex>& v, geo::Vector2 p, double depth) {
    const double dd = depth * depth;
    int winding = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const geo::Vector2 a{double(v[i].x), double(v[i].y)};
        const geo::Vertex& w = v[(i + 1) % v.size()];
        const geo::Vector2 b{double(w.x), double(w.y)};
        const geo::Vector2 ab = b - a, ap = p - a;
        const double len2 = ab.dot(ab);
        const double t = len2 > 0.0 ? std::clamp(ap.dot(ab) / len2, 0.0, 1.0) : 0.0;
        const geo::Vector2 q = ap - ab * t;
        if (q.dot(q) < dd) return false;
        if (a.y <= p.y) {
            if (b.y > p.y && ab.cross(ap) > 0.0) ++winding;
        } else if (b.y <= p.y && ab.cross(ap) < 0.0) {
            --winding;
        }
    }
    return winding != 0;
}

// Points likely to lie that deep, each tested in one pass over the edges: the middle of the box and
// the centroid (rectangles, discs, octagons, fat polygons), and just past the depth inward from the
// middles of a few edges spread along the ring (the deepest points of a ring or a wire lie as far
// from one side as from the other).
constexpr size_t kProbedEdges = 16;

std::optional<geo::Vector2> deep_probe(const geo::Polygon& region, geo::Vector2 middle, double depth) {
    const std::vector<geo::Vertex>& v = region.vertices();
    if (deep_at(v, middle, depth)) return middle;
    const AreaMoment m = area_moment(v);
    if (m.twice_area == 0.0) return std::nullopt;
    if (deep_at(v, m.centroid, depth)) return m.centroid;
    // The inside lies left of each edge of a ring of positive area.
    const double side = m.twice_area > 0.0 ? 1.0 : -1.0;
    const size_t n = v.size(), stride = std::max<size_t>(1, n / kProbedEdges);
    for (size_t i = 0; i < n; i += stride) {
        const geo::Vertex& w = v[(i + 1) % n];
        const geo::Vector2 a{double(v[i].x), double(v[i].y)}, d{double(w.x) - a.x, double(w.y) - a.y};
        const double len = std::hypot(d.x, d.y);
        if (!(len > 0.0)) continue;
        const double in = (depth + 0.5) / len * side;
        const geo::Vector2 p{a.x + 0.5 * d.x - d.y * in, a.y + 0.5 * d.y + d.x * in};
        if (deep_at(v, p, depth)) return p;
    }
    return std::nullopt;
}

// The engine untangles the shrink's outline (each edge moved in by the depth, a loop through each
// corner where the region is convex and a chord across each other corner) where its parts cross:
// segments a depth long at the corners of teeth a few units apart cross hundreds of others each,
// and a comb of 180 thousand vertices under a width far beyond its teeth took minutes. The shrink
// is drawn only where the pairs of its segments whose boxes meet, counted until they pass, are at
// most kMeetingPerVertex for each vertex (and kMeetingLeast in all): where it is not, the region is
// taken to have room (only the shortcut of removing it at once is lost).
constexpr uint64_t kMeetingPerVertex = 512;
constexpr uint64_t kMeetingLeast = uint64_t(1) << 20;

bool shrink_is_cheap(const std::vector<geo::Vertex>& v, double depth) {
    const size_t n = v.size();
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(2 * n);
    auto inward = [&](size_t i) {
        const geo::Vertex& a = v[i];
        const geo::Vertex& b = v[(i + 1) % n];
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len = std::hypot(dx, dy);
        return len > 0.0 ? geo::Vector2{-dy / len * depth, dx / len * depth} : geo::Vector2{0.0, 0.0};
    };
    geo::Vector2 before = inward(n - 1);
    for (size_t i = 0; i < n; ++i) {
        const geo::Vector2 p{double(v[i].x), double(v[i].y)};
        const geo::Vertex& w = v[(i + 1) % n];
        const geo::Vector2 q{double(w.x), double(w.y)};
        const geo::Vector2 in = inward(i);
        // Either side: the loop through the corner holds the chord across it.
        const geo::Vector2 corner[] = {p + before, p, p + in}, side[] = {p + in, q + in};
        boxes.push_back(geo::bounds(corner));
        boxes.push_back(geo::bounds(side));
        before = in;
    }
    const uint64_t most = std::max(kMeetingLeast, kMeetingPerVertex * uint64_t(n));
    const geo::EdgeGrid grid = geo::EdgeGrid::build(boxes, geo::EdgeGrid::cell_for(boxes, depth, 16.0 * double(boxes.size())));
    uint64_t met = 0;
    for (uint32_t i = 0; i < boxes.size(); ++i) {
        grid.for_each_near(boxes[i], [&](uint32_t j) {
            if (j > i && geo::boxes_meet(boxes[i], boxes[j])) ++met;
        });
        if (met > most) return false;
    }
    return true;
}

}  // namespace

std::optional<geo::Vector2> point_at_depth(const geo::Polygon& region, double depth) {
    if (region.size() < 3) return std::nullopt;
    const geo::AABB& b = region.aabb();
    // No point lies deeper than half the box's smaller side.
    if (2.0 * depth > double(std::min(int64_t(b.max.x) - b.min.x, int64_t(b.max.y) - b.min.y))) return std::nullopt;
    const geo::Vector2 middle{0.5 * (double(b.min.x) + double(b.max.x)), 0.5 * (double(b.min.y) + double(b.max.y))};
    // A point found by a few passes over the edges spares the shrink of most outlines.
    if (auto p = deep_probe(region, middle, depth)) return p;
    auto sc = profile::scope("legalize: width room");
    const auto join = geo::offset::OutlineJoin::round(kArcStep);
    const double cell = geo::offset::outline_cell(double(b.min.x), double(b.min.y), double(b.max.x),
                                                  double(b.max.y), join, -depth);
    const double d = depth - kMarginCells * cell;
    // Too shallow to shrink by: the middle of the box stands for the point.
    if (!(d > 0.0)) return middle;
    if (!shrink_is_cheap(region.vertices(), d)) return middle;
    const geo::PolygonF64* largest = nullptr;
    double most = 0.0;
    const auto shrunk = geo::offset::run_outline(geo::PolygonF64::from_polygon(region), join, -d);
    for (const geo::PolygonF64& r : shrunk) {
        const double a = std::fabs(r.signed_area());
        if (r.size() >= 3 && a > most) {
            most = a;
            largest = &r;
        }
    }
    if (!largest) return std::nullopt;
    // Its middle where that lies inside it, so that fixes at the ends of a wire leave the room seen
    // there standing; else a corner of it.
    const std::vector<geo::Vector2>& v = largest->vertices();
    const AreaMoment m = area_moment(v);
    if (m.twice_area != 0.0 && geo::pip::point_in_polygon(m.centroid, v)) return m.centroid;
    return v.front();
}

}  // namespace zor_core::legalize::width_room
