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

// ---- the grid ---------------------------------------------------------------------------------

constexpr int64_t kMaxSpan = 16;

int64_t grid_of(int32_t v, int64_t cell) {
    const int64_t x = v;
    return x >= 0 ? x / cell : -((-x + cell - 1) / cell);
}

uint64_t grid_key(int64_t cx, int64_t cy) {
    return (uint64_t(uint32_t(int32_t(cx))) << 32) | uint64_t(uint32_t(int32_t(cy)));
}

struct CellRange {
    int64_t x0, y0, x1, y1;
    bool too_wide() const { return x1 - x0 >= kMaxSpan || y1 - y0 >= kMaxSpan; }
};

CellRange range_of(const AABB& b, int64_t cell) {
    return {grid_of(b.min.x, cell), grid_of(b.min.y, cell), grid_of(b.max.x, cell),
            grid_of(b.max.y, cell)};
}

void index_insert(ShapeIndex& ix, const AABB& b, uint32_t id) {
    const CellRange r = range_of(b, ix.cell);
    if (r.too_wide()) {
        ix.big.push_back(id);
        return;
    }
    for (int64_t cx = r.x0; cx <= r.x1; ++cx)
        for (int64_t cy = r.y0; cy <= r.y1; ++cy) ix.cells[grid_key(cx, cy)].push_back(id);
}

void erase_id(std::vector<uint32_t>& v, uint32_t id) {
    auto it = std::find(v.begin(), v.end(), id);
    if (it == v.end()) return;
    *it = v.back();
    v.pop_back();
}

void index_erase(ShapeIndex& ix, const AABB& b, uint32_t id) {
    const CellRange r = range_of(b, ix.cell);
    if (r.too_wide()) {
        erase_id(ix.big, id);
        return;
    }
    for (int64_t cx = r.x0; cx <= r.x1; ++cx)
        for (int64_t cy = r.y0; cy <= r.y1; ++cy) {
            auto it = ix.cells.find(grid_key(cx, cy));
            if (it == ix.cells.end()) continue;
            erase_id(it->second, id);
            if (it->second.empty()) ix.cells.erase(it);
        }
}

void sync(const Boundary& b, ShapeIndex& ix) {
    if (ix.cell != 0 && ix.built_for == b.shapes.size() && ix.built_box == b.bbox) return;
    ix.clear();
    // Cells about twice the typical shape, so that most shapes sit in one to four cells.
    double sum = 0.0;
    for (const Shape& s : b.shapes) {
        const AABB& a = s.aabb();
        sum += double(std::max(int64_t(a.max.x) - a.min.x, int64_t(a.max.y) - a.min.y));
    }
    const double mean = b.shapes.empty() ? 512.0 : sum / double(b.shapes.size());
    ix.cell = std::clamp<int64_t>(int64_t(2.0 * mean), 16, int64_t(1) << 30);
    for (size_t i = 0; i < b.shapes.size(); ++i) index_insert(ix, b.shapes[i].aabb(), uint32_t(i));
    ix.built_for = b.shapes.size();
    ix.built_box = b.bbox;
}

void index_settled(const Boundary& b, ShapeIndex& ix) {
    ix.built_for = b.shapes.size();
    ix.built_box = b.bbox;
}

bool clusterable(const Shape& s) {
    if (s.is_path()) return false;
    if (const Polygon* p = s.as_polygon()) return p->size() >= 3;
    return true;
}

// Removes shape `id` by moving the last one into its place, keeping the grid in step.
void swap_remove(Boundary& b, ShapeIndex& ix, uint32_t id) {
    const uint32_t last = uint32_t(b.shapes.size() - 1);
    index_erase(ix, b.shapes[id].aabb(), id);
    if (id != last) {
        index_erase(ix, b.shapes[last].aabb(), last);
        b.shapes[id] = std::move(b.shapes[last]);
        index_insert(ix, b.shapes[id].aabb(), id);
    }
    b.shapes.pop_back();
}

