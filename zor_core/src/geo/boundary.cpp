#include "zor_core/geo/boundary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/offset.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::boundary {
namespace {

// Paths, and polygons too small to have area, never join a cluster: the union would refuse them.
bool clusterable(const Shape& s) {
    if (s.is_path()) return false;
    if (const Polygon* p = s.as_polygon()) return p->size() >= 3;
    return true;
}

AABB box_union(const std::vector<Shape>& shapes) {
    AABB b;
    for (const Shape& s : shapes) b = b.union_with(s.aabb());
    return b;
}

// Grown rectangle corners in 64 bits, saturated to the 32-bit range.
int32_t grow(int32_t v, int64_t d) { return numeric::saturate_i64_to_i32(int64_t(v) + d); }

// A uniform grid over the boxes of the clusterable shapes, so that compaction finds its
// candidates without testing every pair.
class Grid {
public:
    Grid(const std::vector<Shape>& shapes, const std::vector<uint8_t>& ok) {
        size_t live = 0;
        double sum = 0;
        for (size_t i = 0; i < shapes.size(); ++i) {
            if (!ok[i]) continue;
            const AABB& b = shapes[i].aabb();
            all_ = all_.union_with(b);
            sum += (double(b.max.x) - b.min.x) + (double(b.max.y) - b.min.y);
            ++live;
        }
        if (live == 0) return;
        const double sx = double(all_.max.x) - all_.min.x + 1;
        const double sy = double(all_.max.y) - all_.min.y + 1;
        cell_ = std::max(sum / (2.0 * double(live)), 1.0);
        const double max_cells = 2.0 * double(live) + 16;
        while ((sx / cell_ + 1) * (sy / cell_ + 1) > max_cells) cell_ *= 1.5;
        nx_ = int64_t(sx / cell_) + 1;
        ny_ = int64_t(sy / cell_) + 1;
        cells_.assign(size_t(nx_ * ny_), {});
        for (size_t i = 0; i < shapes.size(); ++i) {
            if (!ok[i]) continue;
            const Range r = range(shapes[i].aabb());
            for (int64_t y = r.y0; y <= r.y1; ++y)
                for (int64_t x = r.x0; x <= r.x1; ++x) cells_[size_t(y * nx_ + x)].push_back(uint32_t(i));
        }
    }

    struct Range {
        int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
        bool empty() const { return x1 < x0 || y1 < y0; }
    };

    // Cells a box overlaps, clipped to the grid.
    Range range(const AABB& b) const {
        if (cells_.empty() || !b.overlaps(all_)) return {};
        return {cx(b.min.x), cy(b.min.y), cx(b.max.x), cy(b.max.y)};
    }

    // Calls f(id) for every entry in the cells of `r` that are not strictly inside `skip` (whose
    // cells lie wholly within a box already scanned).
    template <class F>
    void scan(const Range& r, const Range& skip, F&& f) const {
        for (int64_t y = r.y0; y <= r.y1; ++y) {
            const bool row_inside = !skip.empty() && y > skip.y0 && y < skip.y1;
            for (int64_t x = r.x0; x <= r.x1; ++x) {
                if (row_inside && x > skip.x0 && x < skip.x1) {
                    x = skip.x1 - 1;
                    continue;
                }
                for (uint32_t id : cells_[size_t(y * nx_ + x)]) f(id);
            }
        }
    }

private:
    int64_t cx(int32_t x) const {
        const double v = (double(x) - all_.min.x) / cell_;
        return std::clamp<int64_t>(int64_t(std::max(v, 0.0)), 0, nx_ - 1);
    }
    int64_t cy(int32_t y) const {
        const double v = (double(y) - all_.min.y) / cell_;
        return std::clamp<int64_t>(int64_t(std::max(v, 0.0)), 0, ny_ - 1);
    }

    AABB all_{};
    double cell_ = 1.0;
    int64_t nx_ = 0, ny_ = 0;
    std::vector<std::vector<uint32_t>> cells_;
};

}  // namespace

Polygon material_polygon(const Shape& s) {
    Polygon p = s.to_polygon();
    if (p.signed_area() >= 0) return p;
    std::vector<Vertex> ring = p.vertices();
    orient_as_material(ring);
    return Polygon(std::move(ring));
}

