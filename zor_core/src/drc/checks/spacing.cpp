#include "zor_core/drc/checks/spacing.hpp"

#include <algorithm>
#include <cmath>

#include "drc/checks/box_index.hpp"
#include "drc/checks/outline_distance.hpp"
#include "zor_core/drc/checks/edge_pair.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/numeric.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::drc::checks::spacing {

using geo::Vector2;

namespace {

geo::EdgeBox box_of(const PolygonF64& p) {
    const geo::AABB& b = p.aabb();
    return {double(b.min.x), double(b.min.y), double(b.max.x), double(b.max.y)};
}

drc::error::DrcError too_many(shared::LayerSelection& sel, shared::LayerId layer, const shared::DRCRule& rule,
                              uint32_t threshold, edge_pair::TooManyRibbons e) {
    return drc::error::TooManyPairs{sel.cell().name, layer, rule.name, threshold, e.most};
}

drc::error::DrcError too_many_distances(shared::LayerSelection& sel, shared::LayerId layer,
                                        const shared::DRCRule& rule, uint32_t threshold, uint64_t most) {
    return drc::error::TooManyDistances{sel.cell().name, layer, rule.name, threshold, most};
}

}  // namespace

namespace {

// The steps a bounded distance check may take: its base, and as many again per edge of the
// outlines it measures, so that work growing with the layer is never refused while work growing
// with its square is. A finding costs steps too: it holds memory until the check ends.
constexpr uint64_t kStepsPerEdge = 64;
constexpr uint64_t kStepsPerFinding = 64;

uint64_t allowed_steps(uint64_t base, const OutlineSet& a, const OutlineSet* b) {
    if (base == UINT64_MAX) return base;
    uint64_t edges = 0;
    for (size_t i = 0; i < a.size(); ++i) edges += a.edge_count(i);
    if (b)
        for (size_t j = 0; j < b->size(); ++j) edges += b->edge_count(j);
    const uint64_t room = UINT64_MAX - base;
    return edges >= room / kStepsPerEdge ? UINT64_MAX - 1 : base + edges * kStepsPerEdge;
}

// Whether two boxes lie at least `minimum` apart along x or along y (no closer pair inside).
bool boxes_apart(const geo::EdgeBox& a, const geo::EdgeBox& b, double minimum) {
    const double gx = std::max(b.min_x - a.max_x, a.min_x - b.max_x);
    const double gy = std::max(b.min_y - a.max_y, a.min_y - b.max_y);
    return minimum <= gx || minimum <= gy;
}

// The finding of two shapes closer than `minimum`: a Point at the first shape's first vertex when
// they touch or overlap, else a Line between their closest points.
std::optional<Violation> outline_violation(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                           std::optional<shared::LayerId> other, double minimum,
                                           const shared::DRCRule& rule, const OutlineSet& a, size_t i,
                                           const OutlineSet& b, size_t j, uint32_t required, bool may_overlap,
                                           ProximityScratch& scratch) {
    if (boxes_apart(a.box(i), b.box(j), minimum)) return std::nullopt;
    const auto near = outline_proximity(a, i, b, j, minimum, may_overlap, scratch);
    if (!near) return std::nullopt;
    double actual = 0.0;
    shared::ViolationGeometry marker;
    if (near->touching) {
        const Vector2 first = a.first_vertex(i);
        marker = shared::ViolationGeometry::point(numeric::round_to_i32(first.x), numeric::round_to_i32(first.y));
    } else {
        actual = near->distance;
        marker = shared::ViolationGeometry::line(numeric::round_to_i32(near->on_a.x), numeric::round_to_i32(near->on_a.y),
                                                 numeric::round_to_i32(near->on_b.x), numeric::round_to_i32(near->on_b.y));
    }
    std::string msg;
    if (other)
        msg = "spacing " + text::fmt_fixed(actual, 2) + " DBU between layer " + tech.layer_label(layer) +
              " and layer " + tech.layer_label(*other) + " (min " + std::to_string(required) + ")";
    else
        msg = "spacing " + text::fmt_fixed(actual, 2) + " DBU on layer " + tech.layer_label(layer) + " (min " +
              std::to_string(required) + ")";
    return shared::make_violation(cell, layer, other, rule, actual, minimum - actual, std::move(marker), required,
                                  std::move(msg));
}

// The rings of a union as regions: each outer ring (counter-clockwise) with the hole rings it is
// the nearest outer ring round. A region is measured with its holes, so that a region inside
// another's hole is as far from it as from the hole's edge, and never with its own.
OutlineSet regions_of(const std::vector<PolygonF64>& rings) {
    std::vector<const PolygonF64*> outers, holes;
    for (const PolygonF64& r : rings) {
        if (r.size() < 3) continue;
        (r.signed_area() >= 0.0 ? outers : holes).push_back(&r);
    }
    std::vector<std::vector<const PolygonF64*>> owned(outers.size());
    if (!holes.empty()) {
        std::vector<geo::EdgeBox> boxes;
        boxes.reserve(outers.size());
        for (const PolygonF64* r : outers) boxes.push_back(box_of(*r));
        const BoxIndex index(boxes, 1.0);
        std::vector<uint32_t> cands;
        for (const PolygonF64* h : holes) {
            const geo::EdgeBox hb = box_of(*h);
            index.query(hb, cands);
            // Rings of a union do not cross, so one vertex of the hole tells whether an outer ring
            // (whose box holds the hole's) is round it; the smallest such ring is the hole's own.
            int64_t owner = -1;
            double owner_area = 0.0;
            for (uint32_t j : cands) {
                const geo::EdgeBox& ob = boxes[j];
                if (hb.min_x < ob.min_x || hb.min_y < ob.min_y || hb.max_x > ob.max_x || hb.max_y > ob.max_y)
                    continue;
                const double area = outers[j]->signed_area();
                if (owner >= 0 && area >= owner_area) continue;
                if (!geo::pip::point_in_polygon(h->vertices().front(), outers[j]->vertices())) continue;
                owner = j;
                owner_area = area;
            }
            if (owner >= 0) owned[size_t(owner)].push_back(h);
        }
    }
    OutlineSet out;
    for (size_t k = 0; k < outers.size(); ++k) {
        out.start_shape();
        out.add_ring(*outers[k]);
        for (const PolygonF64* h : owned[k]) out.add_ring(*h);
    }
    return out;
}

// The polygons of a layer number as shapes: a path's pieces or a bow-tie's lobes together.
OutlineSet shape_outlines(shared::LayerSelection& sel, uint16_t number) {
    const std::vector<PolygonF64>& polys = sel.polygon_f64s(number);
    const std::vector<uint32_t>& owner = sel.polygon_f64_shapes(number);
    OutlineSet out;
    for (size_t k = 0; k < polys.size(); ++k) {
        if (k == 0 || owner[k] != owner[k - 1]) out.start_shape();
        out.add_ring(polys[k]);
    }
    return out;
}

}  // namespace