void append(Boundary& b, ShapeIndex& ix, Shape s) {
    const AABB box = s.aabb();
    b.bbox = b.shapes.empty() ? box : b.bbox.union_with(box);
    b.shapes.push_back(std::move(s));
    index_insert(ix, box, uint32_t(b.shapes.size() - 1));
}

// Whether an enabled spacing rule ties the two layers: its region shares the entry with the
// enclosure complement, which the fold would then cut as well.
bool pair_has_spacing(const project::technology::Technology& tech, LayerId a, LayerId b) {
    for (const auto& entry : tech.rules()) {
        if (!entry.enabled || entry.rule.kind.tag != RuleKind::Tag::MinSpacing) continue;
        const auto& sc = entry.rule.scope;
        if (sc.is_inter() && ((sc.layer == a && sc.other == b) || (sc.layer == b && sc.other == a)))
            return true;
    }
    return false;
}

// Adds a region to an entry. Into an empty entry it goes as it is, so that the tiles of an
// enclosure complement stay apart; otherwise the entry is merged and compacted.
void merge_apart(Boundary& into, Boundary region) {
    if (into.shapes.empty())
        into = std::move(region);
    else
        into.merge(region);
}

// A ring of a shrink keeps its orientation: a clockwise one is a hole of the union, grown by the
// shrink, and must stay a hole when the material is subtracted.
void append_shrunk(std::vector<Polygon>& out, const Shape& s) {
    if (s.is_path()) return;
    Polygon p = s.to_polygon();
    if (p.size() >= 3 && p.signed_area() != 0.0) out.push_back(std::move(p));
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

// Appends the ids, ascending, of the first `count` shapes whose boxes (`box_of(id)`) touch `box`. A
// window over more grid cells than the index holds scans the shapes instead of the cells.
template <class BoxOf>
void query_index(const ShapeIndex& ix, const AABB& box, size_t count, const BoxOf& box_of,
                 std::vector<uint32_t>& out) {
    const CellRange r = range_of(box, ix.cell);
    const uint64_t span = uint64_t(r.x1 - r.x0 + 1) * uint64_t(r.y1 - r.y0 + 1);
    if (span > uint64_t(ix.cells.size()) + 16) {
        for (uint32_t i = 0; i < count; ++i)
            if (box_of(i).overlaps(box)) out.push_back(i);
        return;
    }
    for (int64_t cx = r.x0; cx <= r.x1; ++cx)
        for (int64_t cy = r.y0; cy <= r.y1; ++cy) {
            auto it = ix.cells.find(grid_key(cx, cy));
            if (it == ix.cells.end()) continue;
            for (uint32_t id : it->second)
                if (id < count && box_of(id).overlaps(box)) out.push_back(id);
        }
    for (uint32_t id : ix.big)
        if (id < count && box_of(id).overlaps(box)) out.push_back(id);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The shapes of an append-only list whose boxes touch `box`, through an index that takes in the
// shapes appended since its last use.
void near_in_list(const library::ShapeStore& shapes, ShapeIndex& ix, const AABB& box,
                  std::vector<uint32_t>& out) {
    out.clear();
    if (ix.cell == 0 || ix.built_for > shapes.size()) {
        ix.clear();
        ix.cell = 512;
        if (!shapes.empty()) {
            const AABB a = shapes.box(0);
            ix.cell = std::clamp<int64_t>(
                2 * std::max(int64_t(a.max.x) - a.min.x, int64_t(a.max.y) - a.min.y), 16,
                int64_t(1) << 30);
        }
    }
    for (size_t i = ix.built_for; i < shapes.size(); ++i) index_insert(ix, shapes.box(i), uint32_t(i));
    ix.built_for = shapes.size();
    query_index(ix, box, shapes.size(), [&](uint32_t i) { return shapes.box(i); }, out);
}

AABB grow_box(const AABB& b, int64_t d) {
    return AABB::of({sat_add(b.min.x, -d), sat_add(b.min.y, -d)}, {sat_add(b.max.x, d), sat_add(b.max.y, d)});
}

// Appends the rectangle cut into squares of at most `tile` on a side, so that no piece spans
// enough grid cells to fall into the list every look-up visits.
void push_rect(std::vector<Shape>& out, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               int64_t tile = int64_t(1) << 32) {
    if (x1 <= x0 || y1 <= y0) return;
    for (int64_t x = x0; x < x1; x += tile)
        for (int64_t y = y0; y < y1; y += tile)
            out.emplace_back(geo::Rectangle({int32_t(x), int32_t(y)},
                                            {int32_t(std::min<int64_t>(x + tile, x1)),
                                             int32_t(std::min<int64_t>(y + tile, y1))}));
}

// Brings an enclosure complement held by `e` (built from the outer layer before its last shape
// `added`) forward to the outer layer with that shape: the band the grown box gained joins, and
// the new enclosing material — the union of the new shape and the outer shapes within 2d of it,
// shrunk by d — is cut out of the pieces it reaches. Any point that the new shape brings into the
// shrunk outer material has its d-neighbourhood inside that local union, so nothing else
// changes. Returns false, changing nothing, when the entry cannot be folded.
bool fold_complement(InteractionBoundary& e, const Layer& outer, const Shape& added, int32_t d) {
    Boundary& f = e.forbidden;
    if (d <= 0 || f.shapes.empty() || outer.shapes.size() < 2) return false;
    const AABB old_clip = f.bbox;
    const AABB new_clip = grow_box(outer.bbox, d);
    if (new_clip.min.x > old_clip.min.x || new_clip.min.y > old_clip.min.y ||
        new_clip.max.x < old_clip.max.x || new_clip.max.y < old_clip.max.y)
        return false;
    ShapeIndex& ix = e.forbidden_index;
    sync(f, ix);
    const int64_t tile = (kMaxSpan / 2) * ix.cell;

    // The band the grown box gained goes in first, so that the cut below reaches it too.
    std::vector<Shape> fresh;
    push_rect(fresh, new_clip.min.x, new_clip.min.y, old_clip.min.x, new_clip.max.y, tile);
    push_rect(fresh, old_clip.max.x, new_clip.min.y, new_clip.max.x, new_clip.max.y, tile);
    push_rect(fresh, old_clip.min.x, new_clip.min.y, old_clip.max.x, old_clip.min.y, tile);
    push_rect(fresh, old_clip.min.x, old_clip.max.y, old_clip.max.x, new_clip.max.y, tile);
    for (Shape& s : fresh) append(f, ix, std::move(s));
    fresh.clear();

    std::vector<uint32_t> near;
    near_in_list(outer.shapes, outer.incremental.shapes_index, grow_box(added.aabb(), 2 * int64_t(d)), near);
    std::vector<Polygon> material;
    for (uint32_t id : near) {
        const Shape& s = outer.shapes[id];
        if (s.is_path()) continue;
        if (auto ring = material_ring(s.to_polygon())) material.push_back(std::move(*ring));
    }
    std::vector<Polygon> cut;
    if (!material.empty()) {
        for (Polygon& p : errors::or_panic(geo::boolean::union_(material)).polygons)
            for (const Shape& s : geo::offset::offset_shape(Shape(std::move(p)), -d))
                append_shrunk(cut, s);
    }
    if (!cut.empty()) {
        AABB kb = cut.front().aabb();
        for (const Polygon& p : cut) kb = kb.union_with(p.aabb());
        const AABB w = grow_box(kb, d);
        std::vector<uint32_t> hits;
        visit_near(f, ix, kb, hits);
        for (uint32_t id : hits) {
            const Shape& piece = f.shapes[id];
            Polygon subject;
            if (piece.is_rectangle()) {
                // A large rectangle keeps its parts away from the cut as rectangles, so that no
                // piece collects a hole per outer shape.
                const AABB& pb = piece.aabb();
                const int32_t x0 = std::max(pb.min.x, w.min.x), x1 = std::min(pb.max.x, w.max.x);
                const int32_t y0 = std::max(pb.min.y, w.min.y), y1 = std::min(pb.max.y, w.max.y);
                push_rect(fresh, pb.min.x, pb.min.y, x0, pb.max.y, tile);
                push_rect(fresh, x1, pb.min.y, pb.max.x, pb.max.y, tile);
                push_rect(fresh, x0, pb.min.y, x1, y0, tile);
                push_rect(fresh, x0, y1, x1, pb.max.y, tile);
                if (x1 <= x0 || y1 <= y0) continue;
                subject = Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
            } else if (auto ring = material_ring(piece.to_polygon())) {
                subject = std::move(*ring);
            } else {
                continue;
            }
            for (Polygon& p : errors::or_panic(geo::boolean::difference({subject}, cut)).polygons)
                fresh.emplace_back(std::move(p));
        }
        std::sort(hits.begin(), hits.end(), std::greater<>());
        for (uint32_t id : hits) swap_remove(f, ix, id);
    }
    for (Shape& s : fresh) append(f, ix, std::move(s));
    f.bbox = f.bbox.union_with(new_clip);
    index_settled(f, ix);
    return true;
}

}  // namespace

void visit_near(const Boundary& b, ShapeIndex& ix, const AABB& box, std::vector<uint32_t>& out) {
    out.clear();
    if (b.shapes.empty() || !box.overlaps(b.bbox)) return;
    sync(b, ix);
    query_index(ix, box, b.shapes.size(), [&](uint32_t i) -> const AABB& { return b.shapes[i].aabb(); }, out);
}

void merge_local(Boundary& b, ShapeIndex& ix, const Boundary& piece) {
    sync(b, ix);
    std::vector<uint32_t> near;
    for (const Shape& s : piece.shapes) {
        if (!clusterable(s)) {
            append(b, ix, s);
            continue;
        }
        // The cluster the new shape joins: every shape whose box touches the growing cluster box.
        AABB group = s.aabb();
        std::vector<uint32_t> members;
        for (bool grew = true; grew;) {
            grew = false;
            visit_near(b, ix, group, near);
            for (uint32_t id : near) {
                if (!clusterable(b.shapes[id])) continue;
                if (std::find(members.begin(), members.end(), id) != members.end()) continue;
                members.push_back(id);
                group = group.union_with(b.shapes[id].aabb());
                grew = true;
            }
        }
        if (members.empty()) {
            append(b, ix, s);
            continue;
        }
        std::vector<Polygon> polys;
        for (uint32_t id : members)
            if (auto ring = material_ring(b.shapes[id].to_polygon())) polys.push_back(std::move(*ring));
        if (auto ring = material_ring(s.to_polygon())) polys.push_back(std::move(*ring));
        auto u = errors::or_panic(geo::boolean::union_(polys));
        std::sort(members.begin(), members.end(), std::greater<>());
        for (uint32_t id : members) swap_remove(b, ix, id);
        for (Polygon& p : u.polygons) append(b, ix, Shape(std::move(p)));
        b.bbox = b.bbox.union_with(group);
    }
    index_settled(b, ix);
}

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
        for (const Shape& s : geo::offset::offset_shape(Shape(p), -distance))
            append_shrunk(shrunk, s);
    }
    // The band is cut into tiles a few outer shapes wide: each piece stays small, so the
    // forbidden test of one shape meets a few small pieces instead of one ring with a hole per
    // outer shape. The pieces are left apart (compaction would join the tiles again).
    const AABB cb = clip->aabb();
    double extent = 0.0;
    for (const Polygon& p : shrunk)
        extent += double(std::max(int64_t(p.aabb().max.x) - p.aabb().min.x,
                                  int64_t(p.aabb().max.y) - p.aabb().min.y));
    extent = shrunk.empty() ? 0.0 : extent / double(shrunk.size());
    const int64_t width = int64_t(cb.max.x) - cb.min.x, height = int64_t(cb.max.y) - cb.min.y;
    int64_t tile = std::max<int64_t>(int64_t(8.0 * extent) + 4 * int64_t(distance), 256);
    // At most about 2^16 tiles.
    while ((width / tile + 1) * (height / tile + 1) > (int64_t(1) << 16)) tile *= 2;
    const int64_t nx = width / tile + 1, ny = height / tile + 1;
    std::vector<std::vector<uint32_t>> buckets(size_t(nx * ny));
    for (uint32_t i = 0; i < shrunk.size(); ++i) {
        const AABB& b = shrunk[i].aabb();
        const int64_t x0 = std::clamp<int64_t>((int64_t(b.min.x) - cb.min.x) / tile, 0, nx - 1);
        const int64_t x1 = std::clamp<int64_t>((int64_t(b.max.x) - cb.min.x) / tile, 0, nx - 1);
        const int64_t y0 = std::clamp<int64_t>((int64_t(b.min.y) - cb.min.y) / tile, 0, ny - 1);
        const int64_t y1 = std::clamp<int64_t>((int64_t(b.max.y) - cb.min.y) / tile, 0, ny - 1);
        for (int64_t tx = x0; tx <= x1; ++tx)
            for (int64_t ty = y0; ty <= y1; ++ty) buckets[size_t(tx * ny + ty)].push_back(i);
    }
    Boundary out;
    std::vector<Polygon> cut;
    for (int64_t tx = 0; tx < nx; ++tx)
        for (int64_t ty = 0; ty < ny; ++ty) {
            const int32_t x0 = int32_t(cb.min.x + tx * tile);
            const int32_t y0 = int32_t(cb.min.y + ty * tile);
            const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x0) + tile, cb.max.x));
            const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y0) + tile, cb.max.y));
            if (x1 <= x0 || y1 <= y0) continue;
            const auto& bucket = buckets[size_t(tx * ny + ty)];
            if (bucket.empty()) {
                out.push(Shape(geo::Rectangle({x0, y0}, {x1, y1})));
                continue;
            }
            cut.clear();
            for (uint32_t i : bucket) cut.push_back(shrunk[i]);
            const Polygon square({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
            for (Polygon& p : errors::or_panic(geo::boolean::difference({square}, cut)).polygons)
                out.push(Shape(std::move(p)));
        }
    if (out.shapes.empty()) return std::nullopt;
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

    for (const auto& entry : tech.rules()) {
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
                    merge_apart(it->second[outer].forbidden, std::move(*c));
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
        it->second.incremental.cell_version.reset();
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

    auto own_it = cell.layers.find(layer);
    if (own_it == cell.layers.end()) return;
    const uint64_t version = cell.version;
    const uint64_t rules_version = tech.rules_version();
    auto followed = [&](const Layer& x) {
        return x.incremental.cell_version && *x.incremental.cell_version + 1 == version &&
               x.incremental.rules_version == rules_version;
    };

    // The rules that involve the layer. Two enclosure rules on the same pair make the own
    // recomputation (all complements merged) differ from the neighbour path (the last one
    // replaces), so such a layer always takes the full recomputation.
    std::vector<const rules::DRCRule*> kept;
    bool repeated_enclosure = false;
    for (const auto& entry : tech.rules()) {
        if (!entry.enabled) continue;
        const auto& scope = entry.rule.scope;
        const bool involves = scope.is_inter() ? (scope.layer == layer || scope.other == layer)
                                               : scope.layer == layer;
        if (!involves) continue;
        if (entry.rule.kind.tag == RuleKind::Tag::MinEnclosure && scope.is_inter()) {
            for (const rules::DRCRule* r : kept)
                if (r->kind.tag == RuleKind::Tag::MinEnclosure && r->scope.layer == scope.layer &&
                    r->scope.other == scope.other)
                    repeated_enclosure = true;
        }
        kept.push_back(&entry.rule);
    }
    const bool fold_in = followed(own_it->second) && !repeated_enclosure;

    std::vector<std::pair<Layer*, bool>> marks;
    marks.reserve(cell.layers.size());
    for (auto& [id, l] : cell.layers) marks.emplace_back(&l, id != layer && followed(l));

    Boundary added;
    added.push(shape);
    std::vector<NeighborUpdate> neighbours;
    std::vector<TargetEntry> targets;

    for (const rules::DRCRule* rule : kept) {
        const auto& scope = rule->scope;
        const int32_t v = signed_distance(rule->kind.threshold());
        if (rule->kind.tag == RuleKind::Tag::MinSpacing) {
            if (scope.is_inter()) {
                const LayerId partner = scope.layer != layer ? scope.layer : scope.other;
                neighbours.push_back({Kind::MergeForbidden, partner, layer, added.expand(v)});
                if (!fold_in)
                    if (const Boundary* p = outline_of(cell, partner))
                        targets.push_back({p->expand(v), std::nullopt, partner});
            } else if (fold_in) {
                // The self entry grows by the new shape alone.
                neighbours.push_back({Kind::MergeForbidden, layer, layer, added.expand(v)});
            } else if (const Boundary* own = outline_of(cell, layer)) {
                targets.push_back({own->expand(v), std::nullopt, layer});
            }
        } else if (rule->kind.tag == RuleKind::Tag::MinEnclosure && scope.is_inter()) {
            const LayerId outer = scope.layer;
            const LayerId inner = scope.other;
            if (layer == inner) {
                neighbours.push_back({Kind::MergeRequired, outer, layer, added.expand(v)});
                if (!fold_in)
                    if (const Layer* o = find_layer(cell, outer))
                        if (auto c = enclosure_complement(o->boundary(), v, AABB::empty()))
                            targets.push_back({std::move(*c), std::nullopt, outer});
            } else if (layer == outer) {
                // The complement is wanted only by an inner layer that exists. When that layer has
                // followed every add and this rule alone ties the pair, its entry is the
                // complement of the outline before this shape and is brought forward in place.
                auto in_it = cell.layers.find(inner);
                bool folded = false;
                if (in_it != cell.layers.end() && followed(in_it->second) && !repeated_enclosure &&
                    !pair_has_spacing(tech, outer, inner)) {
                    auto e = in_it->second.interactions.find(layer);
                    if (e != in_it->second.interactions.end())
                        folded = fold_complement(e->second, own_it->second, shape, v);
                }
                if (in_it != cell.layers.end() && !folded)
                    if (auto c = enclosure_complement(own_it->second.boundary(), v, AABB::empty()))
                        neighbours.push_back({Kind::ReplaceForbidden, inner, layer, std::move(*c)});
                if (!fold_in)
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
            case Kind::MergeForbidden: merge_local(e.forbidden, e.forbidden_index, u.boundary); break;
            case Kind::MergeRequired: merge_local(e.required, e.required_index, u.boundary); break;
            case Kind::ReplaceForbidden:
                e.forbidden = std::move(u.boundary);
                e.forbidden_index.clear();
                break;
        }
    }

    Layer& own = own_it->second;
    own.rules_stamp.reset();
    own.cell_stamp.reset();
    if (!fold_in) {
        own.interactions.clear();
        for (auto& t : targets) {
            InteractionBoundary& e = own.interactions[t.source];
            if (t.forbidden) merge_apart(e.forbidden, std::move(*t.forbidden));
            if (t.required) e.required.merge(*t.required);
        }
    }
    for (auto& [l, fresh] : marks) {
        if (l == &own || fresh) {
            l->incremental.cell_version = version;
            l->incremental.rules_version = rules_version;
        } else {
            l->incremental.cell_version.reset();
        }
    }
}

}  // namespace zor_core::drc::interaction
