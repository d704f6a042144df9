#include "zor_core/drc/interaction.hpp"

#include <algorithm>
#include <functional>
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
#include "zor_core/geo/shape.hpp"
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

// A ring that holds its material as drawn (a piece of a region, a shrunk ring, a shape handed
// through for_each_material) as that material: counter-clockwise, and none for a ring without
// area. A ring that crosses itself would be misread here: lobes that cancel in the signed area
// would be dropped.
std::optional<Polygon> material_ring(const Polygon& p) {
    if (p.size() < 3) return std::nullopt;
    const double area = p.signed_area();
    if (area == 0.0) return std::nullopt;
    if (area > 0.0) return p;
    std::vector<geo::Vertex> vs(p.vertices().rbegin(), p.vertices().rend());
    return Polygon(std::move(vs));
}

// ---- pieces ----------------------------------------------------------------------------------


// Pieces are cut until they hold at most this many vertices, so that a merge or a query near a
// piece reads a bounded amount of it however large the region it belongs to grows.
constexpr size_t kPieceVertices = 64;
// An enclosure band is cut finer, down to boxes holding about one outer shape: its pieces are the
// ones the placement queries measure against most, and a piece with few holes splits into few
// triangles.
constexpr size_t kLeafVertices = 64;
// How many pieces may meet the box of a piece being merged before the merge unites them.
constexpr size_t kCrowd = 16;

int64_t grid_of(int64_t v, int64_t cell) { return v >= 0 ? v / cell : -((-v + cell - 1) / cell); }


