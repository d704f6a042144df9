#include "zor_core/drc/relative.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "zor_core/drc/placement.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/library/library.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::drc::placement {
namespace {

using geo::AABB;
using geo::Shape;
using geo::Translate;
using geo::boundary::Boundary;
using geo::gjk::Proximity;

int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t sat(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

int32_t across(Align align, int32_t lo, int32_t hi, int32_t size) {
    switch (align) {
        case Align::Center: return wrap_add(lo, wrap_sub(hi, wrap_add(size, lo)) / 2);
        case Align::Start: return lo;
        case Align::End: return wrap_sub(hi, size);
    }
    return lo;
}

bool along_x(Side side) { return side == Side::Left || side == Side::Right; }

// The free travel towards the anchor: a shape placed on the right moves left, and so on.
double travel_towards_anchor(const Proximity& p, Side side) {
    switch (side) {
        case Side::Right: return p.reach(0, false);
        case Side::Left: return p.reach(0, true);
        case Side::Top: return p.reach(1, false);
        case Side::Bottom: return p.reach(1, true);
    }
    return std::numeric_limits<double>::infinity();
}

AABB geometry_box(const LayerGeometry& layers) {
    AABB box = AABB::empty();
    bool any = false;
    for (const auto& [id, b] : layers) {
        if (b.bbox.is_empty()) continue;
        box = any ? box.union_with(b.bbox) : b.bbox;
        any = true;
    }
    return box;
}

AABB keepout_box(const library::Cell& cell, const std::optional<Translate>& placement) {
    AABB box = AABB::empty();
    bool any = false;
    for (const Shape& s : cell.cell_boundary.shapes) {
        AABB b = placement ? s.transform(*placement).aabb() : s.aabb();
        box = any ? box.union_with(b) : b;
        any = true;
    }
    return box;
}

Translate moved_along(Translate t, Side side, int32_t delta) {
    if (along_x(side))
        t.offset.x = wrap_add(t.offset.x, delta);
    else
        t.offset.y = wrap_add(t.offset.y, delta);
    t.orientation = geo::Orientation::R0;
    return t;
}

}  // namespace

Anchor Anchor::from_shape_on_layer(const Shape& shape, library::LayerId layer) {
    Anchor a;
    Boundary b;
    b.push(shape);
    a.layers.emplace_back(layer, std::move(b));
    a.aabb = shape.aabb();
    return a;
}

Anchor Anchor::from_cell(const library::Cell& cell) {
    Anchor a;
    a.layers = collect_layer_geometry(cell, std::nullopt);
    a.aabb = keepout_box(cell, std::nullopt);
    if (a.aabb.is_empty()) a.aabb = geometry_box(a.layers);
    return a;
}

Anchor Anchor::from_instance(const library::Cell& master, const Translate& placement) {
    Anchor a;
    a.layers = collect_layer_geometry(master, placement);
    a.aabb = keepout_box(master, placement);
    if (a.aabb.is_empty()) a.aabb = geometry_box(a.layers);
    return a;
}

LayerGeometry collect_layer_geometry(const library::Cell& cell,
                                     const std::optional<Translate>& placement) {
    LayerGeometry out;
    for (const auto& [id, layer] : cell.layers) {
        const Boundary& outline = layer.boundary();
        if (outline.shapes.empty()) continue;
        if (!placement) {
            out.emplace_back(id, outline);
            continue;
        }
        Boundary moved;
        for (const Shape& s : outline.shapes) moved.push(s.transform(*placement));
        moved.recompute_bbox();
        out.emplace_back(id, std::move(moved));
    }
    return out;
}

Translate Placement::place_aabb(const AABB& box) const {
    const AABB& a = anchor.aabb;
    const int32_t g = gap.value;
    const int32_t w = wrap_sub(box.max.x, box.min.x);
    const int32_t h = wrap_sub(box.max.y, box.min.y);
    int32_t x = 0;
    int32_t y = 0;
    switch (side) {
        case Side::Left: x = sat(int64_t(sat(int64_t(a.min.x) - g)) - w); break;
        case Side::Right: x = sat(int64_t(a.max.x) + g); break;
        case Side::Top: y = sat(int64_t(a.max.y) + g); break;
        case Side::Bottom: y = sat(int64_t(sat(int64_t(a.min.y) - g)) - h); break;
    }
    if (along_x(side))
        y = across(align, a.min.y, a.max.y, h);
    else
        x = across(align, a.min.x, a.max.x, w);
    return Translate{{wrap_sub(x, box.min.x), wrap_sub(y, box.min.y)}, geo::Orientation::R0};
}

std::optional<int32_t> slide_delta(const Proximity& p, Side side, int32_t gap) {
    if (!p.is_separated()) return 0;
    const double m = std::fabs(travel_towards_anchor(p, side));
    if (!std::isfinite(m)) return std::nullopt;
    int32_t t = wrap_sub(numeric::floor_to_i32(m), gap);
    if (t <= 0) t = 0;
    return (side == Side::Right || side == Side::Top) ? -t : t;
}

std::optional<Shape> place_shape(library::Cell& cell, library::LayerId layer, Shape shape,
                                 const Placement& placement) {
    const Translate t0 = placement.place_aabb(shape.aabb());
    int32_t delta = 0;
    if (placement.gap.kind == Gap::Kind::FromDrc) {
        const Proximity p = max_legal_translation(shape, t0, cell, layer);
        if (p.is_separated())
            if (auto d = slide_delta(p, placement.side, placement.gap.value)) delta = *d;
    }
    const Translate t = moved_along(t0, placement.side, delta);
    if (!is_legal_placement(shape, t, cell, layer)) return std::nullopt;
    Shape placed = shape.transform(t);
    cell.add_shape_unchecked(layer, placed);
    return placed;
}

std::optional<library::Instance> place_instance(library::Cell& parent, const library::Library& lib,
                                                library::CellId child_id, std::string name,
                                                const Placement& placement) {
    const library::Cell* child = lib.get_cell(child_id);
    if (!child) return std::nullopt;
    const AABB k = keepout_box(*child, std::nullopt);
    if (k.is_empty() || placement.anchor.aabb.is_empty()) return std::nullopt;
    const Translate t0 = placement.place_aabb(k);
    int32_t delta = 0;
    if (placement.gap.kind == Gap::Kind::FromDrc) {
        std::optional<int32_t> kept;
        for (const auto& [cid, layer] : child->layers) {
            if (layer.shapes.empty()) continue;
            Boundary s;
            for (const Shape& sh : layer.shapes) s.push(sh.transform(t0));
            for (const auto& [aid, ab] : placement.anchor.layers) {
                uint32_t r = 0;
                if (lib.technology)
                    if (auto v = max_layer_spacing(*lib.technology, cid, aid)) r = *v;
                const Boundary e = ab.expand(int32_t(std::min<uint32_t>(r, INT32_MAX)));
                auto d = slide_delta(s.distance(e), placement.side, placement.gap.value);
                if (!d) continue;
                if (!kept || std::abs(int64_t(*d)) < std::abs(int64_t(*kept))) kept = d;
            }
        }
        if (kept) delta = *kept;
    }
    const Translate t = moved_along(t0, placement.side, delta);
    if (!is_legal_instance_placement(*child, t, parent)) return std::nullopt;
    library::Instance inst{std::move(name), child_id, t};
    parent.add_instance(inst, lib);
    return inst;
}

}  // namespace zor_core::drc::placement
