#include "zor_core/drc/interaction.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "geo/boolean_snap.hpp"
#include "remembered_shrink.hpp"
#include "zor_core/drc/checks/driver.hpp"
#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/geo/ring_split.hpp"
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

bool is_stale(const Layer& layer, uint64_t rules_version, uint64_t rules_identity, uint64_t cell_version) {
    return !layer.rules_stamp || !layer.cell_stamp || !layer.tech_stamp ||
           *layer.rules_stamp != rules_version || *layer.cell_stamp != cell_version ||
           *layer.tech_stamp != rules_identity;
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

// Pieces are cut until they hold at most this many vertices, so that a merge or a query near a
// piece reads a bounded amount of it however large the region it belongs to grows.
constexpr size_t kPieceVertices = 64;
// An enclosure band is cut finer, down to boxes holding about one outer shape: its pieces are the
// ones the placement queries measure against most, and a piece with few holes splits into few
// triangles.
constexpr size_t kLeafVertices = 64;
constexpr size_t kLeafPieceVertices = 4 * kPieceVertices;

int64_t grid_of(int64_t v, int64_t cell) { return v >= 0 ? v / cell : -((-v + cell - 1) / cell); }

uint64_t grid_key(int64_t cx, int64_t cy) {
    return (uint64_t(uint32_t(int32_t(cx))) << 32) | uint64_t(uint32_t(int32_t(cy)));
}

// The finest cell edge for shapes of this typical extent: a power of two, so that the cells of
// every level nest and a piece never straddles a coarser cell line it did not straddle before.
int64_t cell_for(double extent) {
    const int64_t want = std::clamp<int64_t>(int64_t(extent), 16, int64_t(1) << 30);
    return int64_t(std::bit_ceil(uint64_t(want)));
}

struct CellRange {
    int64_t x0, y0, x1, y1;
    uint64_t count() const { return uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1); }
};

CellRange range_of(const AABB& b, int64_t cell) {
    return {grid_of(b.min.x, cell), grid_of(b.min.y, cell), grid_of(b.max.x, cell), grid_of(b.max.y, cell)};
}

// The level a box is filed at: the finest where it meets at most kLevelCells cells. A long thin
// piece stays on a fine level, spread over a few cells, instead of crowding one coarse cell with
// its neighbours.
constexpr uint64_t kLevelCells = 16;

size_t level_of(const ShapeIndex& ix, const AABB& b) {
    size_t k = 0;
    while (range_of(b, ix.cell << k).count() > kLevelCells) ++k;
    return k;
}

void index_insert(ShapeIndex& ix, const AABB& b, uint32_t id) {
    const size_t k = level_of(ix, b);
    if (ix.levels.size() <= k) ix.levels.resize(k + 1);
    const CellRange r = range_of(b, ix.cell << k);
    for (int64_t cx = r.x0; cx <= r.x1; ++cx)
        for (int64_t cy = r.y0; cy <= r.y1; ++cy) ix.levels[k][grid_key(cx, cy)].push_back(id);
}

void erase_id(std::vector<uint32_t>& v, uint32_t id) {
    auto it = std::find(v.begin(), v.end(), id);
    if (it == v.end()) return;
    *it = v.back();
    v.pop_back();
}

void index_erase(ShapeIndex& ix, const AABB& b, uint32_t id) {
    const size_t k = level_of(ix, b);
    if (ix.levels.size() <= k) return;
    auto& level = ix.levels[k];
    const CellRange r = range_of(b, ix.cell << k);
    for (int64_t cx = r.x0; cx <= r.x1; ++cx)
        for (int64_t cy = r.y0; cy <= r.y1; ++cy) {
            auto it = level.find(grid_key(cx, cy));
            if (it == level.end()) continue;
            erase_id(it->second, id);
            if (it->second.empty()) level.erase(it);
        }
}

double mean_extent(const std::vector<Shape>& shapes) {
    if (shapes.empty()) return 512.0;
    double sum = 0.0;
    for (const Shape& s : shapes) {
        const AABB& a = s.aabb();
        sum += double(std::max(int64_t(a.max.x) - a.min.x, int64_t(a.max.y) - a.min.y));
    }
    return sum / double(shapes.size());
}