Violation gap_violation(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                        const shared::DRCRule& rule, uint32_t required, std::string_view kind, PolygonF64 piece) {
    std::string msg = std::string(kind) + " narrower than " + std::to_string(required) + " DBU on layer " +
                      tech.layer_label(layer);
    return shared::make_violation(cell, layer, std::nullopt, rule, 0.0, double(required),
                                  shared::ViolationGeometry::area(std::move(piece)), required, std::move(msg));
}

std::vector<Violation> check_min_spacing(shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer,
                                         const shared::DRCRule& rule, uint32_t threshold) {
    return *check_min_spacing_bounded(sel, tech, layer, rule, threshold, UINT64_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_spacing_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, uint64_t most_steps) {
    std::vector<Violation> out;
    const auto& polys = sel.polygon_f64s(layer.layer);
    if (polys.size() < 2) return out;
    const auto merged = errors::or_panic(geo::boolean_f64::union_f64(polys));
    const OutlineSet regions = regions_of(merged.polygons);
    const double minimum = double(threshold);
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) boxes.push_back(regions.box(i));
    const BoxIndex index(boxes, minimum);
    std::vector<uint32_t> cands;
    ProximityScratch scratch;
    scratch.most = allowed_steps(most_steps, regions, nullptr);
    for (size_t i = 0; i < regions.size(); ++i) {
        index.query(geo::grown(boxes[i], minimum), cands, int64_t(i));
        scratch.steps += cands.size();
        // Regions of one union share no interior: only their outlines can meet.
        for (uint32_t j : cands) {
            auto v = outline_violation(sel.cell(), tech, layer, std::nullopt, minimum, rule, regions, i, regions, j,
                                       threshold, false, scratch);
            if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
            if (v) {
                out.push_back(std::move(*v));
                scratch.steps += kStepsPerFinding;
            }
        }
        if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
    }
    return out;
}

