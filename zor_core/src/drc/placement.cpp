#include "zor_core/drc/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "zor_core/drc/interaction.hpp"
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
using region::Region;
using geo::gjk::Proximity;

constexpr double kInf = std::numeric_limits<double>::infinity();

Shape box_shape(const AABB& b) { return Shape(Rectangle(b.min, b.max)); }

bool has_area(const Polygon& p) { return p.size() >= 3 && p.signed_area() != 0.0; }

// Whether a shape brings material to a forbidden test: rings without area do not.
bool is_material(const Shape& s) {
    if (const Polygon* p = s.as_polygon()) return has_area(*p);
    return true;
}

bool is_round_path(const Shape& s) {
    const geo::Path* p = s.as_path();
    return p != nullptr && p->end_style() == geo::EndStyle::Round;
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
    if (!is_material(placed)) return shape_proximity(box_shape(placed.aabb()), f);
    return shape_proximity(placed, f);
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

    // Whether the shapes outside `window` (the placed box `p` grown by `r`) cannot change the
    // result: they are at least r away, so the distance and every travel found must be within r,
    // unless the window already holds the whole region `all` on that side.
    bool settled(const AABB& p, const AABB& window, const AABB& all, double r) const {
        if (touching) return true;
        const bool left = window.min.x <= all.min.x, right = window.max.x >= all.max.x;
        const bool down = window.min.y <= all.min.y, up = window.max.y >= all.max.y;
        if (left && right && down && up) return true;
        (void)p;
        if (!(acc.distance <= r)) return false;
        if (!right && !(acc.reach_pos.x <= r)) return false;
        if (!left && !(acc.reach_neg.x <= r)) return false;
        if (!up && !(acc.reach_pos.y <= r)) return false;
        if (!down && !(acc.reach_neg.y <= r)) return false;
        return true;
    }
};

AABB grown(const AABB& b, int64_t d) {
    auto c = [](int64_t v) {
        return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()));
    };
    return AABB::of({c(int64_t(b.min.x) - d), c(int64_t(b.min.y) - d)},
                    {c(int64_t(b.max.x) + d), c(int64_t(b.max.y) + d)});
}

double box_distance(const AABB& p, const AABB& f) {
    return std::hypot(double(gap(p.min.x, p.max.x, f.min.x, f.max.x)),
                      double(gap(p.min.y, p.max.y, f.min.y, f.max.y)));
}

}  // namespace

Proximity shape_proximity(const Shape& a, const Shape& b) {
    if (a.is_rectangle() && b.is_rectangle()) return rect_proximity(a.aabb(), b.aabb());
    if (auto r = a.try_distance(b)) return *r;
    // Only a Round path refuses its pieces; it stands in as its box, as in the overlap test.
    const Shape ab = is_round_path(a) ? box_shape(a.aabb()) : a;
    const Shape bb = is_round_path(b) ? box_shape(b.aabb()) : b;
    if (ab.is_rectangle() && bb.is_rectangle()) return rect_proximity(ab.aabb(), bb.aabb());
    if (auto r = ab.try_distance(bb)) return *r;
    return rect_proximity(ab.aabb(), bb.aabb());
}

namespace {

// The placed shape as the parts of its material: itself, or the regions of a ring that does not
// hold its material as drawn (one that crosses itself, whose lobes turn opposite ways or whose
// slit bridges two lobes), which the convex routines would read as drawn. Nothing is copied for
// any other shape.
struct Footprint {
    std::optional<std::vector<Shape>> regions;
    const Shape* whole;

    explicit Footprint(const Shape& placed) : whole(&placed) {
        if (const Polygon* p = placed.as_polygon())
            if (auto rs = interaction::regions_if_tangled(*p)) {
                regions.emplace();
                for (Polygon& r : *rs) regions->emplace_back(std::move(r));
            }
    }
    std::span<const Shape> parts() const {
        return regions ? std::span<const Shape>(*regions) : std::span<const Shape>(whole, 1);
    }
};

bool overlaps_forbidden(const Shape& placed, const library::Layer& record) {
    const AABB& pb = placed.aabb();
    std::vector<uint32_t> near;
    for (const auto& [source, entry] : record.interactions) {
        const Region& f = entry.forbidden;
        f.near(pb, near);
        for (uint32_t id : near) {
            if (const Shape* other = f.other(id)) {
                if (overlaps(placed, *other)) return true;
            } else if (placed.is_rectangle() ? boxes_overlap_strictly(pb, f.box(id))
                                             : overlaps(placed, f.shape(id))) {
                return true;
            }
        }
        // A band is drawn out only within the placed box: what it holds beyond cannot meet
        // the shape.
        for (const interaction::Band& band : entry.bands) {
            bool hit = false;
            interaction::band_pieces(band, pb, [&](const Shape& piece) { hit = hit || overlaps(placed, piece); });
            if (hit) return true;
        }
    }
    return false;
}

}  // namespace

