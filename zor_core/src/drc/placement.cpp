#include "zor_core/drc/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::drc::placement {
namespace {

using geo::AABB;
using geo::Polygon;
using geo::PolygonF64;
using geo::Rectangle;
using geo::Shape;
using geo::Vector2;
using geo::gjk::Proximity;

constexpr double kInf = std::numeric_limits<double>::infinity();

Shape box_shape(const AABB& b) { return Shape(Rectangle(b.min, b.max)); }

bool has_area(const Polygon& p) { return p.size() >= 3 && p.signed_area() != 0.0; }

// Whether a shape brings material to a forbidden test: rings without area do not.
bool is_material(const Shape& s) {
    if (const Polygon* p = s.as_polygon()) return has_area(*p);
    return true;
}

bool boxes_overlap_strictly(const AABB& a, const AABB& b) {
    return a.min.x < b.max.x && a.max.x > b.min.x && a.min.y < b.max.y && a.max.y > b.min.y;
}

// Whether a placed shape overlaps one forbidden shape. Rectangles may share edges; other pairs
// follow the convex test, and a pair it cannot decompose (a Round path) is judged by its boxes.
bool overlaps(const Shape& placed, const Shape& f) {
    if (!placed.aabb().overlaps(f.aabb())) return false;
    if (placed.is_rectangle() && f.is_rectangle())
        return boxes_overlap_strictly(placed.aabb(), f.aabb());
    if (!is_material(f)) return false;
    auto r = placed.try_intersects(f);
    if (r) return *r;
    return boxes_overlap_strictly(placed.aabb(), f.aabb());
}

// The placed shape as one counter-clockwise float ring.
PolygonF64 placed_ring(const Shape& placed) {
    if (const Rectangle* r = placed.as_rectangle()) return PolygonF64::from_rectangle(*r);
    const Polygon& p = *placed.as_polygon();
    if (p.signed_area() >= 0.0) return PolygonF64::from_polygon(p);
    std::vector<geo::Vertex> vs(p.vertices().rbegin(), p.vertices().rend());
    return PolygonF64::from_polygon(Polygon(std::move(vs)));
}

// The float pieces of a required shape; a Round path, which has no float form, stands in as its
// box.
std::vector<PolygonF64> required_pieces(const Shape& r) {
    auto pieces = r.try_to_polygon_f64s();
    if (pieces) return std::move(*pieces);
    return {PolygonF64::from_rectangle(Rectangle(r.aabb().min, r.aabb().max))};
}

// Box gap along one axis: positive when apart, 0 when the ranges meet or overlap.
int64_t gap(int32_t lo_a, int32_t hi_a, int32_t lo_b, int32_t hi_b) {
    return std::max<int64_t>({int64_t(lo_b) - hi_a, int64_t(lo_a) - hi_b, 0});
}

// Two rectangles settled by integer comparisons: the convex routines would give the same answer
// much more slowly.
Proximity rect_proximity(const AABB& a, const AABB& b) {
    if (boxes_overlap_strictly(a, b)) return Proximity::overlapping();
    const int64_t gx = gap(a.min.x, a.max.x, b.min.x, b.max.x);
    const int64_t gy = gap(a.min.y, a.max.y, b.min.y, b.max.y);
    if (gx == 0 && gy == 0) return Proximity::touching();
    const double vx = b.min.x >= a.max.x ? double(gx) : -double(gx);
    const double vy = b.min.y >= a.max.y ? double(gy) : -double(gy);
    const bool band_x = a.min.y < b.max.y && a.max.y > b.min.y;
    const bool band_y = a.min.x < b.max.x && a.max.x > b.min.x;
    Proximity p = Proximity::separated({vx, vy}, std::hypot(vx, vy),
                                       {band_x ? vx : kInf, band_y ? vy : kInf});
    return p;
}

Proximity pair_proximity(const Shape& placed, const Shape& f) {
    if (placed.is_rectangle() && f.is_rectangle()) return rect_proximity(placed.aabb(), f.aabb());
    const Shape a = placed.is_path() || !is_material(placed) ? box_shape(placed.aabb()) : placed;
    const Shape b = f.is_path() ? box_shape(f.aabb()) : f;
    if (a.is_rectangle() && b.is_rectangle()) return rect_proximity(a.aabb(), b.aabb());
    auto r = a.try_distance(b);
    if (r) return *r;
    return rect_proximity(a.aabb(), b.aabb());
}

// The running result over the entries of a layer: kind, nearest vector and distance, the
// component-wise smaller signed axis travel, and the free travel per direction.
struct Fold {
    Proximity acc = Proximity::empty();
    bool touching = false;