void sync(const Boundary& b, ShapeIndex& ix) {
    if (ix.cell != 0 && ix.built_for == b.shapes.size() && ix.built_box == b.bbox) return;
    const int64_t cell = ix.cell != 0 && b.shapes.empty() ? ix.cell : cell_for(mean_extent(b.shapes));
    ix.clear();
    ix.cell = cell;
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

size_t vertex_count(const Shape& s) {
    if (const Polygon* p = s.as_polygon()) return p->size();
    return 4;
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
    index_settled(b, ix);
}

void append(Boundary& b, ShapeIndex& ix, Shape s) {
    const AABB box = s.aabb();
    b.bbox = b.shapes.empty() ? box : b.bbox.union_with(box);
    b.shapes.push_back(std::move(s));
    index_insert(ix, box, uint32_t(b.shapes.size() - 1));
    index_settled(b, ix);
}

// A ring that is an axis-parallel rectangle goes back to being one, so that the queries settle it
// by integer comparisons.
Shape as_piece(Polygon p) {
    if (p.size() == 4) {
        const AABB b = p.aabb();
        bool corners = b.max.x > b.min.x && b.max.y > b.min.y;
        for (size_t i = 0; corners && i < 4; ++i) {
            const geo::Vertex& u = p.vertices()[i];
            const geo::Vertex& v = p.vertices()[(i + 1) % 4];
            corners = (u.x == b.min.x || u.x == b.max.x) && (u.y == b.min.y || u.y == b.max.y) &&
                      (u.x == v.x) != (u.y == v.y);
        }
        if (corners) return Shape(geo::Rectangle(b.min, b.max));
    }
    return Shape(std::move(p));
}

// The boxes of polygons that are all counter-clockwise axis-parallel rectangles; none otherwise.
std::optional<std::vector<AABB>> rectangles_of(const std::vector<Polygon>& ps) {
    std::vector<AABB> out;
    out.reserve(ps.size());
    for (const Polygon& p : ps) {
        if (p.size() != 4 || !(p.signed_area() > 0.0)) return std::nullopt;
        Shape s = as_piece(p);
        if (!s.is_rectangle()) return std::nullopt;
        out.push_back(s.aabb());
    }
    return out;
}

// `box` minus the rectangles `holes`, as rectangles: column by column between the distinct x
// coordinates, each gap a rectangle, a gap continuing the one of the column before extending it.
// A rectangle is convex, so the queries settle it with one test instead of one per triangle.
template <class Emit>
void box_minus_rectangles(const AABB& box, const std::vector<AABB>& holes, const Emit& emit) {
    std::vector<int32_t> xs{box.min.x, box.max.x};
    for (const AABB& h : holes)
        for (int32_t x : {h.min.x, h.max.x})
            if (x > box.min.x && x < box.max.x) xs.push_back(x);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    struct Open {
        int32_t x0, y0, y1;
    };
    std::vector<Open> open, next;
    std::vector<std::pair<int32_t, int32_t>> covered;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const int32_t x0 = xs[i], x1 = xs[i + 1];
        covered.clear();
        for (const AABB& h : holes)
            if (h.min.x <= x0 && h.max.x >= x1 && h.max.y > box.min.y && h.min.y < box.max.y)
                covered.emplace_back(std::max(h.min.y, box.min.y), std::min(h.max.y, box.max.y));
        std::sort(covered.begin(), covered.end());
        next.clear();
        auto gap = [&](int32_t y0, int32_t y1) {
            if (y1 <= y0) return;
            for (Open& o : open)
                if (o.y0 == y0 && o.y1 == y1) {
                    next.push_back(o);
                    o.y1 = o.y0;  // taken
                    return;
                }
            next.push_back({x0, y0, y1});
        };
        int32_t y = box.min.y;
        for (const auto& [lo, hi] : covered) {
            gap(y, lo);
            y = std::max(y, hi);
        }
        gap(y, box.max.y);
        for (const Open& o : open)
            if (o.y1 > o.y0) emit(Shape(geo::Rectangle({o.x0, o.y0}, {x0, o.y1})));
        std::swap(open, next);
    }
    for (const Open& o : open) emit(Shape(geo::Rectangle({o.x0, o.y0}, {box.max.x, o.y1})));
}

// The coordinate strictly between lo and hi that is a multiple of the largest power of two:
// pieces cut again after a merge meet the same lines as before, so no new vertices pile up.
std::optional<int64_t> cut_line(int64_t lo, int64_t hi) {
    if (hi - lo < 2) return std::nullopt;
    for (int k = 32; k >= 0; --k) {
        const int64_t m = int64_t(1) << k;
        const int64_t c = grid_of(hi - 1, m) * m;
        if (c > lo) return c;
    }
    return std::nullopt;
}

// Where a box is cut: across its longer side, on the line `cut_line` picks.
struct Cut {
    bool along_x;
    int32_t at;
};

std::optional<Cut> cut_of(const AABB& b) {
    const bool along_x = int64_t(b.max.x) - b.min.x >= int64_t(b.max.y) - b.min.y;
    const auto c = along_x ? cut_line(b.min.x, b.max.x) : cut_line(b.min.y, b.max.y);
    if (!c) return std::nullopt;
    return Cut{along_x, int32_t(*c)};
}

