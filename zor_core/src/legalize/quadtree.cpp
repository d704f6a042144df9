#include "legalize/quadtree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/gjk.hpp"

namespace zor_core::legalize::quadtree {

using block::cell_corners;
using block::Half;
using block::half_triangle;
using geo::AABB;
using geo::Vertex;
using geo::pip::PreparedPolygonInt;

namespace {

constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool touches_box(const Cell& c, const AABB& b) {
    return c.x + c.s >= b.min.x && c.x <= b.max.x && c.y + c.s >= b.min.y && c.y <= b.max.y;
}

bool covers(const PreparedPolygonInt& p, std::span<const Vertex> pts) {
    return geo::pip::polygon_covers_int_slice(p, pts);
}

// The parametric clip of edge P→Q against the closed cell, as the split test defines it: a
// crossing longer than a parameter length of 1e-9.
bool edge_crosses_cell(Vertex P, Vertex Q, const Cell& c) {
    const double lo[2] = {double(c.x), double(c.y)};
    const double hi[2] = {double(c.x + c.s), double(c.y + c.s)};
    const double p[2] = {double(P.x), double(P.y)};
    const double d[2] = {double(Q.x) - double(P.x), double(Q.y) - double(P.y)};
    double t0 = 0.0, t1 = 1.0;
    for (int k = 0; k < 2; ++k) {
        if (std::fabs(d[k]) < 1e-12) {
            if (p[k] < lo[k] || p[k] > hi[k]) return false;
            continue;
        }
        double a = (lo[k] - p[k]) / d[k];
        double b = (hi[k] - p[k]) / d[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    return t1 - t0 > 1e-9;
}

bool vertex_in_closed_cell(Vertex v, const Cell& c) {
    return v.x >= c.x && v.x <= c.x + c.s && v.y >= c.y && v.y <= c.y + c.s;
}

bool corner_contained(const PreparedPolygonInt& p, const Cell& c) {
    const int64_t xs[2] = {c.x, c.x + c.s};
    const int64_t ys[2] = {c.y, c.y + c.s};
    // A, B, C, D.
    const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& o : order) {
        const int64_t x = xs[o[0]], y = ys[o[1]];
        if (x < kMin || x > kMax || y < kMin || y > kMax) continue;
        if (p.contains(Vertex{int32_t(x), int32_t(y)})) return true;
    }
    return false;
}

bool target_vertex_in_cell(const PreparedPolygonInt& p, const Cell& c) {
    const geo::EdgeBox box{double(c.x), double(c.y), double(c.x + c.s), double(c.y + c.s)};
    const auto& edges = p.edges();
    for (uint32_t i : p.grid().query(box))
        if (vertex_in_closed_cell(edges[i].start, c) || vertex_in_closed_cell(edges[i].end, c)) return true;
    return false;
}

std::array<Vertex, 4> corners_of(const Cell& c) { return cell_corners(c); }

void push_children(std::vector<Cell>& stack, const Cell& c) {
    const int64_t h = c.s / 2;
    stack.push_back({c.x, c.y, h});
    stack.push_back({c.x + h, c.y, h});
    stack.push_back({c.x, c.y + h, h});
    stack.push_back({c.x + h, c.y + h, h});
}

}  // namespace

Violation::Violation(geo::PolygonF64 poly) : f(std::move(poly)) {
    convex = f.size() >= 3 && f.is_convex();
    r = f.to_vertex_list();
    box = AABB::from_vertices(r);
    if (r.size() < 3) return;
    prepared.emplace(geo::Polygon(r));
    // On integer points the rounded ring is the ring, and blocks that only touch it do not
    // overlap it: the exact relation alone decides.
    constexpr size_t kExactFrom = 9;
    if (r.size() < kExactFrom) return;
    const auto& fv = f.vertices();
    for (size_t i = 0; i < r.size(); ++i)
        if (fv[i].x != double(r[i].x) || fv[i].y != double(r[i].y)) return;
    exact = true;
}

bool Violation::overlaps(std::span<const Vertex> block) const {
    if (exact) return geo::pip::relate_block(*prepared, block) != geo::pip::BlockRelation::Outside;
    const int rel = geo::pip::block_polygon_overlap(block, r);
    if (rel != 2) return rel == 0;
    std::vector<geo::Vector2> ring;
    ring.reserve(block.size());
    for (const Vertex& v : block) ring.push_back({double(v.x), double(v.y)});
    const geo::PolygonF64 cell(std::move(ring), geo::Convexity::Convex);
    // A convex violation (a cut, a box) and a block: the convex test, not a float boolean for each
    // of the thousands of blocks along its sides (half the time of a grating's teeth at a step of 1).
    if (convex) return geo::gjk::convex_intersects(cell, f);
    return geo::boolean_f64::polygons_overlap_f64(cell, f);
}

bool Violation::holds(std::span<const Vertex, 4> cell) const {
    if (!prepared) return false;
    const Vertex lo = cell[0], hi = cell[2];
    if (lo.x < box.min.x || lo.y < box.min.y || hi.x > box.max.x || hi.y > box.max.y) return false;
    // A block inside the rounded ring overlaps it or only touches it along its boundary (no block
    // of area is disjoint from it); where it only touches, the float ring decides, and it holds
    // the block as well.
    if (geo::pip::relate_block(*prepared, cell) != geo::pip::BlockRelation::Inside) return false;
    if (exact) return true;
    std::vector<geo::Vector2> ring;
    ring.reserve(4);
    for (const Vertex& v : cell) ring.push_back({double(v.x), double(v.y)});
    return geo::pip::polygon_covers(f, geo::PolygonF64(std::move(ring), geo::Convexity::Convex));
}

bool cell_fits(const Cell& c) {
    return c.x >= kMin && c.y >= kMin && c.x + c.s <= kMax && c.y + c.s <= kMax;
}

bool cell_may_meet(const PreparedPolygonInt& p, const Cell& c) {
    if (corner_contained(p, c)) return true;
    const geo::EdgeBox box{double(c.x), double(c.y), double(c.x + c.s), double(c.y + c.s)};
    const auto& edges = p.edges();
    const auto near = p.grid().query(box);
    for (uint32_t i : near)
        if (vertex_in_closed_cell(edges[i].start, c)) return true;
    for (uint32_t i : near)
        if (edge_crosses_cell(edges[i].start, edges[i].end, c)) return true;
    return false;
}

uint64_t crossed_cells_lower_bound(const PreparedPolygonInt& prepared, uint32_t step) {
    if (step == 0) return 0;
    const int64_t st = step;
    // The walk's lattice, as step_lattice anchors it on the outline's box.
    const Cell root = step_lattice(AABB::from_vertices(prepared.vertices()), step);
    // The side of the smallest cells whose open interiors a line at `off` from the lattice origin
    // crosses: the step unless the line lies on a step line, else the first size of which it is
    // no multiple (none within reach when it lies on every line up to the root).
    auto crossed_side = [&](int64_t off) -> uint64_t {
        if (off % st != 0) return uint64_t(st);
        if (off == 0) return 0;
        const int up = std::countr_zero(uint64_t(off > 0 ? off : -off) / uint64_t(st)) + 1;
        if (up + std::bit_width(uint64_t(st)) > 62) return 0;
        const uint64_t side = uint64_t(st) << up;
        return side <= uint64_t(root.s) ? side : 0;
    };
    uint64_t most = 0;
    const auto& edges = prepared.edges();
    const auto& slits = prepared.slit_flags();
    for (size_t i = 0; i < edges.size(); ++i) {
        if (slits && (*slits)[i]) continue;
        const Vertex p = edges[i].start, q = edges[i].end;
        const int64_t dx = q.x > p.x ? int64_t(q.x) - p.x : int64_t(p.x) - q.x;
        const int64_t dy = q.y > p.y ? int64_t(q.y) - p.y : int64_t(p.y) - q.y;
        uint64_t k = 0;
        if (dy == 0 || dx == 0) {
            // An edge along an axis crosses the open interior of every cell it runs through at each
            // size its line is no lattice line of, and each such cell is split (an outline through
            // the open interior is never covered): a line on a step line runs along the smallest
            // cells but through those of the first larger size it is no multiple of.
            const uint64_t side = dy == 0 ? crossed_side(int64_t(p.y) - root.y) : crossed_side(int64_t(p.x) - root.x);
            if (side != 0) k = uint64_t(dy == 0 ? dx : dy) / side;
        } else {
            // A slanted edge crosses the open interior of a smallest cell in every column its x
            // extent spans and in every row its y extent spans.
            k = uint64_t(std::max(dx, dy) / st);
        }
        most = std::max(most, k);
    }
    return most;
}

uint64_t walk_cells_estimate(std::span<const Vertex> ring, uint32_t size) {
    if (size == 0) return 0;
    // A walk examines about four cells for each smallest cell the outline crosses: the crossed
    // cell, its split parents, and the squares and empty siblings beside them.
    constexpr double kCellsPerCrossing = 4.0;
    double crossed = 0.0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Vertex p = ring[i], q = ring[(i + 1) % n];
        const double dx = std::fabs(double(q.x) - double(p.x)), dy = std::fabs(double(q.y) - double(p.y));
        crossed += (dx + dy) / double(size) + 1.0;
    }
    const double est = kCellsPerCrossing * crossed;
    return est >= 1.8e19 ? uint64_t(1.8e19) : uint64_t(est);
}

Cell step_lattice(const AABB& box, uint32_t step) {
    const int64_t st = step;
    const int64_t ox = floor_div(box.min.x, st) * st;
    const int64_t oy = floor_div(box.min.y, st) * st;
    const int64_t m = std::max(int64_t(box.max.x) - ox, int64_t(box.max.y) - oy);
    const int64_t n = (m + st - 1) / st;
    const int64_t side = n < 2 ? st : st * int64_t(std::bit_ceil(uint64_t(n)));
    return {ox, oy, side};
}

std::vector<Block> quadtree_subdivide(const PreparedPolygonInt& prepared, const AABB& box, uint32_t step,
                                      CellMeter& meter) {
    std::vector<Block> out;
    if (box.is_empty() || step == 0) return out;
    if (crossed_cells_lower_bound(prepared, step) > meter.limit()) {
        meter.exhaust();
        return out;
    }
    std::vector<Cell> stack{step_lattice(box, step)};
    while (!stack.empty()) {
        const Cell c = stack.back();
        stack.pop_back();
        if (!meter.take()) return {};
        if (!touches_box(c, box)) continue;
        if (cell_fits(c)) {
            const auto k = corners_of(c);
            if (covers(prepared, k)) {
                out.push_back(Block::square(int32_t(c.x), int32_t(c.y), int32_t(c.s)));
                continue;
            }
        }
        if (c.s <= step) {
            if (!cell_fits(c)) continue;
            // One diagonal only: triangles of crossing diagonals overlap, and their union can
            // trace as the whole cell, which would leave the target.
            bool use[4];
            const Half hs[4] = {Half::LowerRight, Half::UpperLeft, Half::UpperRight, Half::LowerLeft};
            for (int i = 0; i < 4; ++i) {
                const auto t = half_triangle(c, hs[i]);
                use[i] = covers(prepared, t);
            }
            const int p = int(use[0]) + int(use[1]);
            const int q = int(use[2]) + int(use[3]);
            const int first = p < q ? 2 : 0;
            for (int i = first; i < first + 2; ++i) {
                if (!use[i]) continue;
                const auto t = half_triangle(c, hs[i]);
                out.push_back(Block::triangle(t[0], t[1], t[2]));
            }
            continue;
        }
        // Cells that cannot meet the polygon yield nothing below them, so leaving them out
        // changes neither the blocks nor their order.
        if (cell_may_meet(prepared, c)) push_children(stack, c);
    }
    return out;
}

namespace {

// Where the cell's part inside the 32-bit range lies against the polygon; a cell with no such part
// of any area meets nothing. The polygon lies within the range, so the clipped part decides.
geo::pip::BlockRelation relate_clipped_cell(const PreparedPolygonInt& p, const Cell& c) {
    const int64_t x0 = std::max(c.x, kMin), y0 = std::max(c.y, kMin);
    const int64_t x1 = std::min(c.x + c.s, kMax), y1 = std::min(c.y + c.s, kMax);
    if (x1 <= x0 || y1 <= y0) return geo::pip::BlockRelation::Outside;
    const std::array<Vertex, 4> k{Vertex{int32_t(x0), int32_t(y0)}, Vertex{int32_t(x1), int32_t(y0)},
                                  Vertex{int32_t(x1), int32_t(y1)}, Vertex{int32_t(x0), int32_t(y1)}};
    return geo::pip::relate_block(p, k);
}

}  // namespace

std::vector<Block> quadtree_subdivide_outer(const geo::Polygon& polygon, uint32_t step, CellMeter& meter,
                                            size_t* left_out) {
    using geo::pip::BlockRelation;
    std::vector<Block> out;
    if (left_out) *left_out = 0;
    const AABB box = polygon.aabb();
    if (polygon.size() < 3 || box.is_empty() || step == 0) return out;
    const PreparedPolygonInt prepared(polygon);
    if (crossed_cells_lower_bound(prepared, step) > meter.limit()) {
        meter.exhaust();
        return out;
    }
    // Every decision is exact and comes from the prepared edge grid: a cell or half-cell meets the
    // polygon's inside when the outline passes through its open interior, or else when one point
    // of it is inside.
    auto meets = [&](const std::array<Vertex, 3>& t) {
        return geo::pip::relate_block(prepared, t) != BlockRelation::Outside;
    };
    std::vector<Cell> stack{step_lattice(box, step)};
    while (!stack.empty()) {
        const Cell c = stack.back();
        stack.pop_back();
        if (!meter.take()) return {};
        if (!touches_box(c, box)) continue;
        if (!cell_fits(c)) {
            // No block can hold a corner past the range: such cells are split down to the step,
            // and a smallest one that the polygon meets is left out of the cover.
            if (relate_clipped_cell(prepared, c) == BlockRelation::Outside) continue;
            if (c.s > step)
                push_children(stack, c);
            else if (left_out)
                ++*left_out;
            continue;
        }
        const BlockRelation rel = geo::pip::relate_block(prepared, corners_of(c));
        if (rel == BlockRelation::Outside) continue;
        if (rel == BlockRelation::Inside) {
            out.push_back(Block::square(int32_t(c.x), int32_t(c.y), int32_t(c.s)));
            continue;
        }
        if (c.s > step) {
            push_children(stack, c);
            continue;
        }
        std::array<Vertex, 3> t{};
        if (!meets(half_triangle(c, Half::UpperLeft))) {
            t = half_triangle(c, Half::LowerRight);
        } else if (!meets(half_triangle(c, Half::LowerRight))) {
            t = half_triangle(c, Half::UpperLeft);
        } else if (!meets(half_triangle(c, Half::LowerLeft))) {
            t = half_triangle(c, Half::UpperRight);
        } else if (!meets(half_triangle(c, Half::UpperRight))) {
            t = half_triangle(c, Half::LowerLeft);
        } else {
            out.push_back(Block::square(int32_t(c.x), int32_t(c.y), int32_t(c.s)));
            continue;
        }
        out.push_back(Block::triangle(t[0], t[1], t[2]));
    }
    return out;
}

bool tri_touches_viol(const std::array<Vertex, 3>& tri, const Violation& viol) {
    const AABB tb = AABB::from_vertices(tri);
    if (!tb.overlaps(viol.box)) return false;
    return viol.overlaps(tri);
}

void emit_leaf_triangles_int(const Cell& cell, const PreparedPolygonInt& target, const Violation& viol,
                             bool cover_test, bool pair_mode, std::vector<Block>& out) {
    if (!cell_fits(cell)) return;
    const Half hs[4] = {Half::LowerRight, Half::UpperLeft, Half::UpperRight, Half::LowerLeft};
    bool use[4];
    for (int i = 0; i < 4; ++i) {
        const auto t = half_triangle(cell, hs[i]);
        use[i] = (!(cover_test || pair_mode) || covers(target, t)) && !tri_touches_viol(t, viol);
    }
    // One diagonal in both modes: triangles of crossing diagonals overlap, their edges then add
    // up instead of cancelling in the union, and the traced rings can leave the target. With
    // disjoint blocks every union is exact and stays inside the target.
    const int p = int(use[0]) + int(use[1]);
    const int q = int(use[2]) + int(use[3]);
    const int first = p < q ? 2 : 0;
    for (int i = first; i < first + 2; ++i) {
        if (!use[i]) continue;
        const auto t = half_triangle(cell, hs[i]);
        out.push_back(Block::triangle(t[0], t[1], t[2]));
    }
}

std::vector<Block> explode_to_grid_int(const Block& blk, const PreparedPolygonInt& target, const AABB& target_box,
                                       uint32_t e, const Violation& viol, bool pair_mode, CellMeter& meter) {
    const auto* sq = blk.as_square();
    if (!sq || blk.side() == int64_t(e) || e == 0) return {blk};
    const int64_t side = blk.side();
    int64_t start = e;
    if (int64_t(e) < side) {
        const uint64_t q = uint64_t(side / e);
        start = int64_t(e) << (63 - std::countl_zero(q));
    }
    std::vector<Block> out;
    std::vector<Cell> stack{{sq->lower_left.x, sq->lower_left.y, start}};
    while (!stack.empty()) {
        const Cell c = stack.back();
        stack.pop_back();
        if (!meter.take()) return {};
        if (!touches_box(c, target_box) || !cell_fits(c)) continue;
        const auto k = corners_of(c);
        // Nothing inside the violation survives; a wide violation would otherwise have its whole
        // area split down to the explosion size.
        if (c.s > int64_t(e) && viol.holds(k)) continue;
        const bool covered = covers(target, k);
        const AABB cb = AABB::from_vertices(k);
        const bool clear = !cb.overlaps(viol.box) || !viol.overlaps(k);
        if (covered && clear) {
            out.push_back(Block::square(int32_t(c.x), int32_t(c.y), int32_t(c.s)));
            continue;
        }
        const int64_t h = c.s / 2;
        const bool splittable = h >= int64_t(e) && h % int64_t(e) == 0;
        if (covered) {
            if (c.s == int64_t(e))
                emit_leaf_triangles_int(c, target, viol, false, pair_mode, out);
            else if (splittable)
                push_children(stack, c);
            continue;
        }
        if (!corner_contained(target, c) && !target_vertex_in_cell(target, c)) continue;
        if (c.s == int64_t(e) || !splittable)
            emit_leaf_triangles_int(c, target, viol, true, pair_mode, out);
        else
            push_children(stack, c);
    }
    return out;
}

}  // namespace zor_core::legalize::quadtree