std::vector<Violation> check_min_spacing_cross(shared::LayerSelection& sel, const Technology& tech,
                                               shared::LayerId layer, shared::LayerId other,
                                               const shared::DRCRule& rule, uint32_t threshold) {
    return *check_min_spacing_cross_bounded(sel, tech, layer, other, rule, threshold, UINT64_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_min_spacing_cross_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, shared::LayerId other,
    const shared::DRCRule& rule, uint32_t threshold, uint64_t most_steps) {
    std::vector<Violation> out;
    const OutlineSet first = shape_outlines(sel, layer.layer);
    const OutlineSet second = shape_outlines(sel, other.layer);
    if (first.size() == 0 || second.size() == 0) return out;
    const double minimum = double(threshold);
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(second.size());
    for (size_t j = 0; j < second.size(); ++j) boxes.push_back(second.box(j));
    const BoxIndex index(boxes, minimum);
    std::vector<uint32_t> cands;
    ProximityScratch scratch;
    scratch.most = allowed_steps(most_steps, first, &second);
    for (size_t i = 0; i < first.size(); ++i) {
        index.query(geo::grown(first.box(i), minimum), cands);
        scratch.steps += cands.size();
        for (uint32_t j : cands) {
            auto v = outline_violation(sel.cell(), tech, layer, other, minimum, rule, first, i, second, j, threshold,
                                       true, scratch);
            if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
            if (v) {
                out.push_back(std::move(*v));
                scratch.steps += kStepsPerFinding;
            }
        }
        if (scratch.exhausted()) return unexpected(too_many_distances(sel, layer, rule, threshold, scratch.most));
    }
    return out;
}

std::vector<PolygonF64> notch_violations_poly(const geo::Polygon& region, uint32_t threshold) {
    std::vector<PolygonF64> out;
    const PolygonF64 f = PolygonF64::from_vertex_list(region.vertices());
    // Only a gap strictly narrower than the threshold is a notch. Grown by half the threshold, the
    // walls of a slot exactly that wide would meet; a few cells of the outline grid less keeps
    // them apart however the grid rounds them, while a slot a unit narrower still closes.
    const double half = double(threshold) * 0.5;
    const geo::AABB& box = region.aabb();
    const double cell = geo::offset::outline_cell(double(box.min.x), double(box.min.y), double(box.max.x),
                                                  double(box.max.y), geo::offset::OutlineJoin::miter(), half);
    const std::vector<PolygonF64> closing = geo::offset::close_f64(f, half - std::min(4.0 * cell, 0.25));
    if (closing.empty()) return out;
    const auto diff = errors::or_panic(geo::boolean_f64::difference_f64(closing, {f}));
    for (const PolygonF64& r : diff.polygons)
        if (std::fabs(r.signed_area()) >= 1.0) out.push_back(r);
    return out;
}

std::vector<Violation> check_notch(shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer,
                                   const shared::DRCRule& rule, uint32_t threshold) {
    std::vector<Violation> out;
    for (const geo::Polygon& region : sel.regions(layer.layer))
        for (PolygonF64& piece : notch_violations_poly(region, threshold))
            out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "notch", std::move(piece)));
    return out;
}

std::vector<Violation> check_notch_edge_pair(shared::LayerSelection& sel, const Technology& tech,
                                             shared::LayerId layer, const shared::DRCRule& rule,
                                             uint32_t threshold) {
    return *check_notch_edge_pair_bounded(sel, tech, layer, rule, threshold, SIZE_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_notch_edge_pair_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, size_t most) {
    auto found = edge_pair::check_external_spacing_bounded(sel.regions(layer.layer),
                                                           EdgePairOptions::for_threshold(threshold), most);
    if (!found) return unexpected(too_many(sel, layer, rule, threshold, found.error()));
    std::vector<Violation> out;
    for (PolygonF64& piece : *found)
        out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "notch", std::move(piece)));
    return out;
}

std::vector<Violation> check_spacing_edge_pair(shared::LayerSelection& sel, const Technology& tech,
                                               shared::LayerId layer, const shared::DRCRule& rule,
                                               uint32_t threshold, bool include_notches) {
    return *check_spacing_edge_pair_bounded(sel, tech, layer, rule, threshold, include_notches, SIZE_MAX);
}

expected<std::vector<Violation>, drc::error::DrcError> check_spacing_edge_pair_bounded(
    shared::LayerSelection& sel, const Technology& tech, shared::LayerId layer, const shared::DRCRule& rule,
    uint32_t threshold, bool include_notches, size_t most) {
    auto found = edge_pair::check_external_spacing_multi_bounded(sel.regions(layer.layer),
                                                                 EdgePairOptions::for_threshold(threshold), most);
    if (!found) return unexpected(too_many(sel, layer, rule, threshold, found.error()));
    auto& [notches, gaps] = *found;
    std::vector<Violation> out;
    for (PolygonF64& piece : gaps)
        out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "spacing", std::move(piece)));
    if (include_notches)
        for (PolygonF64& piece : notches)
            out.push_back(gap_violation(sel.cell(), tech, layer, rule, threshold, "notch", std::move(piece)));
    return out;
}

// ---- forms over a cell alone -----------------------------------------------------------------

std::vector<Violation> check_min_spacing(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                         const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_spacing(sel, tech, layer, rule, threshold);
}

std::vector<Violation> check_min_spacing_cross(const shared::Cell& cell, const Technology& tech,
                                               shared::LayerId layer, shared::LayerId other,
                                               const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_min_spacing_cross(sel, tech, layer, other, rule, threshold);
}

std::vector<Violation> check_notch(const shared::Cell& cell, const Technology& tech, shared::LayerId layer,
                                   const shared::DRCRule& rule, uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_notch(sel, tech, layer, rule, threshold);
}

std::vector<Violation> check_notch_edge_pair(const shared::Cell& cell, const Technology& tech,
                                             shared::LayerId layer, const shared::DRCRule& rule,
                                             uint32_t threshold) {
    shared::LayerSelection sel(cell);
    return check_notch_edge_pair(sel, tech, layer, rule, threshold);
}

std::vector<Violation> check_spacing_edge_pair(const shared::Cell& cell, const Technology& tech,
                                               shared::LayerId layer, const shared::DRCRule& rule,
                                               uint32_t threshold, bool include_notches) {
    shared::LayerSelection sel(cell);
    return check_spacing_edge_pair(sel, tech, layer, rule, threshold, include_notches);
}

}  // namespace zor_core::drc::checks::spacing