std::pair<AABB, AABB> sides_of(const AABB& b, const Cut& c) {
    if (c.along_x) return {AABB::of(b.min, {c.at, b.max.y}), AABB::of({c.at, b.min.y}, b.max)};
    return {AABB::of(b.min, {b.max.x, c.at}), AABB::of({b.min.x, c.at}, b.max)};
}

Polygon box_polygon(const AABB& b) {
    return Polygon({{b.min.x, b.min.y}, {b.max.x, b.min.y}, {b.max.x, b.max.y}, {b.min.x, b.max.y}});
}

// The part of a ring on one side of the cut line, in one pass: every run of the ring beyond the
// line is replaced by the stretch of the line between its two crossings. A closed loop made of
// such a run and that stretch lies beyond the line, so the winding number of every point on the
// kept side is unchanged: the result holds the same material there, holes included, whatever the
// orientation. Crossings of slanted edges are rounded to the nearest integer along the line, as
// the booleans round theirs. Runs joined along the line leave zero-width seams, which the
// boolean that finishes each piece removes.
std::vector<geo::Vertex> clip_side(const std::vector<geo::Vertex>& ring, const Cut& c, bool low) {
    auto along = [&](const geo::Vertex& v) -> int64_t { return c.along_x ? v.x : v.y; };
    auto across = [&](const geo::Vertex& v) -> int64_t { return c.along_x ? v.y : v.x; };
    auto kept = [&](const geo::Vertex& v) { return low ? along(v) <= c.at : along(v) >= c.at; };
    auto crossing = [&](const geo::Vertex& p, const geo::Vertex& q) {
        const __int128 num = __int128(int64_t(c.at) - along(p)) * (across(q) - across(p));
        const int64_t den = along(q) - along(p);  // never 0: p and q lie on opposite sides
        __int128 quot = num / den, rem = num % den;
        // Rounded to nearest, halves away from zero.
        if (2 * (rem < 0 ? -rem : rem) >= __int128(den < 0 ? -den : den)) quot += ((num < 0) != (den < 0)) ? -1 : 1;
        const int32_t t = int32_t(across(p) + int64_t(quot));
        return c.along_x ? geo::Vertex{c.at, t} : geo::Vertex{t, c.at};
    };
    std::vector<geo::Vertex> out;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const geo::Vertex& p = ring[i];
        const geo::Vertex& q = ring[(i + 1) % n];
        const bool pin = kept(p), qin = kept(q);
        if (pin != qin && along(p) != c.at && along(q) != c.at) out.push_back(crossing(p, q));
        if (qin) out.push_back(q);
    }
    std::vector<geo::Vertex> clean = geo::without_repeated_points(out);
    if (clean.size() < 3) clean.clear();
    return clean;
}

// The part of a ring inside a box, by the four side clips; empty when nothing is left.
std::vector<geo::Vertex> clip_to_box(std::vector<geo::Vertex> ring, const AABB& b) {
    for (const auto& [cut, low] : {std::pair{Cut{true, b.min.x}, false}, std::pair{Cut{true, b.max.x}, true},
                                   std::pair{Cut{false, b.min.y}, false}, std::pair{Cut{false, b.max.y}, true}}) {
        if (ring.empty()) break;
        ring = clip_side(ring, cut, low);
    }
    return ring;
}

bool inside(const AABB& a, const AABB& b) {
    return a.min.x >= b.min.x && a.max.x <= b.max.x && a.min.y >= b.min.y && a.max.y <= b.max.y;
}

// A piece as a shape: a rectangle when it is one but for points straight between its corners (a
// cut leaves such points where it meets an edge), so that the queries settle it by comparisons;
// otherwise the ring as cut, whose repeated points keep its slits whole.
Shape piece_of(std::vector<geo::Vertex> ring) {
    auto straight = [](const geo::Vertex& a, const geo::Vertex& b, const geo::Vertex& c) {
        const __int128 cr = __int128(int64_t(b.x) - a.x) * (int64_t(c.y) - b.y) -
                            __int128(int64_t(b.y) - a.y) * (int64_t(c.x) - b.x);
        const __int128 dt = __int128(int64_t(b.x) - a.x) * (int64_t(c.x) - b.x) +
                            __int128(int64_t(b.y) - a.y) * (int64_t(c.y) - b.y);
        return cr == 0 && dt > 0;
    };
    std::vector<geo::Vertex> corners;
    const size_t n = ring.size();
    for (size_t i = 0; i < n && corners.size() <= 4; ++i)
        if (!straight(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n])) corners.push_back(ring[i]);
    if (auto box = geo::rectangle_of_ring(corners)) return Shape(geo::Rectangle(box->min, box->max));
    return Shape(Polygon(std::move(ring)));
}