    // Folds one pair; returns true once the result is Overlapping.
    bool add(const Proximity& p) {
        if (p.is_overlapping()) {
            acc.kind = Proximity::Kind::Overlapping;
            return true;
        }
        if (p.is_touching()) {
            touching = true;
            acc.kind = Proximity::Kind::Touching;
            return false;
        }
        if (touching) return false;
        if (!(p.distance > acc.distance)) acc.vector = p.vector;
        acc.distance = std::min(acc.distance, p.distance);
        if (!std::isnan(p.axis.x)) acc.axis.x = std::min(acc.axis.x, p.axis.x);
        if (!std::isnan(p.axis.y)) acc.axis.y = std::min(acc.axis.y, p.axis.y);
        acc.reach_pos.x = std::min(acc.reach_pos.x, p.reach_pos.x);
        acc.reach_pos.y = std::min(acc.reach_pos.y, p.reach_pos.y);
        acc.reach_neg.x = std::min(acc.reach_neg.x, p.reach_neg.x);
        acc.reach_neg.y = std::min(acc.reach_neg.y, p.reach_neg.y);
        return false;
    }

    // Whether a forbidden shape with box `f` could change the result for placed box `p`: it is
    // nearer than the distance so far, or it lies in a band of the placed box nearer than the
    // travel so far in that direction.
    bool may_matter(const AABB& p, const AABB& f) const {
        if (touching) return p.overlaps(f);
        const double gx = double(gap(p.min.x, p.max.x, f.min.x, f.max.x));
        const double gy = double(gap(p.min.y, p.max.y, f.min.y, f.max.y));
        if (std::hypot(gx, gy) <= acc.distance) return true;
        if (p.min.y < f.max.y && p.max.y > f.min.y) {
            if (f.min.x >= p.max.x ? gx < acc.reach_pos.x : gx < acc.reach_neg.x) return true;
        }
        if (p.min.x < f.max.x && p.max.x > f.min.x) {
            if (f.min.y >= p.max.y ? gy < acc.reach_pos.y : gy < acc.reach_neg.y) return true;
        }
        return false;
    }
};

double box_distance(const AABB& p, const AABB& f) {
    return std::hypot(double(gap(p.min.x, p.max.x, f.min.x, f.max.x)),
                      double(gap(p.min.y, p.max.y, f.min.y, f.max.y)));
}

}  // namespace

bool is_legal_placement(const Shape& shape, const geo::Translate& transform,
                        const library::Cell& cell, library::LayerId layer) {
    if (shape.is_path()) return true;
    const library::Layer* record = cell.get_layer(layer);
    if (record == nullptr || record->interactions.empty()) return true;
    const Shape placed = shape.transform(transform);
    const bool material = is_material(placed);
    if (material) {
        for (const auto& [source, entry] : record->interactions) {
            if (!entry.forbidden.bbox.is_non_empty() ||
                !entry.forbidden.bbox.overlaps(placed.aabb()))
                continue;
            for (const Shape& f : entry.forbidden.shapes)
                if (overlaps(placed, f)) return false;
        }
    }
    std::optional<PolygonF64> outer;
    for (const auto& [source, entry] : record->interactions) {
        for (const Shape& r : entry.required.shapes) {
            // A ring without area covers nothing.
            if (!material) return false;
            if (!outer) outer = placed_ring(placed);
            for (const PolygonF64& piece : required_pieces(r))
                if (!geo::pip::polygon_covers(*outer, piece)) return false;
        }
    }
    return true;
}

Proximity max_legal_translation(const Shape& shape, const geo::Translate& transform,
                                const library::Cell& cell, library::LayerId layer) {
    const library::Layer* record = cell.get_layer(layer);
    if (record == nullptr) return Proximity::empty();
    const Shape placed = shape.transform(transform);
    const AABB pb = placed.aabb();
    Fold fold;
    std::vector<std::pair<double, const Shape*>> order;
    for (const auto& [source, entry] : record->interactions) {
        order.clear();
        for (const Shape& f : entry.forbidden.shapes) {
            if (!is_material(f)) continue;
            order.emplace_back(box_distance(pb, f.aabb()), &f);
        }
        // Nearest boxes first, so that the pruning bound tightens early.
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [d, f] : order) {
            if (!fold.may_matter(pb, f->aabb())) continue;
            if (fold.add(pair_proximity(placed, *f))) return fold.acc;
        }
    }
    return fold.acc;
}

bool is_legal_instance_placement(const library::Cell& child, const geo::Translate& transform,
                                 const library::Cell& parent) {
    for (const auto& [id, layer] : child.layers)
        for (const Shape& s : layer.shapes)
            if (!is_legal_placement(s, transform, parent, id)) return false;
    return true;
}

std::optional<uint32_t> max_layer_spacing(const project::technology::Technology& tech,
                                          library::LayerId a, library::LayerId b) {
    return tech.min_spacing(a, b);
}

}  // namespace zor_core::drc::placement