void Boundary::recompute_bbox() { bbox = box_union(shapes); }

void Boundary::push(Shape shape) {
    bbox = bbox.union_with(shape.aabb());
    shapes.push_back(std::move(shape));
}

void Boundary::merge(const Boundary& other) {
    shapes.insert(shapes.end(), other.shapes.begin(), other.shapes.end());
    bbox = bbox.union_with(other.bbox);
    compact();
}

// Compaction follows the list walk of the layout model exactly (swap-removal, clusters grown by
// their running box in passes over the list, resuming at the lowest removed position), but every
// "which shape touches this box" question goes to a grid, and positions that cannot have changed
// their answer since they were last looked at are not visited again.
void Boundary::compact() {
    const size_t n = shapes.size();
    std::vector<uint8_t> ok(n);
    for (size_t i = 0; i < n; ++i) ok[i] = clusterable(shapes[i]) ? 1 : 0;
    const Grid grid(shapes, ok);

    // at[pos] = shape id, pos_of[id] = position; the list L is `at` truncated to len.
    std::vector<uint32_t> at(n), pos_of(n);
    for (size_t i = 0; i < n; ++i) at[i] = pos_of[i] = uint32_t(i);
    size_t len = n;
    enum : uint8_t { Alive = 0, Candidate = 1, Gone = 2 };
    std::vector<uint8_t> state(n, Alive);
    std::vector<Shape> merged;

    std::set<uint32_t> pending;     // visited positions whose answer may have changed
    size_t frontier = 0;            // positions >= frontier have not been visited yet
    std::set<uint32_t> candidates;  // positions of alive shapes touching the cluster box

    auto box = [&](uint32_t id) -> const AABB& { return shapes[id].aabb(); };

    // Marks the visited positions after `p` whose shapes touch the shape now at `p`.
    auto mark_after = [&](uint32_t p) {
        const uint32_t id = at[p];
        if (!ok[id]) return;
        grid.scan(grid.range(box(id)), {}, [&](uint32_t o) {
            if (state[o] == Gone || o == id) return;
            const uint32_t q = pos_of[o];
            if (q > p && q < frontier && box(o).overlaps(box(id))) pending.insert(q);
        });
    };

    auto remove_at = [&](uint32_t p) -> uint32_t {
        const uint32_t id = at[p];
        state[id] = Gone;
        candidates.erase(p);
        const uint32_t last = uint32_t(len - 1);
        if (p != last) {
            const uint32_t moved = at[last];
            at[p] = moved;
            pos_of[moved] = p;
            if (candidates.erase(last)) candidates.insert(p);
        }
        --len;
        pending.erase(last);
        if (frontier > len) frontier = len;
        if (p < frontier && p < len) {
            pending.insert(p);
            mark_after(p);
        }
        return id;
    };

    for (;;) {
        size_t i;
        if (!pending.empty() && *pending.begin() < frontier) {
            i = *pending.begin();
            pending.erase(pending.begin());
        } else if (frontier < len) {
            i = frontier++;
        } else {
            break;
        }
        const uint32_t id_i = at[i];
        if (i == 0 || !ok[id_i]) continue;

        // The earliest position before i whose box touches L[i].
        size_t j = SIZE_MAX;
        grid.scan(grid.range(box(id_i)), {}, [&](uint32_t o) {
            if (state[o] == Gone || o == id_i) return;
            const uint32_t q = pos_of[o];
            if (q < i && q < j && box(o).overlaps(box(id_i))) j = q;
        });
        if (j == SIZE_MAX) continue;

        const uint32_t id_j = at[j];
        std::vector<uint32_t> members{id_i, id_j};
        remove_at(uint32_t(i));
        remove_at(uint32_t(j));
        AABB c = box(id_i).union_with(box(id_j));

        // Candidates: alive shapes touching the running cluster box, by position.
        Grid::Range scanned;
        auto refresh = [&]() {
            const Grid::Range r = grid.range(c);
            grid.scan(r, scanned, [&](uint32_t o) {
                if (state[o] != Alive || !ok[o]) return;
                if (box(o).overlaps(c)) {
                    state[o] = Candidate;
                    candidates.insert(pos_of[o]);
                }
            });
            scanned = r;
        };
        refresh();
        size_t k = 0;
        bool added = false;
        for (;;) {
            auto it = candidates.lower_bound(uint32_t(k));
            if (it == candidates.end()) {
                if (!added) break;
                added = false;
                k = 0;
                continue;
            }
            const uint32_t p = *it;
            const uint32_t id = remove_at(p);
            members.push_back(id);
            c = c.union_with(box(id));
            refresh();
            added = true;
            k = p;
        }
        for (uint32_t id : candidates) state[at[id]] = Alive;
        candidates.clear();

        std::vector<Polygon> polys;
        polys.reserve(members.size());
        for (uint32_t id : members) polys.push_back(material_polygon(shapes[id]));
        auto u = errors::or_panic(boolean::union_(polys));
        for (Polygon& p : u.polygons) merged.emplace_back(std::move(p));
    }

    std::vector<Shape> out;
    out.reserve(len + merged.size());
    for (size_t p = 0; p < len; ++p) out.push_back(std::move(shapes[at[p]]));
    for (Shape& s : merged) out.push_back(std::move(s));
    shapes = std::move(out);
    recompute_bbox();
}