// From this many vertices on, a ring is cut along chords; below, the clips and the booleans of
// its few parts cost less than the check the chords need.
constexpr size_t kExactCutVertices = 4096;

// Cuts a ring of material into pieces of at most about `limit` vertices and hands each to `emit`.
// A large ring that crosses or overlaps itself nowhere but at keyhole slits is cut exactly along
// chords between its own points (geo/ring_split), with no boolean at all. A smaller one, or what
// that cut refuses or leaves whole, is halved across its box, each half clipped in one pass linear
// in the ring, and each final part put in the booleans' form once, which also parts the runs a
// clip left joined along the line.
template <class Emit>
void cut_to_pieces(Polygon p, const Emit& emit, size_t limit = kPieceVertices) {
    if (p.size() <= limit) {
        emit(as_piece(std::move(p)));
        return;
    }
    std::vector<std::vector<geo::Vertex>> todo;
    std::optional<geo::ring_split::Pieces> exact;
    if (p.size() >= kExactCutVertices) exact = geo::ring_split::split(p.vertices(), limit);
    if (exact) {
        for (auto& piece : exact->pieces) emit(piece_of(std::move(piece)));
        todo = std::move(exact->uncut);
    } else {
        todo.push_back(p.vertices());
    }
    while (!todo.empty()) {
        std::vector<geo::Vertex> ring = std::move(todo.back());
        todo.pop_back();
        std::optional<Cut> c;
        if (ring.size() > limit) c = cut_of(geo::AABB::from_vertices(ring));
        if (!c) {
            Polygon q(std::move(ring));
            if (q.signed_area() == 0.0) continue;
            for (Polygon& r : errors::or_panic(geo::boolean::union_({q})).polygons) emit(as_piece(std::move(r)));
            continue;
        }
        for (bool low : {true, false}) {
            std::vector<geo::Vertex> part = clip_side(ring, *c, low);
            if (!part.empty()) todo.push_back(std::move(part));
        }
    }
}

// Appends a shape, cut into bounded pieces when it is a large ring.
void append_piece(Boundary& b, ShapeIndex& ix, Shape s) {
    if (s.is_polygon() && vertex_count(s) > kPieceVertices) {
        cut_to_pieces(*s.as_polygon(), [&](Shape piece) { append(b, ix, std::move(piece)); });
        return;
    }
    append(b, ix, std::move(s));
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

// Adds a region to one side of an entry. An empty side takes the region's pieces as they are
// (a region never overlaps itself), cut where one is large; otherwise each piece is merged where it
// lands.
void add_region(Boundary& into, ShapeIndex& ix, const Boundary& region) {
    if (!into.shapes.empty()) {
        merge_local(into, ix, region);
        return;
    }
    into = Boundary{};
    ix.clear();
    ix.cell = cell_for(mean_extent(region.shapes));
    for (const Shape& s : region.shapes) append_piece(into, ix, s);
    into.bbox = into.bbox.union_with(region.bbox);
    index_settled(into, ix);
}

// A ring of a shrink as it comes: a hole of the union, grown by the shrink, comes spliced into
// its ring (offset_shape), so it stays a hole when the material is subtracted.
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
    InteractionBoundary& e = it->second[source];
    add_region(e.forbidden, e.forbidden_index, src->expand(signed_distance(threshold)));
}

// Appends the ids, ascending, of the first `count` shapes whose boxes (`box_of(id)`) touch `box`. On a
// level where the window covers more cells than the level holds, its cells are scanned instead.
template <class BoxOf>
void query_index(const ShapeIndex& ix, const AABB& box, size_t count, const BoxOf& box_of,
                 std::vector<uint32_t>& out) {
    auto take = [&](const std::vector<uint32_t>& ids) {
        for (uint32_t id : ids)
            if (id < count && box_of(id).overlaps(box)) out.push_back(id);
    };
    // A window wider than a level that holds a good share of the shapes: one pass over the
    // shapes in order is cheaper than the level's cells, and needs no sorting.
    for (size_t k = 0; k < ix.levels.size(); ++k) {
        const auto& level = ix.levels[k];
        if (level.size() * 8 >= count && range_of(box, ix.cell << k).count() > uint64_t(level.size()) + 16) {
            for (uint32_t i = 0; i < count; ++i)
                if (box_of(i).overlaps(box)) out.push_back(i);
            return;
        }
    }
    for (size_t k = 0; k < ix.levels.size(); ++k) {
        const auto& level = ix.levels[k];
        if (level.empty()) continue;
        const CellRange r = range_of(box, ix.cell << k);
        if (r.count() > uint64_t(level.size()) + 16) {
            for (const auto& [key, ids] : level) take(ids);
            continue;
        }
        for (int64_t cx = r.x0; cx <= r.x1; ++cx)
            for (int64_t cy = r.y0; cy <= r.y1; ++cy) {
                auto it = level.find(grid_key(cx, cy));
                if (it != level.end()) take(it->second);
            }
    }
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
        ix.cell = cell_for(512.0);
        if (!shapes.empty()) {
            const AABB a = shapes.box(0);
            ix.cell = cell_for(double(std::max(int64_t(a.max.x) - a.min.x, int64_t(a.max.y) - a.min.y)));
        }
    }
    for (size_t i = ix.built_for; i < shapes.size(); ++i) index_insert(ix, shapes.box(i), uint32_t(i));
    ix.built_for = shapes.size();
    query_index(ix, box, shapes.size(), [&](uint32_t i) { return shapes.box(i); }, out);
}