size_t vertex_count(const Shape& s) {
    if (const Polygon* p = s.as_polygon()) return p->size();
    return 4;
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

// Hands `f` a shape's material as shapes that each hold their part of it as drawn: the shape
// itself, or the regions of a ring that does not (regions_if_tangled). A ring drawn by a caller
// passes here before it becomes a piece of a region or the outer material of a band: the cuts, the
// unions of crowded pieces and the queries all read a piece as drawn, and a ring whose lobes turn
// opposite ways would lose the lobes that cancel.
template <class F>
void for_each_material(const Shape& s, const F& f) {
    if (const Polygon* p = s.as_polygon())
        if (auto regions = regions_if_tangled(*p)) {
            for (Polygon& r : *regions) f(as_piece(std::move(r)));
            return;
        }
    f(s);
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

// Cuts a ring of material into pieces of at most about kPieceVertices vertices and hands each to
// `emit`.
// A large ring that crosses or overlaps itself nowhere but at keyhole slits is cut exactly along
// chords between its own points (geo/ring_split), with no boolean at all. A smaller one, or what
// that cut refuses or leaves whole, is halved across its box, each half clipped in one pass linear
// in the ring, and each final part put in the booleans' form once, which also parts the runs a
// clip left joined along the line.
template <class Emit>
void cut_to_pieces(Polygon p, const Emit& emit) {
    if (p.size() <= kPieceVertices) {
        emit(as_piece(std::move(p)));
        return;
    }
    std::vector<std::vector<geo::Vertex>> todo;
    std::optional<geo::ring_split::Pieces> exact;
    if (p.size() >= kExactCutVertices) exact = geo::ring_split::split(p.vertices(), kPieceVertices);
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
        if (ring.size() > kPieceVertices) c = cut_of(geo::AABB::from_vertices(ring));
        if (!c) {
            Polygon q(std::move(ring));
            // The ring holds its material as drawn, so a part of it winds once or not at all
            // everywhere: a part of signed area 0 holds nothing.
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

// Appends a shape, cut into bounded pieces when it is a large ring; a ring that is a rectangle
// goes in as one, which the region keeps as its box.
void append_piece(Region& r, Shape s) {
    if (s.is_polygon() && vertex_count(s) > kPieceVertices) {
        cut_to_pieces(*s.as_polygon(), [&](Shape piece) { r.push(std::move(piece)); });
        return;
    }
    if (s.is_polygon() && vertex_count(s) == 4) {
        r.push(as_piece(*s.as_polygon()));
        return;
    }
    r.push(std::move(s));
}

// Adds a region to one side of an entry. An empty side takes the region's pieces as they are,
// cut where one is large; otherwise they are merged (merge_local).
void add_region(Region& into, const Boundary& region) {
    if (!into.empty()) {
        merge_local(into, region);
        return;
    }
    for (const Shape& s : region.shapes) append_piece(into, s);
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
    add_region(it->second[source].forbidden, expand_pieces(*src, signed_distance(threshold)));
}

int64_t extent_of(const AABB& a) { return std::max(int64_t(a.max.x) - a.min.x, int64_t(a.max.y) - a.min.y); }

bool has_area(const AABB& b) { return b.max.x > b.min.x && b.max.y > b.min.y; }

// Whether a shape holds material: a ring with area, a rectangle with area; never a path.
bool has_material(const Shape& s) {
    if (const Polygon* p = s.as_polygon()) return p->size() >= 3 && p->signed_area() != 0.0;
    return !s.is_path() && has_area(s.aabb());
}

// The layer's material as pieces, brought up to its last shape (IncrementalMark::material).
const Region& layer_material(const Layer& layer) {
    const IncrementalMark& m = layer.incremental;
    const size_t n = layer.shapes.size();
    if (m.material_shapes > n) {
        m.material.clear();
        m.material_shapes = 0;
    }
    for (size_t i = m.material_shapes; i < n; ++i) {
        Boundary one;
        for_each_material(layer.shapes[i], [&](Shape piece) {
            if (has_material(piece)) one.push(std::move(piece));
        });
        if (!one.shapes.empty()) merge_local(m.material, one);
    }
    m.material_shapes = n;
    return m.material;
}

AABB grow_box(const AABB& b, int64_t d) {
    return AABB::of({sat_add(b.min.x, -d), sat_add(b.min.y, -d)}, {sat_add(b.max.x, d), sat_add(b.max.y, d)});
}

AABB intersection(const AABB& a, const AABB& b) {
    return AABB::of({std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)},
                    {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)});
}

bool overlaps_inside(const AABB& pb, const AABB& b) {
    return pb.min.x < b.max.x && pb.max.x > b.min.x && pb.min.y < b.max.y && pb.max.y > b.min.y;
}

// The material shrunk by `distance` (grown for a negative one): rectangles apart from one another
// one by one, exactly; anything else united first, since shapes that abut or overlap enclose
// across their seam. A ring of a shrink keeps its holes (see append_shrunk).
std::vector<Polygon> shrink_material(const std::vector<Polygon>& part, int32_t distance) {
    std::vector<Polygon> out_rings;
    if (part.empty()) return out_rings;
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
    std::vector<Polygon> whole = boxes ? part : errors::or_panic(geo::boolean::union_(part)).polygons;
    for (Polygon& p : whole) {
        if (distance == 0) {
            out_rings.push_back(std::move(p));
            continue;
        }
        for (const Shape& s : remembered_shrink(p, -distance)) append_shrunk(out_rings, s);
    }
    return out_rings;
}

// Walks the clip box of an enclosure, cut where the outer material is dense: a box holding few of
// its vertices is shrunk on its own, a box holding many is halved, the material clipped to each
// half grown by twice the distance. A point of a box is d inside the material exactly when it is
// d inside the material within that margin, so each box shrinks only its part, and the work
// follows the vertices, not the area: neither a large ring nor a large plane is ever shrunk whole.
// Hands each final box and the shrunk material reaching into it to `leaf(box, shrunk)`.
template <class Leaf>
void for_each_leaf(const AABB& clip, std::vector<Polygon> material, int32_t distance, const Leaf& leaf) {
    const int64_t margin = 2 * std::abs(int64_t(distance));
    // The polygons live in one pool; a box lists the ones reaching it, so that a polygon within a
    // half is handed down by its number, and only those crossing a cut line are clipped anew.
    std::vector<Polygon> pool = std::move(material);
    struct Node {
        AABB box;
        std::vector<uint32_t> ids;  // unshrunk, within the box grown by the margin
    };
    std::vector<Node> todo;
    {
        Node root{clip, {}};
        root.ids.resize(pool.size());
        for (size_t i = 0; i < pool.size(); ++i) root.ids[i] = uint32_t(i);
        todo.push_back(std::move(root));
    }
    std::vector<Polygon> part;
    while (!todo.empty()) {
        Node n = std::move(todo.back());
        todo.pop_back();
        size_t vertices = 0;
        for (uint32_t id : n.ids) vertices += pool[id].size();
        std::optional<Cut> c;
        const int64_t side = extent_of(n.box);
        // Boxes no larger than the margin gain nothing from halving: their material stays.
        if (vertices > kLeafVertices && side > 2 * margin) c = cut_of(n.box);
        if (!c) {
            part.clear();
            for (uint32_t id : n.ids) part.push_back(pool[id]);
            std::vector<Polygon> shrunk;
            for (Polygon& q : shrink_material(part, distance))
                if (overlaps_inside(q.aabb(), n.box)) shrunk.push_back(std::move(q));
            leaf(n.box, shrunk);
            continue;
        }
        const auto [low_box, high_box] = sides_of(n.box, *c);
        for (const AABB& half : {low_box, high_box}) {
            const AABB reach = grow_box(half, margin);
            Node child{half, {}};
            for (uint32_t id : n.ids) {
                const AABB pb = pool[id].aabb();
                if (!overlaps_inside(pb, reach)) continue;
                if (inside(pb, reach)) {
                    child.ids.push_back(id);
                } else if (auto clipped = clip_to_box(pool[id].vertices(), reach); !clipped.empty()) {
                    child.ids.push_back(uint32_t(pool.size()));
                    pool.emplace_back(std::move(clipped));
                }
            }
            todo.push_back(std::move(child));
        }
    }
}

// The outer material of an outline: its rings as material, a ring that crosses itself as its
// regions, paths and rings without area left out.
std::vector<Polygon> material_of(const Boundary& outer) {
    std::vector<Polygon> material;
    material.reserve(outer.shapes.size());
    for (const Shape& s : outer.shapes) {
        if (s.is_path()) continue;
        for_each_material(s, [&](const Shape& piece) {
            if (auto ring = material_ring(piece.to_polygon())) material.push_back(std::move(*ring));
        });
    }
    return material;
}

// Adds the part of a shrunk ring within `box` to the holes of a band.
void add_hole(Region& holes, const Polygon& q, const AABB& box) {
    if (auto r = rectangles_of({q}); r && r->size() == 1) {
        const AABB part = intersection(r->front(), box);
        if (has_area(part)) holes.push_rect(part);
        return;
    }
    if (inside(q.aabb(), box)) {
        append_piece(holes, Shape(q));
        return;
    }
    auto part = clip_to_box(q.vertices(), box);
    if (part.empty()) return;
    Shape piece = piece_of(std::move(part));
    if (piece.is_rectangle()) {
        if (has_area(piece.aabb())) holes.push_rect(piece.aabb());
        return;
    }
    append_piece(holes, std::move(piece));
}

// Marks a band as drawn from every shape `outer` now holds, under `tech`'s rules.
void stamp(Band& band, const Layer& outer, const project::technology::Technology& tech) {
    band.outer_shapes = outer.shapes.size();
    band.rules_version = tech.rules_version();
    band.rules_identity = tech.rules_identity();
}

// Brings a band, drawn from the outer layer before its last shape `added` under `tech`'s rules,
// forward to the outer layer with that shape: its box grows to the layer's box grown by d, and the
// new enclosing material — the union of the new shape and the outer shapes within 2d of it, shrunk
// by d, taken within 2d of the new shape — joins the holes. Any point that the new shape brings into the
// shrunk outer material has its d-neighbourhood inside that local union, so nothing else changes.
// Returns false, changing nothing, when the band cannot be folded.
bool fold_band(Band& band, const Layer& outer, const Shape& added, int32_t d,
               const project::technology::Technology& tech) {
    if (d <= 0 || outer.shapes.size() < 2) return false;
    if (band.outer_shapes + 1 != outer.shapes.size() || band.rules_version != tech.rules_version() ||
        band.rules_identity != tech.rules_identity())
        return false;
    const AABB new_clip = grow_box(outer.bbox, d);
    if (band.clip.is_empty() || !inside(band.clip, new_clip)) return false;

    // The shrunk material can only gain points whose d-neighbourhood meets the new shape, all
    // within `window`; material farther out than `reach` cannot move the shrink inside it, so a
    // large outer ring is read only where it is near the new shape.
    const AABB window = grow_box(added.aabb(), 2 * int64_t(d));
    const AABB reach = grow_box(added.aabb(), 4 * int64_t(d));
    const Region& pieces = layer_material(outer);
    std::vector<uint32_t> near;
    pieces.near(window, near);
    std::vector<Polygon> material;
    for (uint32_t id : near) {
        auto ring = material_ring(pieces.shape(id).to_polygon());
        if (!ring) continue;
        if (inside(ring->aabb(), reach)) {
            material.push_back(std::move(*ring));
        } else if (auto part = clip_to_box(ring->vertices(), reach); !part.empty()) {
            material.emplace_back(std::move(part));
        }
    }
    Region fresh;
    for (const Polygon& q : shrink_material(material, d))
        if (overlaps_inside(q.aabb(), window)) add_hole(fresh, q, window);
    if (!fresh.empty()) merge_local(band.holes, fresh.to_boundary());
    band.clip = new_clip;
    stamp(band, outer, tech);
    return true;
}

// The band's points within `area` (inside its box), from the holes whose boxes reach it. A box
// reached by many holes is halved first, so that the work follows the holes.
void band_pieces_in(const Band& band, const AABB& area, std::vector<uint32_t>& near,
                    const std::function<void(Shape)>& emit) {
    band.holes.near(area, near);
    if (near.size() > kLeafVertices / 4)
        if (auto c = cut_of(area)) {
            const auto [low, high] = sides_of(area, *c);
            std::vector<uint32_t> scratch;
            band_pieces_in(band, low, scratch, emit);
            band_pieces_in(band, high, scratch, emit);
            return;
        }
    bool rects = true;
    for (uint32_t id : near) rects = rects && band.holes.is_rect(id);
    if (rects) {
        std::vector<AABB> boxes;
        boxes.reserve(near.size());
        for (uint32_t id : near) boxes.push_back(band.holes.box(id));
        box_minus_rectangles(area, boxes, emit);
        return;
    }
    std::vector<Polygon> holes;
    for (uint32_t id : near) {
        const Shape s = band.holes.shape(id);
        if (s.is_path()) continue;
        if (auto ring = material_ring(s.to_polygon())) holes.push_back(std::move(*ring));
    }
    if (holes.empty()) {
        emit(Shape(geo::Rectangle(area.min, area.max)));
        return;
    }
    for (Polygon& p : errors::or_panic(geo::boolean::difference({box_polygon(area)}, holes)).polygons)
        cut_to_pieces(std::move(p), emit);
}

}  // namespace

// ---- entries ----------------------------------------------------------------------------------

void band_pieces(const Band& band, const AABB& window, const std::function<void(Shape)>& emit) {
    if (band.clip.is_empty() || window.is_empty()) return;
    const AABB area = intersection(band.clip, window);
    if (!has_area(area)) return;
    std::vector<uint32_t> near;
    band_pieces_in(band, area, near, emit);
}

AABB InteractionBoundary::forbidden_box() const {
    AABB box = forbidden.empty() ? AABB::empty() : forbidden.bbox;
    for (const Band& b : bands) box = box.union_with(b.clip);
    return box;
}

bool InteractionBoundary::forbids_nothing() const {
    if (!forbidden.empty()) return false;
    bool none = true;
    for (const Band& b : bands) band_pieces(b, b.clip, [&](const Shape&) { none = false; });
    return none;
}

Boundary InteractionBoundary::forbidden_shapes() const {
    Boundary out = forbidden.to_boundary();
    for (const Band& b : bands) band_pieces(b, b.clip, [&](Shape s) { out.push(std::move(s)); });
    return out;
}

void merge_local(Region& r, const Boundary& piece) {
    std::vector<uint32_t> near;
    std::vector<uint32_t> members;
    std::vector<Polygon> polys;
    for (const Shape& s : piece.shapes) {
        // Paths and rings without area never join a union: they are kept as they come.
        if (!has_material(s)) {
            r.push(s);
            continue;
        }
        // Only the pieces whose boxes meet the new shape: a piece that misses the shape's box
        // misses the shape, and every piece is small, so this reads a bounded neighbourhood
        // however large the region grows.
        r.near(s.aabb(), near);
        members.clear();
        bool covered = false;
        for (uint32_t id : near) {
            if (r.is_rect(id)) {
                if (!has_area(r.box(id))) continue;
                // A rectangle inside a rectangle already there adds nothing to the region.
                if (s.is_rectangle() && inside(s.aabb(), r.box(id))) {
                    covered = true;
                    break;
                }
            } else if (!has_material(*r.other(id))) {
                continue;
            }
            members.push_back(id);
        }
        if (covered) continue;
        // A shape among few pieces goes in as it is, so that an add costs an append; where many
        // pieces crowd its box, they and the shape are united, so that no spot is covered by an
        // unbounded stack of pieces a query would have to read.
        if (members.size() < kCrowd) {
            if (s.is_rectangle()) {
                // Rectangles inside the new one leave, so that growing stacks do not pile up.
                for (auto it = members.rbegin(); it != members.rend(); ++it)
                    if (r.is_rect(*it) && inside(r.box(*it), s.aabb())) r.swap_remove(*it);
            }
            append_piece(r, s);
            continue;
        }
        polys.clear();
        for (uint32_t id : members)
            if (auto m = material_ring(r.shape(id).to_polygon())) polys.push_back(std::move(*m));
        if (auto m = material_ring(s.to_polygon())) polys.push_back(std::move(*m));
        auto u = errors::or_panic(geo::boolean::union_(polys));
        for (auto it = members.rbegin(); it != members.rend(); ++it) r.swap_remove(*it);
        for (Polygon& p : u.polygons) append_piece(r, Shape(std::move(p)));
    }
}

std::optional<std::vector<Polygon>> regions_if_tangled(const Polygon& ring) {
    // A triangle holds what it encloses whichever way it runs.
    if (ring.size() < 4 || geo::ring_split::holds_material_as_drawn(ring.vertices())) return std::nullopt;
    return errors::or_panic(geo::boolean::union_({ring})).polygons;
}

Boundary expand_alone(const Shape& s, int32_t distance) {
    // Grown, a ring that crosses itself comes back as the outline of its regions; at distance 0
    // it is taken apart into them here.
    if (distance == 0) {
        Boundary b;
        for_each_material(s, [&](Shape piece) { b.push(std::move(piece)); });
        return b;
    }
    // A rectangle grows as Boundary::expand grows it (as its box, saturating), without the
    // compaction a single shape does not need; everything else goes through expand itself.
    const geo::Rectangle* raw = s.as_rectangle();
    if (!raw) {
        Boundary b;
        b.push(s);
        return b.expand(distance);
    }
    const geo::Rectangle r = geo::shape::normalized(*raw);
    const int64_t d = std::clamp<int64_t>(distance, -int64_t(std::numeric_limits<int32_t>::max()),
                                          std::numeric_limits<int32_t>::max());
    const geo::Vertex ll{sat_add(r.lower_left.x, -d), sat_add(r.lower_left.y, -d)};
    const geo::Vertex ur{sat_add(r.upper_right.x, d), sat_add(r.upper_right.y, d)};
    Boundary out;
    if (ll.x < ur.x && ll.y < ur.y) out.push(Shape(geo::Rectangle(ll, ur)));
    return out;
}

Boundary expand_pieces(const Boundary& b, int32_t distance) {
    Boundary out;
    out.shapes.reserve(b.shapes.size());
    if (distance == 0) {
        for (const Shape& s : b.shapes) for_each_material(s, [&](Shape piece) { out.push(std::move(piece)); });
        return out;
    }
    for (const Shape& s : b.shapes)
        for (Shape& g : expand_alone(s, distance).shapes) out.push(std::move(g));
    return out;
}

void add_pieces(Region& into, const Boundary& pieces) { add_region(into, pieces); }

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

std::optional<Band> enclosure_band(const Boundary& outer, int32_t distance) {
    auto clip = enclosure_clip_rect(AABB::empty(), outer.bbox, distance);
    if (!clip) return std::nullopt;
    Band band;
    band.clip = clip->aabb();
    // Each box unites what it shrinks where shapes abut or overlap, so the outline is not united
    // whole first.
    for_each_leaf(band.clip, material_of(outer), distance, [&](const AABB& box, std::vector<Polygon>& shrunk) {
        for (const Polygon& q : shrunk) add_hole(band.holes, q, box);
    });
    return band;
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
                    add_region(it->second[inner].required, expand_pieces(*in, signed_distance(v)));
                }
            }
            if (const Layer* out = find_layer(cell, outer); out && is_stale_id(inner)) {
                if (auto band = enclosure_band(out->boundary(), signed_distance(v))) {
                    auto it = new_caches.find(inner);
                    if (it == new_caches.end())
                        missing_entry(
                            "stale inner missing from new_caches during interaction cache rebuild");
                    stamp(*band, *out, tech);
                    it->second[outer].bands.push_back(std::move(*band));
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
        Boundary boundary;         // what MergeForbidden and MergeRequired add
        std::optional<Band> band;  // what ReplaceForbidden puts in place
    };
    struct TargetEntry {
        std::optional<Boundary> forbidden;
        std::optional<Boundary> required;
        LayerId source;
        std::optional<Band> band;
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
    // recomputation (all bands kept) differ from the neighbour path (the last one replaces), so
    // such a layer always takes the full recomputation.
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

    // The shape grown by v: taken as given when the caller grew it by that distance already.
    auto added_grown = [&](int32_t v) { return grown && grown_by == v ? *grown : expand_alone(shape, v); };
    std::vector<NeighborUpdate> neighbours;
    std::vector<TargetEntry> targets;

    for (const rules::DRCRule* rule : kept) {
        const auto& scope = rule->scope;
        const int32_t v = signed_distance(rule->kind.threshold());
        if (rule->kind.tag == RuleKind::Tag::MinSpacing) {
            if (scope.is_inter()) {
                const LayerId partner = scope.layer != layer ? scope.layer : scope.other;
                neighbours.push_back({Kind::MergeForbidden, partner, layer, added_grown(v), std::nullopt});
                if (!fold_in)
                    if (const Boundary* p = outline_of(cell, partner))
                        targets.push_back({expand_pieces(*p, v), std::nullopt, partner, std::nullopt});
            } else if (fold_in) {
                // The self entry grows by the new shape alone.
                neighbours.push_back({Kind::MergeForbidden, layer, layer, added_grown(v), std::nullopt});
            } else if (const Boundary* own = outline_of(cell, layer)) {
                // A layer of this one shape has the shape for its outline.
                const bool only_this = own_it->second.shapes.size() == 1 && own->shapes.size() == 1;
                targets.push_back({only_this ? added_grown(v) : expand_pieces(*own, v), std::nullopt, layer, std::nullopt});
            }
        } else if (rule->kind.tag == RuleKind::Tag::MinEnclosure && scope.is_inter()) {
            const LayerId outer = scope.layer;
            const LayerId inner = scope.other;
            if (layer == inner) {
                neighbours.push_back({Kind::MergeRequired, outer, layer, added_grown(v), std::nullopt});
                if (!fold_in)
                    if (const Layer* o = find_layer(cell, outer))
                        if (auto band = enclosure_band(o->boundary(), v)) {
                            stamp(*band, *o, tech);
                            targets.push_back({std::nullopt, std::nullopt, outer, std::move(*band)});
                        }
            } else if (layer == outer) {
                // The band is wanted only by an inner layer that exists. When this rule alone ties
                // the pair and the inner layer's entry holds the band of the outline before this
                // shape (drawn by a rebuild, by the inner layer's own update or by an add like
                // this one), it is brought forward in place.
                auto in_it = cell.layers.find(inner);
                bool folded = false;
                if (in_it != cell.layers.end() && !repeated_enclosure) {
                    auto e = in_it->second.interactions.find(layer);
                    if (e != in_it->second.interactions.end() && e->second.bands.size() == 1)
                        folded = fold_band(e->second.bands.front(), own_it->second, shape, v, tech);
                }
                if (in_it != cell.layers.end() && !folded) {
                    if (auto band = enclosure_band(own_it->second.boundary(), v)) {
                        stamp(*band, own_it->second, tech);
                        neighbours.push_back({Kind::ReplaceForbidden, inner, layer, Boundary{}, std::move(*band)});
                    }
                    // The entry it replaces also held the spacing of every shape of this layer
                    // where a spacing rule ties the same pair; it goes back in whole.
                    for (const rules::DRCRule* r : kept)
                        if (r->kind.tag == RuleKind::Tag::MinSpacing && r->scope.is_inter() &&
                            (r->scope.layer == inner || r->scope.other == inner))
                            neighbours.push_back({Kind::MergeForbidden, inner, layer,
                                                  expand_pieces(own_it->second.boundary(), signed_distance(r->kind.threshold())),
                                                  std::nullopt});
                }
                if (!fold_in)
                    if (const Boundary* in = outline_of(cell, inner))
                        targets.push_back({std::nullopt, expand_pieces(*in, v), inner, std::nullopt});
            }
        }
    }

    for (auto& u : neighbours) {
        auto it = cell.layers.find(u.target);
        if (it == cell.layers.end()) continue;
        InteractionBoundary& e = it->second.interactions[u.source];
        switch (u.kind) {
            case Kind::MergeForbidden: merge_local(e.forbidden, u.boundary); break;
            case Kind::MergeRequired: merge_local(e.required, u.boundary); break;
            case Kind::ReplaceForbidden:
                e.forbidden.clear();
                e.bands.clear();
                e.bands.push_back(std::move(*u.band));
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
            if (t.forbidden) add_region(e.forbidden, *t.forbidden);
            if (t.band) e.bands.push_back(std::move(*t.band));
            if (t.required) add_region(e.required, *t.required);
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