Boundary Boundary::expand(int32_t distance) const {
    if (distance == 0) return *this;
    // Distances beyond the 32-bit range are clamped; grown corners saturate instead of wrapping.
    const int64_t d = std::clamp<int64_t>(distance, -int64_t(numeric::I32_MAX), numeric::I32_MAX);
    Boundary out;
    for (const Shape& s : shapes) {
        if (s.is_path()) {
            out.shapes.push_back(s);
        } else if (const Rectangle* r = s.as_rectangle()) {
            const Vertex ll{grow(r->lower_left.x, -d), grow(r->lower_left.y, -d)};
            const Vertex ur{grow(r->upper_right.x, d), grow(r->upper_right.y, d)};
            if (ll.x < ur.x && ll.y < ur.y) out.shapes.emplace_back(Rectangle(ll, ur));
        } else if (const Polygon* p = s.as_polygon()) {
            std::vector<Polygon> rings;
            for (const PolygonF64& f : offset::offset_polygon(*p, int32_t(d)))
                if (auto q = f.to_enclosing_polygon(); q && q->size() >= 3) rings.push_back(std::move(*q));
            for (Polygon& q : offset::holes_as_keyholes(std::move(rings))) out.shapes.emplace_back(std::move(q));
        }
    }
    out.recompute_bbox();
    out.compact();
    return out;
}

Boundary Boundary::expand_round(int32_t distance, double arc_step) const {
    if (distance == 0) return *this;
    const offset::OutlineJoin join = offset::OutlineJoin::round(arc_step);
    Boundary out;
    auto add = [&](const PolygonF64& f) {
        std::vector<Polygon> rings;
        for (const PolygonF64& g : offset::run_outline(f, join, double(distance)))
            if (auto q = g.to_enclosing_polygon(); q && q->size() >= 3) rings.push_back(std::move(*q));
        for (Polygon& q : offset::holes_as_keyholes(std::move(rings))) out.shapes.emplace_back(std::move(q));
    };
    for (const Shape& s : shapes) {
        if (s.is_path()) {
            out.shapes.push_back(s);
        } else if (const Rectangle* r = s.as_rectangle()) {
            add(PolygonF64::from_rectangle(*r));
        } else if (const Polygon* p = s.as_polygon()) {
            if (p->size() >= 3) add(PolygonF64::from_polygon(*p));
        }
    }
    out.recompute_bbox();
    out.compact();
    return out;
}

gjk::Proximity Boundary::distance(const Boundary& other) const {
    gjk::Proximity acc = gjk::Proximity::empty();
    for (const Shape& a : shapes)
        for (const Shape& b : other.shapes) {
            acc = gjk::combine(acc, a.distance(b));
            if (acc.is_overlapping()) return acc;
        }
    return acc;
}

Boundary Boundary::transform(const Translate& t) const {
    Boundary out;
    out.shapes.reserve(shapes.size());
    for (const Shape& s : shapes) out.shapes.push_back(s.transform(t));
    out.recompute_bbox();
    return out;
}

}  // namespace zor_core::geo::boundary