AABB grow_box(const AABB& b, int64_t d) {
    return AABB::of({sat_add(b.min.x, -d), sat_add(b.min.y, -d)}, {sat_add(b.max.x, d), sat_add(b.max.y, d)});
}

// Appends the rectangle when it has area. Rectangles are never tiled: the index files a large one
// on a coarse level, so a band costs the same whatever its area.
void push_rect(std::vector<Shape>& out, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x1 <= x0 || y1 <= y0) return;
    out.emplace_back(geo::Rectangle({x0, y0}, {x1, y1}));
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

    // The band the grown box gained goes in first, so that the cut below reaches it too.
    std::vector<Shape> fresh;
    push_rect(fresh, new_clip.min.x, new_clip.min.y, old_clip.min.x, new_clip.max.y);
    push_rect(fresh, old_clip.max.x, new_clip.min.y, new_clip.max.x, new_clip.max.y);
    push_rect(fresh, old_clip.min.x, new_clip.min.y, old_clip.max.x, old_clip.min.y);
    push_rect(fresh, old_clip.min.x, old_clip.max.y, old_clip.max.x, new_clip.max.y);
    for (Shape& s : fresh) append(f, ix, std::move(s));
    fresh.clear();

    // The shrunk material can only gain points whose d-neighbourhood meets the new shape, all
    // within `window`; material farther out than `reach` cannot move the shrink inside it, so a
    // large outer ring is read only where it is near the new shape.
    const AABB window = grow_box(added.aabb(), 2 * int64_t(d));
    const AABB reach = grow_box(added.aabb(), 4 * int64_t(d));
    std::vector<uint32_t> near;
    near_in_list(outer.shapes, outer.incremental.shapes_index, window, near);
    std::vector<Polygon> material;
    for (uint32_t id : near) {
        const Shape& s = outer.shapes[id];
        if (s.is_path()) continue;
        auto ring = material_ring(s.to_polygon());
        if (!ring) continue;
        if (inside(ring->aabb(), reach)) {
            material.push_back(std::move(*ring));
        } else if (auto part = clip_to_box(ring->vertices(), reach); !part.empty()) {
            material.emplace_back(std::move(part));
        }
    }
    std::vector<Polygon> cut;
    if (!material.empty()) {
        for (Polygon& p : errors::or_panic(geo::boolean::union_(material)).polygons)
            for (const Shape& s : remembered_shrink(p, -d)) {
                std::vector<Polygon> shrunk;
                append_shrunk(shrunk, s);
                for (Polygon& q : shrunk) {
                    if (inside(q.aabb(), window)) {
                        cut.push_back(std::move(q));
                    } else if (auto part = clip_to_box(q.vertices(), window); !part.empty()) {
                        cut.emplace_back(std::move(part));
                    }
                }
            }
    }
    if (!cut.empty()) {
        AABB kb = cut.front().aabb();
        for (const Polygon& p : cut) kb = kb.union_with(p.aabb());
        const AABB w = grow_box(kb, d);
        const auto cut_boxes = rectangles_of(cut);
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
                push_rect(fresh, pb.min.x, pb.min.y, x0, pb.max.y);
                push_rect(fresh, x1, pb.min.y, pb.max.x, pb.max.y);
                push_rect(fresh, x0, pb.min.y, x1, y0);
                push_rect(fresh, x0, y1, x1, pb.max.y);
                if (x1 <= x0 || y1 <= y0) continue;
                if (cut_boxes) {
                    box_minus_rectangles(AABB::of({x0, y0}, {x1, y1}), *cut_boxes,
                                         [&](Shape r) { fresh.push_back(std::move(r)); });
                    continue;
                }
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
    for (Shape& s : fresh) append_piece(f, ix, std::move(s));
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
    // An empty side's grid is sized by what arrives, not by a default.
    if (b.shapes.empty() && !piece.shapes.empty()) {
        ix.clear();
        ix.cell = cell_for(mean_extent(piece.shapes));
    }
    sync(b, ix);
    std::vector<uint32_t> near;
    std::vector<uint32_t> members;
    std::vector<Polygon> polys;
    for (const Shape& s : piece.shapes) {
        // Paths and rings without area never join a union: they are kept as they come.
        std::optional<Polygon> ring;
        if (clusterable(s)) ring = material_ring(s.to_polygon());
        if (!ring) {
            append(b, ix, s);
            continue;
        }
        // Only the pieces whose boxes meet the new shape: pieces never overlap one another, so
        // one that misses the shape's box misses the union too, and every piece is small, so this
        // reads a bounded neighbourhood however large the merged region grows.
        visit_near(b, ix, s.aabb(), near);
        members.clear();
        polys.clear();
        for (uint32_t id : near) {
            if (!clusterable(b.shapes[id])) continue;
            if (auto m = material_ring(b.shapes[id].to_polygon())) {
                members.push_back(id);
                polys.push_back(std::move(*m));
            }
        }
        if (members.empty()) {
            append_piece(b, ix, s);
            continue;
        }
        polys.push_back(std::move(*ring));
        auto u = errors::or_panic(geo::boolean::union_(polys));
        std::sort(members.begin(), members.end(), std::greater<>());
        for (uint32_t id : members) swap_remove(b, ix, id);
        for (Polygon& p : u.polygons) append_piece(b, ix, Shape(std::move(p)));
        b.bbox = b.bbox.union_with(s.aabb());
        index_settled(b, ix);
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
    // The band is cut where the outer material is dense: a box holding few of its vertices is
    // shrunk and subtracted on its own, a box holding many is halved, the material clipped to
    // each half grown by twice the distance. A point of a box is d inside the material exactly
    // when it is d inside the material within that margin, so each box shrinks only its part, and
    // the work follows the vertices, not the area: neither a large ring nor a large plane is ever
    // shrunk or subtracted whole, and every piece comes out small.
    const int64_t margin = 2 * std::abs(int64_t(distance));
    auto shrink = [&](const std::vector<Polygon>& part) {
        // A ring of a shrink keeps its holes (see append_shrunk).
        std::vector<Polygon> out_rings;
        if (part.empty()) return out_rings;
        // Rectangles apart from one another shrink one by one, exactly; anything else is united
        // first, since shapes that abut or overlap enclose across their seam.
        std::vector<Polygon> whole;
        auto boxes = rectangles_of(part);
        if (boxes) {
            for (size_t i = 0; boxes && i < boxes->size(); ++i)
                for (size_t j = i + 1; j < boxes->size(); ++j)
                    if ((*boxes)[i].overlaps((*boxes)[j])) {
                        boxes.reset();
                        break;
                    }
        }
        if (boxes && distance > 0) {
            for (const AABB& b : *boxes) {
                const int64_t x0 = int64_t(b.min.x) + distance, x1 = int64_t(b.max.x) - distance;
                const int64_t y0 = int64_t(b.min.y) + distance, y1 = int64_t(b.max.y) - distance;
                if (x0 < x1 && y0 < y1)
                    out_rings.push_back(box_polygon(AABB::of({int32_t(x0), int32_t(y0)}, {int32_t(x1), int32_t(y1)})));
            }
            return out_rings;
        }
        if (!boxes) whole = errors::or_panic(geo::boolean::union_(part)).polygons;
        else whole = part;
        for (Polygon& p : whole) {
            if (distance == 0) {
                out_rings.push_back(std::move(p));
                continue;
            }
            for (const Shape& s : remembered_shrink(p, -distance))
                append_shrunk(out_rings, s);
        }
        return out_rings;
    };
    auto overlaps_inside = [](const AABB& pb, const AABB& b) {
        return pb.min.x < b.max.x && pb.max.x > b.min.x && pb.min.y < b.max.y && pb.max.y > b.min.y;
    };
    Boundary out;
    struct Node {
        AABB box;
        std::vector<Polygon> material;  // unshrunk, clipped to the box grown by the margin
    };
    std::vector<Node> todo;
    todo.push_back({clip->aabb(), std::move(merged)});
    while (!todo.empty()) {
        Node n = std::move(todo.back());
        todo.pop_back();
        size_t vertices = 0;
        for (const Polygon& p : n.material) vertices += p.size();
        std::optional<Cut> c;
        const int64_t side = std::max(int64_t(n.box.max.x) - n.box.min.x, int64_t(n.box.max.y) - n.box.min.y);
        // Boxes no larger than the margin gain nothing from halving: their material stays.
        if (vertices > kLeafVertices && side > 2 * margin) c = cut_of(n.box);
        if (!c) {
            std::vector<Polygon> shrunk;
            for (Polygon& q : shrink(n.material))
                if (overlaps_inside(q.aabb(), n.box)) shrunk.push_back(std::move(q));
            if (shrunk.empty()) {
                out.push(Shape(geo::Rectangle(n.box.min, n.box.max)));
                continue;
            }
            if (auto holes = rectangles_of(shrunk); holes && holes->size() <= 1) {
                box_minus_rectangles(n.box, *holes, [&](Shape piece) { out.push(std::move(piece)); });
                continue;
            }
            for (Polygon& p : errors::or_panic(geo::boolean::difference({box_polygon(n.box)}, shrunk)).polygons)
                cut_to_pieces(std::move(p), [&](Shape piece) { out.push(std::move(piece)); }, kLeafPieceVertices);
            continue;
        }
        const auto [low_box, high_box] = sides_of(n.box, *c);
        for (const AABB& half : {low_box, high_box}) {
            const AABB reach = grow_box(half, margin);
            Node child{half, {}};
            for (const Polygon& p : n.material) {
                const AABB& pb = p.aabb();
                if (!overlaps_inside(pb, reach)) continue;
                if (inside(pb, reach)) {
                    child.material.push_back(p);
                } else if (auto part = clip_to_box(p.vertices(), reach); !part.empty()) {
                    child.material.emplace_back(std::move(part));
                }
            }
            todo.push_back(std::move(child));
        }
    }
    if (out.shapes.empty()) return std::nullopt;
    return out;
}

namespace {

// The scan-line steps the outlines of one rebuild may take. Its regions serve every later query,
// and a fine disc shrunk past its centre inside wider material draws loops the union untangles in
// half a second, past the bound of one rule of a DRC run: the cache allows eight times as many,
// some seconds. A disc of 10^5 vertices grown or shrunk by its own radius takes far more.
constexpr uint64_t kMostCacheCrossings = checks::kMostCrossings << 3;

// The rebuild; with `bounded`, its outlines and unions run under bounds like those of a checked
// run, and the first rule whose regions pass one is refused with the cell left as it was.
std::optional<error::DrcError> rebuild(Cell& cell, const project::technology::Technology& tech, bool bounded) {
    std::optional<geo::offset::CrossingBound> crossings;
    if (bounded) crossings.emplace(kMostCacheCrossings);
    const uint64_t rules_version = tech.rules_version();
    const uint64_t rules_identity = tech.rules_identity();
    const uint64_t cell_version = cell.version;
    std::vector<LayerId> stale;
    for (const auto& [id, layer] : cell.layers)
        if (is_stale(layer, rules_version, rules_identity, cell_version)) stale.push_back(id);
    if (stale.empty()) return std::nullopt;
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
        // The unions of an ordinary layer's outlines grow with its edges, as a checked run's do.
        std::optional<geo::boolean_snap::WorkMeter> unions;
        std::optional<geo::boolean_snap::MeterScope> metered;
        uint64_t most_union_tests = 0;
        if (bounded) {
            uint64_t edges = 0;
            for (LayerId id : {rule.scope.layer, rule.scope.other})
                if (const Layer* l = find_layer(cell, id)) edges += checks::shared::drawn_edge_count(*l);
            most_union_tests = checks::union_test_bound(edges);
            unions.emplace(most_union_tests);
            metered.emplace(&*unions);
        }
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
                    InteractionBoundary& e = it->second[inner];
                    add_region(e.required, e.required_index, in->expand(signed_distance(v)));
                }
            }
            if (is_stale_id(inner) && find_layer(cell, outer)) {
                const Boundary& out_outline = find_layer(cell, outer)->boundary();
                if (auto c = enclosure_complement(out_outline, signed_distance(v), AABB::empty())) {
                    auto it = new_caches.find(inner);
                    if (it == new_caches.end())
                        missing_entry(
                            "stale inner missing from new_caches during interaction cache rebuild");
                    InteractionBoundary& e = it->second[outer];
                    add_region(e.forbidden, e.forbidden_index, *c);
                }
            }
        }
        if (crossings && crossings->exceeded())
            return error::TooLargeForCache{cell.name, rule.scope.layer, rule.name, v, kMostCacheCrossings};
        if (unions && unions->spent())
            return error::TooLargeForCache{cell.name, rule.scope.layer, rule.name, v, most_union_tests};
    }

    for (auto& [id, map] : new_caches) {
        auto it = cell.layers.find(id);
        if (it == cell.layers.end()) continue;
        it->second.interactions = std::move(map);
        it->second.rules_stamp = rules_version;
        it->second.cell_stamp = cell_version;
        it->second.tech_stamp = rules_identity;
        it->second.incremental.cell_version.reset();
    }
    return std::nullopt;
}

}  // namespace

