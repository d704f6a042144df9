#include "zor_core/drc/interaction.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "zor_core/drc/error.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::drc::interaction {
namespace {

using geo::AABB;
using geo::Polygon;
using geo::Shape;
using geo::boundary::Boundary;
using library::Cell;
using library::Layer;
using library::LayerId;
using rules::RuleKind;
using InteractionMap = std::unordered_map<LayerId, InteractionBoundary>;

int32_t signed_distance(uint32_t v) { return static_cast<int32_t>(v); }

int32_t sat_add(int32_t a, int64_t b) {
    const int64_t r = int64_t(a) + b;
    return int32_t(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

bool is_stale(const Layer& layer, uint64_t rules_version, uint64_t cell_version) {
    return !layer.rules_stamp || !layer.cell_stamp || *layer.rules_stamp != rules_version ||
           *layer.cell_stamp != cell_version;
}

const Layer* find_layer(const Cell& cell, LayerId id) { return cell.get_layer(id); }

// The outline of a layer the cell holds with at least one shape; null otherwise.
const Boundary* outline_of(const Cell& cell, LayerId id) {
    const Layer* l = find_layer(cell, id);
    if (!l) return nullptr;
    const Boundary& b = l->boundary();
    return b.shapes.empty() ? nullptr : &b;
}

// The ring as material: counter-clockwise, and none for a ring without area.
std::optional<Polygon> material_ring(const Polygon& p) {
    if (p.size() < 3) return std::nullopt;
    const double area = p.signed_area();
    if (area == 0.0) return std::nullopt;
    if (area > 0.0) return p;
    std::vector<geo::Vertex> vs(p.vertices().rbegin(), p.vertices().rend());
    return Polygon(std::move(vs));
}

[[noreturn]] void missing_entry(const char* context) {
    errors::panic_with(error::DrcError(error::InternalInvariant{context}));
}

void apply_spacing(const Cell& cell, std::unordered_map<LayerId, InteractionMap>& new_caches,
                   const std::vector<LayerId>& stale, LayerId target, LayerId source,
                   uint32_t threshold) {
    if (std::find(stale.begin(), stale.end(), target) == stale.end()) return;
    const Boundary* src = outline_of(cell, source);
    if (!src) return;
    auto it = new_caches.find(target);
    if (it == new_caches.end())
        missing_entry("stale target missing from new_caches during interaction cache rebuild");
    it->second[source].forbidden.merge(src->expand(signed_distance(threshold)));
}

}  // namespace

std::optional<Polygon> enclosure_clip_rect(const AABB& preferred, const AABB& fallback,
                                           int32_t distance) {
    const AABB* box = preferred.is_non_empty() ? &preferred
                      : fallback.is_non_empty() ? &fallback
                                                : nullptr;
    if (!box) return std::nullopt;
    const int32_t x0 = sat_add(box->min.x, -int64_t(distance));
    const int32_t y0 = sat_add(box->min.y, -int64_t(distance));
    const int32_t x1 = sat_add(box->max.x, distance);
    const int32_t y1 = sat_add(box->max.y, distance);
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

std::optional<Boundary> enclosure_complement(const Boundary& outer, int32_t distance,
                                             const AABB& preferred) {
    auto clip = enclosure_clip_rect(preferred, outer.bbox, distance);
    if (!clip) return std::nullopt;
    // Shrink the union, not each shape: shapes that abut or overlap enclose across their seam.
    // Paths carry no enclosing material; rings without area are dropped; clockwise rings count
    // as material like every other ring.
    std::vector<Polygon> material;
    material.reserve(outer.shapes.size());
    for (const Shape& s : outer.shapes) {
        if (s.is_path()) continue;
        if (auto ring = material_ring(s.to_polygon())) material.push_back(std::move(*ring));
    }
    std::vector<Polygon> merged;
    if (material.size() > 1) {
        auto u = geo::boolean::union_(material);
        merged = u ? std::move(u->polygons) : std::move(material);
    } else {
        merged = std::move(material);
    }
    std::vector<Polygon> shrunk;
    for (const Polygon& p : merged) {
        if (distance == 0) {
            shrunk.push_back(p);
            continue;
        }
        for (const Shape& s : geo::offset::offset_shape(Shape(p), -distance)) {
            if (s.is_path()) continue;
            if (auto ring = material_ring(s.to_polygon())) shrunk.push_back(std::move(*ring));
        }
    }
    std::vector<Polygon> pieces;
    if (shrunk.empty()) {
        pieces.push_back(std::move(*clip));
    } else {
        pieces = errors::or_panic(geo::boolean::difference({*clip}, shrunk)).polygons;
    }
    if (pieces.empty()) return std::nullopt;
    Boundary out;
    for (auto& p : pieces) out.push(Shape(std::move(p)));
    out.compact();
    return out;
}

void rebuild_interaction_cache(Cell& cell, const project::technology::Technology& tech) {
    const uint64_t rules_version = tech.rules_version();
    const uint64_t cell_version = cell.version;
    std::vector<LayerId> stale;
    for (const auto& [id, layer] : cell.layers)
        if (is_stale(layer, rules_version, cell_version)) stale.push_back(id);
    if (stale.empty()) return;
    auto is_stale_id = [&](LayerId id) {
        return std::find(stale.begin(), stale.end(), id) != stale.end();
    };
    std::unordered_map<LayerId, InteractionMap> new_caches;
    for (LayerId id : stale) new_caches.emplace(id, InteractionMap{});

    for (const auto& entry : tech.rules) {
        if (!entry.enabled) continue;
        const auto& rule = entry.rule;
        if (!rule.scope.is_inter()) continue;
        const uint32_t v = rule.kind.threshold();
        if (rule.kind.tag == RuleKind::Tag::MinSpacing) {
            apply_spacing(cell, new_caches, stale, rule.scope.layer, rule.scope.other, v);
            apply_spacing(cell, new_caches, stale, rule.scope.other, rule.scope.layer, v);
        } else if (rule.kind.tag == RuleKind::Tag::MinEnclosure) {
            const LayerId outer = rule.scope.layer;
            const LayerId inner = rule.scope.other;
            if (is_stale_id(outer)) {
                if (const Boundary* in = outline_of(cell, inner)) {
                    auto it = new_caches.find(outer);
                    if (it == new_caches.end())
                        missing_entry(
                            "stale outer missing from new_caches during interaction cache rebuild");
                    it->second[inner].required.merge(in->expand(signed_distance(v)));
                }
            }
            if (is_stale_id(inner) && find_layer(cell, outer)) {
                const Boundary& out_outline = find_layer(cell, outer)->boundary();
                if (auto c = enclosure_complement(out_outline, signed_distance(v), AABB::empty())) {
                    auto it = new_caches.find(inner);
                    if (it == new_caches.end())
                        missing_entry(
                            "stale inner missing from new_caches during interaction cache rebuild");
                    it->second[outer].forbidden.merge(*c);
                }
            }
        }
    }

    for (auto& [id, map] : new_caches) {
        auto it = cell.layers.find(id);
        if (it == cell.layers.end()) continue;
        it->second.interactions = std::move(map);
        it->second.rules_stamp = rules_version;
        it->second.cell_stamp = cell_version;
    }
}

void update_cache_for_new_shape(Cell& cell, const project::technology::Technology& tech,
                                LayerId layer, const Shape& shape) {
    enum class Kind { MergeForbidden, MergeRequired, ReplaceForbidden };
    struct NeighborUpdate {
        Kind kind;
        LayerId target;
        LayerId source;
        Boundary boundary;
    };
    struct TargetEntry {
        std::optional<Boundary> forbidden;
        std::optional<Boundary> required;
        LayerId source;
    };

    Boundary added;
    added.push(shape);
    std::vector<NeighborUpdate> neighbours;
    std::vector<TargetEntry> targets;

    for (const auto& entry : tech.rules) {
        if (!entry.enabled) continue;
        const auto& rule = entry.rule;
        const auto& scope = rule.scope;
        const bool involves = scope.is_inter() ? (scope.layer == layer || scope.other == layer)
                                               : scope.layer == layer;
        if (!involves) continue;
        const int32_t v = signed_distance(rule.kind.threshold());
        if (rule.kind.tag == RuleKind::Tag::MinSpacing) {
            if (scope.is_inter()) {
                const LayerId partner = scope.layer != layer ? scope.layer : scope.other;
                neighbours.push_back({Kind::MergeForbidden, partner, layer, added.expand(v)});
                if (const Boundary* p = outline_of(cell, partner))
                    targets.push_back({p->expand(v), std::nullopt, partner});
            } else if (const Boundary* own = outline_of(cell, layer)) {
                targets.push_back({own->expand(v), std::nullopt, layer});
            }
        } else if (rule.kind.tag == RuleKind::Tag::MinEnclosure && scope.is_inter()) {
            const LayerId outer = scope.layer;
            const LayerId inner = scope.other;
            if (layer == inner) {
                neighbours.push_back({Kind::MergeRequired, outer, layer, added.expand(v)});
                if (const Layer* o = find_layer(cell, outer)) {
                    if (auto c = enclosure_complement(o->boundary(), v, AABB::empty()))
                        targets.push_back({std::move(*c), std::nullopt, outer});
                }
            } else if (layer == outer) {
                if (const Layer* o = find_layer(cell, layer)) {
                    if (auto c = enclosure_complement(o->boundary(), v, AABB::empty()))
                        neighbours.push_back({Kind::ReplaceForbidden, inner, layer, std::move(*c)});
                }
                if (const Boundary* in = outline_of(cell, inner))
                    targets.push_back({std::nullopt, in->expand(v), inner});
            }
        }
    }

    for (auto& u : neighbours) {
        auto it = cell.layers.find(u.target);
        if (it == cell.layers.end()) continue;
        InteractionBoundary& e = it->second.interactions[u.source];
        switch (u.kind) {
            case Kind::MergeForbidden: e.forbidden.merge(u.boundary); break;
            case Kind::MergeRequired: e.required.merge(u.boundary); break;
            case Kind::ReplaceForbidden: e.forbidden = std::move(u.boundary); break;
        }
    }

    auto it = cell.layers.find(layer);
    if (it == cell.layers.end()) return;
    Layer& own = it->second;
    own.interactions.clear();
    own.rules_stamp.reset();
    own.cell_stamp.reset();
    for (auto& t : targets) {
        InteractionBoundary& e = own.interactions[t.source];
        if (t.forbidden) e.forbidden.merge(*t.forbidden);
        if (t.required) e.required.merge(*t.required);
    }
}

}  // namespace zor_core::drc::interaction