bool is_legal_placement(const Shape& shape, const geo::Translate& transform,
                        const library::Cell& cell, library::LayerId layer) {
    if (shape.is_path()) return true;
    const library::Layer* record = cell.get_layer(layer);
    if (record == nullptr || record->interactions.empty()) return true;
    const Shape placed = shape.transform(transform);
    const Footprint footprint(placed);
    // A ring without area brings nothing to the forbidden test and covers nothing.
    bool material = false;
    for (const Shape& part : footprint.parts()) {
        if (!is_material(part)) continue;
        material = true;
        if (overlaps_forbidden(part, *record)) return false;
    }
    std::vector<PolygonF64> rings;
    for (const auto& [source, entry] : record->interactions) {
        for (size_t i = 0; i < entry.required.size(); ++i) {
            if (!material) return false;
            if (rings.empty())
                for (const Shape& part : footprint.parts())
                    if (is_material(part)) rings.push_back(placed_ring(part));
            // The regions of a footprint meet at points at most: a piece one of them does not
            // cover, they do not cover together.
            for (const PolygonF64& piece : required_pieces(entry.required.shape(i)))
                if (std::none_of(rings.begin(), rings.end(),
                                 [&](const PolygonF64& ring) { return geo::pip::polygon_covers(ring, piece); }))
                    return false;
        }
    }
    return true;
}

namespace {

Proximity proximity_of(const Shape& placed, const library::Layer& record) {
    const AABB pb = placed.aabb();
    Fold fold;
    std::vector<uint32_t> near;
    // A piece to measure: a piece of the entry's region by its number, or one of the band
    // pieces drawn out for the window by its place in `drawn`.
    struct Candidate {
        double distance;
        bool drawn;
        uint32_t id;
        bool operator<(const Candidate& b) const {
            return std::tie(distance, drawn, id) < std::tie(b.distance, b.drawn, b.id);
        }
    };
    std::vector<Candidate> order;
    std::vector<Shape> drawn;
    for (const auto& [source, entry] : record.interactions) {
        const Region& fb = entry.forbidden;
        const AABB all = entry.forbidden_box();
        if (all.is_empty()) continue;
        // Windows around the placed box, doubling, until nothing outside one can be nearer than
        // what was found, per direction as well as overall. A piece met in one window is met in
        // every larger one and is measured once; a band is drawn out within each window anew.
        AABB seen = AABB::empty();
        for (int64_t reach = 64;; reach *= 2) {
            const AABB window = grown(pb, reach);
            fb.near(window, near);
            order.clear();
            drawn.clear();
            for (uint32_t id : near) {
                if (fb.box(id).overlaps(seen)) continue;
                if (const Shape* other = fb.other(id); other && !is_material(*other)) continue;
                order.push_back({box_distance(pb, fb.box(id)), false, id});
            }
            seen = window;
            for (const interaction::Band& band : entry.bands) {
                // The holes lie inside the band's box, off its edge: from outside the box the
                // band is first met, and nearest, where the box is, so it stands in for the band.
                const AABB& clip = band.clip;
                const bool off_edge = band.holes.empty() ||
                                      (band.holes.bbox.min.x > clip.min.x && band.holes.bbox.min.y > clip.min.y &&
                                       band.holes.bbox.max.x < clip.max.x && band.holes.bbox.max.y < clip.max.y);
                if (off_edge && !boxes_overlap_strictly(pb, clip)) {
                    if (window.overlaps(clip)) drawn.push_back(box_shape(clip));
                    continue;
                }
                interaction::band_pieces(band, window, [&](Shape piece) { drawn.push_back(std::move(piece)); });
            }
            for (uint32_t k = 0; k < drawn.size(); ++k) order.push_back({box_distance(pb, drawn[k].aabb()), true, k});
            // Nearest boxes first, so that the pruning bound tightens early.
            std::sort(order.begin(), order.end());
            for (const Candidate& c : order) {
                const AABB& box = c.drawn ? drawn[c.id].aabb() : fb.box(c.id);
                if (!fold.may_matter(pb, box)) continue;
                Proximity p = c.drawn ? pair_proximity(placed, drawn[c.id])
                              : fb.other(c.id) ? pair_proximity(placed, *fb.other(c.id))
                              : placed.is_rectangle() ? rect_proximity(pb, box)
                                                      : pair_proximity(placed, fb.shape(c.id));
                if (fold.add(p)) return fold.acc;
            }
            if (fold.settled(pb, window, all, double(reach))) break;
        }
    }
    return fold.acc;
}

}  // namespace

Proximity max_legal_translation(const Shape& shape, const geo::Translate& transform,
                                const library::Cell& cell, library::LayerId layer) {
    const library::Layer* record = cell.get_layer(layer);
    if (record == nullptr) return Proximity::empty();
    const Shape placed = shape.transform(transform);
    const Footprint footprint(placed);
    // A ring whose lobes hold nothing at all stands in as its box, as any ring without area does.
    if (!footprint.regions || footprint.regions->empty()) return proximity_of(placed, *record);
    // Each region measured on its own, folded as the entries of one are.
    Fold fold;
    for (const Shape& part : *footprint.regions)
        if (fold.add(proximity_of(part, *record))) break;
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