void rebuild_interaction_cache(Cell& cell, const project::technology::Technology& tech) { rebuild(cell, tech, false); }

expected<void, error::DrcError> try_rebuild_interaction_cache(Cell& cell, const project::technology::Technology& tech) {
    if (auto refused = rebuild(cell, tech, true)) return unexpected(std::move(*refused));
    return {};
}

void update_cache_for_new_shape(Cell& cell, const project::technology::Technology& tech,
                                LayerId layer, const Shape& shape) {
    update_cache_for_new_shape(cell, tech, layer, shape, nullptr, 0);
}

void update_cache_for_new_shape(Cell& cell, const project::technology::Technology& tech,
                                LayerId layer, const Shape& shape, const Boundary* grown, int32_t grown_by) {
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
    const uint64_t rules_identity = tech.rules_identity();
    // Maps built under another technology are never folded into, whatever its rules version.
    auto followed = [&](const Layer& x) {
        return x.incremental.cell_version && *x.incremental.cell_version + 1 == version &&
               x.incremental.rules_version == rules_version &&
               x.incremental.rules_identity == rules_identity;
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
    // The shape grown by v: taken as given when the caller grew it by that distance already.
    auto added_grown = [&](int32_t v) { return grown && grown_by == v ? *grown : added.expand(v); };
    std::vector<NeighborUpdate> neighbours;
    std::vector<TargetEntry> targets;

    for (const rules::DRCRule* rule : kept) {
        const auto& scope = rule->scope;
        const int32_t v = signed_distance(rule->kind.threshold());
        if (rule->kind.tag == RuleKind::Tag::MinSpacing) {
            if (scope.is_inter()) {
                const LayerId partner = scope.layer != layer ? scope.layer : scope.other;
                neighbours.push_back({Kind::MergeForbidden, partner, layer, added_grown(v)});
                if (!fold_in)
                    if (const Boundary* p = outline_of(cell, partner))
                        targets.push_back({p->expand(v), std::nullopt, partner});
            } else if (fold_in) {
                // The self entry grows by the new shape alone.
                neighbours.push_back({Kind::MergeForbidden, layer, layer, added_grown(v)});
            } else if (const Boundary* own = outline_of(cell, layer)) {
                // A layer of this one shape has the shape for its outline.
                const bool only_this = own_it->second.shapes.size() == 1 && own->shapes.size() == 1;
                targets.push_back({only_this ? added_grown(v) : own->expand(v), std::nullopt, layer});
            }
        } else if (rule->kind.tag == RuleKind::Tag::MinEnclosure && scope.is_inter()) {
            const LayerId outer = scope.layer;
            const LayerId inner = scope.other;
            if (layer == inner) {
                neighbours.push_back({Kind::MergeRequired, outer, layer, added_grown(v)});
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
                if (in_it != cell.layers.end() && !folded) {
                    if (auto c = enclosure_complement(own_it->second.boundary(), v, AABB::empty()))
                        neighbours.push_back({Kind::ReplaceForbidden, inner, layer, std::move(*c)});
                    // The entry it replaces also held the spacing of every shape of this layer
                    // where a spacing rule ties the same pair; it goes back in whole.
                    for (const rules::DRCRule* r : kept)
                        if (r->kind.tag == RuleKind::Tag::MinSpacing && r->scope.is_inter() &&
                            (r->scope.layer == inner || r->scope.other == inner))
                            neighbours.push_back({Kind::MergeForbidden, inner, layer,
                                                  own_it->second.boundary().expand(signed_distance(r->kind.threshold()))});
                }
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
    own.tech_stamp.reset();
    if (!fold_in) {
        own.interactions.clear();
        for (auto& t : targets) {
            InteractionBoundary& e = own.interactions[t.source];
            if (t.forbidden) add_region(e.forbidden, e.forbidden_index, *t.forbidden);
            if (t.required) add_region(e.required, e.required_index, *t.required);
        }
    }
    for (auto& [l, fresh] : marks) {
        if (l == &own || fresh) {
            l->incremental.cell_version = version;
            l->incremental.rules_version = rules_version;
            l->incremental.rules_identity = rules_identity;
        } else {
            l->incremental.cell_version.reset();
        }
    }
}

}  // namespace zor_core::drc::interaction
