#include "zor_core/geo/boolean.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <string>
#include <utility>

#include "geo/boolean_engine.hpp"
#include "geo/boolean_operands.hpp"
#include "geo/boolean_rectilinear.hpp"
#include "geo/clipper_bridge.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::boolean {
namespace {

namespace cl = ClipperLib;

using clipper_bridge::boolean_failure;
using clipper_bridge::clip_type;

cl::Path to_path(const Contour& c) {
    cl::Path p;
    p.reserve(c.size());
    for (const Vertex& v : c) p.emplace_back(v.x, v.y);
    return p;
}

Contour to_vertices(const cl::Path& p) {
    Contour c;
    c.reserve(p.size());
    for (const cl::IntPoint& q : p)
        c.push_back({numeric::saturate_i64_to_i32(q.X), numeric::saturate_i64_to_i32(q.Y)});
    return c;
}

expected<void, BooleanError> regions_of(const cl::PolyTree& tree, std::vector<Polygon>& out, int depth);

// Rounded crossing points can leave a hole a fraction of a unit outside its outer ring, where the
// bridging ray meets nothing. Such a region goes through the engine again, alone and under the
// positive rule, so that a hole edge crossing the outer ring is cut there and the sliver beyond it
// (wound only by the clockwise hole) drops out. That pass asks for strictly simple output: it then
// also splits the outer ring at a hole vertex rounded onto or just past it, which the plain output
// leaves unsplit. The engine does not always see a crossing of less than a unit, so this is tried
// a few times before the keyhole error stands.
constexpr int kRepairDepth = 3;

expected<void, BooleanError> join_region(Contour outer, std::vector<Contour> holes, std::vector<Polygon>& out,
                                         int depth) {
    // On degenerate input the engine can close a ring around no area at all (its edges run out and
    // back); it bounds no region.
    if (doubled_signed_area(outer) == 0) return {};
    if (holes.empty()) {
        out.emplace_back(std::move(outer));
        return {};
    }
    cl::Paths again;
    if (depth < kRepairDepth) {
        again.reserve(holes.size() + 1);
        again.push_back(to_path(outer));
        for (const Contour& h : holes) again.push_back(to_path(h));
    }
    auto joined = keyhole::join_with_keyholes(std::move(outer), std::move(holes));
    if (joined) {
        out.emplace_back(std::move(*joined));
        return {};
    }
    if (depth >= kRepairDepth) return unexpected(BooleanError(std::move(joined).error()));
    cl::PolyTree tree;
    try {
        cl::Clipper c;
        c.StrictlySimple(true);
        c.PreserveCollinear(false);
        c.AddPaths(again, cl::ptSubject, true);
        clipper_bridge::execute(c, cl::ctUnion, tree, cl::pftPositive, cl::pftPositive);
    } catch (const cl::clipperException& e) {
        errors::panic_with(boolean_failure(e.what()));
    }
    return regions_of(tree, out, depth + 1);
}

// Turns one engine region (and, recursively, the islands inside its holes) into polygons.
expected<void, BooleanError> collect(const cl::PolyNode& outer, std::vector<Polygon>& out, int depth) {
    if (outer.Contour.size() >= 3) {
        std::vector<Contour> holes;
        for (const cl::PolyNode* h : outer.Childs)
            if (h->Contour.size() >= 3) holes.push_back(to_vertices(h->Contour));
        auto r = join_region(to_vertices(outer.Contour), std::move(holes), out, depth);
        if (!r) return r;
    }
    for (const cl::PolyNode* h : outer.Childs)
        for (const cl::PolyNode* island : h->Childs) {
            auto r = collect(*island, out, depth);
            if (!r) return r;
        }
    return {};
}

// Whether every outer node runs counter-clockwise and every hole clockwise. The engine's tree can
// break this on degenerate input (coincident slit edges of fed-back keyhole rings): a hole then
// shows up as a clockwise "outer".
bool tree_consistent(const cl::PolyNode& node) {
    for (const cl::PolyNode* c : node.Childs) {
        const double a = cl::Area(c->Contour);
        if (c->IsHole() ? a > 0 : a < 0) return false;
        if (!tree_consistent(*c)) return false;
    }
    return true;
}

void flatten(const cl::PolyNode& node, cl::Paths& outers, cl::Paths& holes) {
    for (const cl::PolyNode* c : node.Childs) {
        const double a = cl::Area(c->Contour);
        if (c->Contour.size() >= 3 && a > 0) outers.push_back(c->Contour);
        if (c->Contour.size() >= 3 && a < 0) holes.push_back(c->Contour);
        flatten(*c, outers, holes);
    }
}

// Rebuilds the regions from orientation alone: each clockwise ring becomes a hole of the smallest
// counter-clockwise ring that contains it.
expected<void, BooleanError> collect_by_orientation(const cl::PolyTree& tree, std::vector<Polygon>& out, int depth) {
    cl::Paths outers, holes;
    flatten(tree, outers, holes);
    std::vector<double> area(outers.size());
    std::vector<AABB> obox(outers.size());
    for (size_t i = 0; i < outers.size(); ++i) {
        area[i] = cl::Area(outers[i]);
        Contour v = to_vertices(outers[i]);
        obox[i] = AABB::from_vertices(v);
    }
    std::vector<std::vector<Contour>> assigned(outers.size());
    for (const cl::Path& h : holes) {
        const Contour hv = to_vertices(h);
        const AABB hb = AABB::from_vertices(hv);
        size_t best = SIZE_MAX;
        for (size_t i = 0; i < outers.size(); ++i) {
            if (hb.min.x < obox[i].min.x || hb.min.y < obox[i].min.y || hb.max.x > obox[i].max.x ||
                hb.max.y > obox[i].max.y)
                continue;
            // The first hole vertex off the outer ring decides; a hole lying wholly on it counts as
            // inside.
            int inside = -1;
            for (const cl::IntPoint& q : h) {
                inside = cl::PointInPolygon(q, outers[i]);
                if (inside != -1) break;
            }
            if (inside == 0) continue;
            if (best == SIZE_MAX || area[i] < area[best]) best = i;
        }
        if (best != SIZE_MAX) assigned[best].push_back(hv);
    }
    for (size_t i = 0; i < outers.size(); ++i) {
        auto r = join_region(to_vertices(outers[i]), std::move(assigned[i]), out, depth);
        if (!r) return r;
    }
    return {};
}

expected<void, BooleanError> regions_of(const cl::PolyTree& tree, std::vector<Polygon>& out, int depth) {
    if (!tree_consistent(tree)) return collect_by_orientation(tree, out, depth);
    for (const cl::PolyNode* n : tree.Childs) {
        auto r = collect(*n, out, depth);
        if (!r) return r;
    }
    return {};
}

// Where a point lies against a ring, both given in doubled coordinates (so that edge midpoints
// are lattice points).
PointLocation locate2(int64_t px, int64_t py, const cl::Path& ring) {
    bool in = false;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const cl::IntPoint& p = ring[i];
        const cl::IntPoint& q = ring[(i + 1) % n];
        const int64_t ax = 2 * p.X, ay = 2 * p.Y, bx = 2 * q.X, by = 2 * q.Y;
        const __int128 cross = __int128(bx - ax) * (py - ay) - __int128(by - ay) * (px - ax);
        if (cross == 0 && std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py &&
            py <= std::max(ay, by))
            return PointLocation::OnBoundary;
        if ((ay > py) != (by > py)) {
            // Crossing right of the point: sign of the cross product relative to the edge direction.
            if ((cross > 0) == (by > ay)) in = !in;
        }
    }
    return in ? PointLocation::Inside : PointLocation::Outside;
}

// Whether ring `inner` lies inside ring `outer`, for rings that do not cross: its vertices and
// edge midpoints off `outer` vote. Rounded crossing points can put a vertex a fraction of a unit
// on the wrong side, so the majority decides; `unanimous` asks for every vote to agree (-1
// otherwise). -1 when all of `inner` runs along `outer`.
int ring_inside(const cl::Path& inner, const cl::Path& outer, bool unanimous = false) {
    size_t in = 0, out = 0;
    for (size_t i = 0; i < inner.size(); ++i) {
        const cl::IntPoint& p = inner[i];
        const cl::IntPoint& q = inner[(i + 1) % inner.size()];
        for (const PointLocation r : {locate2(2 * p.X, 2 * p.Y, outer), locate2(p.X + q.X, p.Y + q.Y, outer)}) {
            if (r == PointLocation::Inside) ++in;
            if (r == PointLocation::Outside) ++out;
        }
    }
    if (in == 0 && out == 0) return -1;
    if (unanimous) return out == 0 ? 1 : in == 0 ? 0 : -1;
    return in >= out ? 1 : 0;
}

// Whether some child ring of the tree lies outside its parent. When the engine splits a ring in
// two at a shared point, it takes a part whose vertices all lie on the other part's boundary to be
// inside it, and reverses it to match; on coarse lattices with many coincident edges that part can
// be outside (at the time of the split, or once later joins have moved the parent). The filled
// set of the rings stays right, but ring orientation and nesting do not.
bool misplaced_child(const cl::PolyNode& node) {
    for (const cl::PolyNode* c : node.Childs) {
        if (node.Parent != nullptr && node.Contour.size() >= 3 && c->Contour.size() >= 3) {
            // A first vertex strictly inside settles the usual case cheaply.
            if (cl::PointInPolygon(c->Contour.front(), node.Contour) != 1 &&
                ring_inside(c->Contour, node.Contour, true) == 0)
                return true;
        }
        if (misplaced_child(*c)) return true;
    }
    return false;
}

void all_rings(const cl::PolyNode& node, cl::Paths& out) {
    for (const cl::PolyNode* c : node.Childs) {
        if (c->Contour.size() >= 3) out.push_back(c->Contour);
        all_rings(*c, out);
    }
}

// Rebuilds the regions from the rings alone. They bound the filled set exactly and do not cross,
// so a point is filled when an odd number of rings encloses it: a ring at even depth is an outer
// boundary, one at odd depth a hole of the smallest ring around it.
expected<void, BooleanError> collect_by_depth(const cl::PolyTree& tree, std::vector<Polygon>& out, int depth) {
    cl::Paths rings;
    all_rings(tree, rings);
    const size_t n = rings.size();
    std::vector<double> area(n);
    std::vector<AABB> box(n);
    for (size_t i = 0; i < n; ++i) {
        area[i] = std::abs(cl::Area(rings[i]));
        box[i] = AABB::from_vertices(to_vertices(rings[i]));
    }
    std::vector<size_t> nest(n, 0), parent(n, SIZE_MAX);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            if (i == j || area[j] < area[i]) continue;
            if (box[i].min.x < box[j].min.x || box[i].min.y < box[j].min.y || box[i].max.x > box[j].max.x ||
                box[i].max.y > box[j].max.y)
                continue;
            if (ring_inside(rings[i], rings[j]) != 1) continue;
            ++nest[i];
            if (parent[i] == SIZE_MAX || area[j] < area[parent[i]]) parent[i] = j;
        }
    std::vector<std::vector<Contour>> holes(n);
    for (size_t i = 0; i < n; ++i) {
        const bool hole = nest[i] % 2 == 1;
        if ((cl::Area(rings[i]) < 0) != hole) std::reverse(rings[i].begin(), rings[i].end());
        if (hole && parent[i] != SIZE_MAX) holes[parent[i]].push_back(to_vertices(rings[i]));
    }
    for (size_t i = 0; i < n; ++i) {
        if (nest[i] % 2 == 1) continue;
        auto r = join_region(to_vertices(rings[i]), std::move(holes[i]), out, depth);
        if (!r) return r;
    }
    return {};
}

// One engine call on already converted paths.
IntResult engine(cl::Paths subject, cl::Paths clip, BooleanRule rule) {
    cl::PolyTree tree;
    try {
        cl::Clipper c;
        c.StrictlySimple(false);
        c.PreserveCollinear(false);
        // The engine refuses to run without edges; contours without area add none.
        bool any = c.AddPaths(subject, cl::ptSubject, true);
        if (rule != BooleanRule::SelfUnion) any = c.AddPaths(clip, cl::ptClip, true) || any;
        subject.clear();
        subject.shrink_to_fit();
        clip.clear();
        clip.shrink_to_fit();
        if (!any) return IntBooleanResult{};
        clipper_bridge::execute(c, clip_type(rule), tree, cl::pftNonZero, cl::pftNonZero);
    } catch (const cl::clipperException& e) {
        errors::panic_with(boolean_failure(e.what()));
    }
    IntBooleanResult res;
    res.polygons.reserve(size_t(tree.ChildCount()));
    auto r = misplaced_child(tree) ? collect_by_depth(tree, res.polygons, 0) : regions_of(tree, res.polygons, 0);
    if (!r) return unexpected(std::move(r).error());
    return res;
}

// An axis-parallel rectangle of positive area given as 4 corners in either orientation: its own
// union, counter-clockwise from the lower left.
bool rectangle_ring(const Contour& c, Contour& out) {
    const std::optional<AABB> box = rectangle_of_ring(c);
    if (!box) return false;
    const Vertex lo = box->min, hi = box->max;
    out = {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}};
    return true;
}

// Union-find over contours whose boxes touch, through a uniform grid sized to the typical box.
class Clusters {
public:
    explicit Clusters(const std::vector<AABB>& boxes) : parent_(boxes.size()) {
        std::iota(parent_.begin(), parent_.end(), size_t{0});
        build(boxes);
    }
    size_t find(size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    bool ok() const { return ok_; }

private:
    void unite(size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) std::swap(a, b);
        parent_[a] = b;
    }

    void build(const std::vector<AABB>& boxes) {
        const size_t n = boxes.size();
        AABB all;
        double sum_w = 0, sum_h = 0;
        size_t live = 0;
        for (const AABB& b : boxes) {
            if (b.is_empty()) continue;
            all = all.union_with(b);
            sum_w += double(b.max.x) - b.min.x;
            sum_h += double(b.max.y) - b.min.y;
            ++live;
        }
        if (live == 0) return;
        const double span_x = double(all.max.x) - all.min.x + 1;
        const double span_y = double(all.max.y) - all.min.y + 1;
        double cell = std::max({sum_w / double(live), sum_h / double(live), 1.0});
        // Keep the grid within a few cells per box.
        const double max_cells = 4.0 * double(live) + 16;
        while ((span_x / cell + 1) * (span_y / cell + 1) > max_cells) cell *= 1.5;
        const int64_t nx = int64_t(span_x / cell) + 1;
        const int64_t ny = int64_t(span_y / cell) + 1;
        auto cx = [&](int32_t x) { return std::min<int64_t>(nx - 1, int64_t((double(x) - all.min.x) / cell)); };
        auto cy = [&](int32_t y) { return std::min<int64_t>(ny - 1, int64_t((double(y) - all.min.y) / cell)); };

        // Counting sort of (cell, box) entries; boxes spanning many cells are kept aside.
        constexpr int64_t kBig = 64;
        std::vector<size_t> big;
        std::vector<uint32_t> count(size_t(nx * ny) + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            const AABB& b = boxes[i];
            if (b.is_empty()) continue;
            const int64_t w = cx(b.max.x) - cx(b.min.x) + 1;
            const int64_t h = cy(b.max.y) - cy(b.min.y) + 1;
            if (w * h > kBig) {
                big.push_back(i);
                continue;
            }
            for (int64_t y = cy(b.min.y); y <= cy(b.max.y); ++y)
                for (int64_t x = cx(b.min.x); x <= cx(b.max.x); ++x) ++count[size_t(y * nx + x) + 1];
        }
        if (big.size() > 64) {
            ok_ = false;
            return;
        }
        for (size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
        std::vector<uint32_t> entries(count.back());
        std::vector<uint32_t> fill(count.begin(), count.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const AABB& b = boxes[i];
            if (b.is_empty()) continue;
            const int64_t w = cx(b.max.x) - cx(b.min.x) + 1;
            const int64_t h = cy(b.max.y) - cy(b.min.y) + 1;
            if (w * h > kBig) continue;
            for (int64_t y = cy(b.min.y); y <= cy(b.max.y); ++y)
                for (int64_t x = cx(b.min.x); x <= cx(b.max.x); ++x)
                    entries[fill[size_t(y * nx + x)]++] = uint32_t(i);
        }
        for (size_t c = 0; c + 1 < count.size(); ++c) {
            const uint32_t lo = count[c], hi = count[c + 1];
            // Clusters only have to keep touching contours together; uniting a crowded cell
            // wholesale over-merges a little and saves the quadratic pair tests.
            if (hi - lo > 24) {
                for (uint32_t p = lo + 1; p < hi; ++p) unite(entries[lo], entries[p]);
                continue;
            }
            for (uint32_t p = lo; p < hi; ++p) {
                const size_t i = entries[p];
                for (uint32_t q = p + 1; q < hi; ++q) {
                    const size_t j = entries[q];
                    if (boxes[i].overlaps(boxes[j])) unite(i, j);
                }
            }
        }
        for (size_t bi : big)
            for (size_t j = 0; j < n; ++j)
                if (j != bi && !boxes[j].is_empty() && boxes[bi].overlaps(boxes[j])) unite(bi, j);
    }

    std::vector<size_t> parent_;
    bool ok_ = true;
};

AABB box_of(const Contour& c) { return AABB::from_vertices(c); }

// Below this many contours one engine call is cheaper than finding clusters.
constexpr size_t kClusterThreshold = 64;

std::optional<BooleanError> validate(const std::vector<Polygon>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].size() < 3) return BooleanError::degenerate_polygon(i, list[i].size());
    return std::nullopt;
}

boolean_rectilinear::Op rect_op(BooleanRule rule) {
    using boolean_rectilinear::Op;
    switch (rule) {
        case BooleanRule::SelfUnion: return Op::SelfUnion;
        case BooleanRule::Intersect: return Op::Intersect;
        case BooleanRule::Difference: return Op::Difference;
        case BooleanRule::Xor: return Op::Xor;
    }
    return Op::SelfUnion;
}

// Whether the ring visits some point twice (a slit needs that).
bool has_repeated_point(const Contour& k) {
    std::vector<uint64_t> keys;
    keys.reserve(k.size());
    for (const Vertex& v : k) keys.push_back(point_key(v));
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Hands a contour to the general engine. A ring that visits a point twice (a fed-back keyhole
// ring, or a region touching itself) goes in cut at every such point into the loops it is made
// of: the edges, and so the winding field, stay the same, and the two halves of a slit become a
// two-point loop that is left out. The engine miscounts windings along coincident edges of
// opposite direction and around rings that touch themselves, so it never sees either.
void add_path(const Contour& k, cl::Paths& out) {
    if (!has_repeated_point(k)) {
        out.push_back(to_path(k));
        return;
    }
    std::unordered_map<uint64_t, size_t> pos;  // point -> its place on the stack
    pos.reserve(k.size());
    cl::Path stack;
    stack.reserve(k.size());
    auto key = [](const cl::IntPoint& q) { return point_key({int32_t(q.X), int32_t(q.Y)}); };
    auto emit = [&](size_t from) {
        if (stack.size() - from >= 3) out.emplace_back(stack.begin() + std::ptrdiff_t(from), stack.end());
        for (size_t q = from + 1; q < stack.size(); ++q) pos.erase(key(stack[q]));
        stack.resize(from + 1);
    };
    for (const Vertex& v : k) {
        const cl::IntPoint q(v.x, v.y);
        auto it = pos.find(key(q));
        if (it != pos.end()) {
            emit(it->second);
            continue;
        }
        pos.emplace(key(q), stack.size());
        stack.push_back(q);
    }
    if (stack.size() >= 3) out.push_back(std::move(stack));
}

// Solves one independent group of contours and appends its regions. Rectilinear input (the bulk
// of layout data) goes through the exact scanline engine, anything else through the general one.
expected<void, BooleanError> solve(const std::vector<const Contour*>& subject, const std::vector<const Contour*>& clip,
                                   BooleanRule rule, bool rectilinear, IntBooleanResult& res) {
    if (rectilinear) {
        auto regions = boolean_rectilinear::run(std::span<const Contour* const>(subject),
                                                std::span<const Contour* const>(clip), rect_op(rule));
        for (auto& r : regions) {
            if (r.holes.empty()) {
                res.polygons.emplace_back(std::move(r.outer));
                continue;
            }
            auto joined = keyhole::join_with_keyholes(std::move(r.outer), std::move(r.holes));
            if (!joined) return unexpected(BooleanError(std::move(joined).error()));
            res.polygons.emplace_back(std::move(*joined));
        }
        return {};
    }
    cl::Paths s, c;
    s.reserve(subject.size());
    for (const Contour* k : subject) add_path(*k, s);
    c.reserve(clip.size());
    for (const Contour* k : clip) add_path(*k, c);
    auto part = engine(std::move(s), std::move(c), rule);
    if (!part) return unexpected(std::move(part).error());
    if (res.polygons.empty()) {
        res.polygons = std::move(part->polygons);
    } else {
        for (Polygon& p : part->polygons) res.polygons.push_back(std::move(p));
    }
    return {};
}

}  // namespace

std::vector<PolygonF64> IntBooleanResult::into_polygon_f64s() && {
    std::vector<PolygonF64> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(PolygonF64::from_polygon(p));
    polygons.clear();
    return out;
}

std::vector<Contour> to_contours(const std::vector<Polygon>& polygons) {
    std::vector<Contour> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(p.vertices());
    return out;
}

IntResult run_int(std::vector<Contour> subject, std::vector<Contour> clip, BooleanRule rule) {
    if (rule == BooleanRule::SelfUnion) clip.clear();
    const size_t ns = subject.size();
    const size_t total = ns + clip.size();
    bool rectilinear = true;
    for (const auto* set : {&subject, &clip})
        for (const Contour& c : *set)
            if (rectilinear && !boolean_rectilinear::is_rectilinear(c)) rectilinear = false;

    IntBooleanResult res;
    auto whole = [&]() -> IntResult {
        std::vector<const Contour*> s, c;
        s.reserve(subject.size());
        for (const Contour& k : subject) s.push_back(&k);
        c.reserve(clip.size());
        for (const Contour& k : clip) c.push_back(&k);
        auto r = solve(s, c, rule, rectilinear, res);
        if (!r) return unexpected(std::move(r).error());
        return std::move(res);
    };
    if (total < kClusterThreshold) return whole();

    // Regions of contours whose boxes do not touch cannot meet: each cluster is solved on its own,
    // and a cluster that the rule empties (no subject, or no clip for an intersection) is skipped.
    std::vector<AABB> boxes;
    boxes.reserve(total);
    for (const Contour& k : subject) boxes.push_back(box_of(k));
    for (const Contour& k : clip) boxes.push_back(box_of(k));
    Clusters cs(boxes);
    if (!cs.ok()) return whole();

    std::vector<uint32_t> root(total);
    std::vector<uint32_t> first_of(total, UINT32_MAX);  // cluster id by root
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < total; ++i) {
        if (boxes[i].is_empty()) {
            root[i] = UINT32_MAX;
            continue;
        }
        const size_t r = cs.find(i);
        if (first_of[r] == UINT32_MAX) {
            first_of[r] = uint32_t(sizes.size());
            sizes.push_back(0);
        }
        root[i] = first_of[r];
        ++sizes[root[i]];
    }
    const size_t nclusters = sizes.size();
    if (nclusters <= 1) return whole();

    std::vector<uint32_t> start(nclusters + 1, 0);
    for (size_t k = 0; k < nclusters; ++k) start[k + 1] = start[k] + sizes[k];
    std::vector<uint32_t> members(start.back());
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < total; ++i)
            if (root[i] != UINT32_MAX) members[fill[root[i]]++] = uint32_t(i);
    }

    res.polygons.reserve(nclusters);
    std::vector<const Contour*> s, c;
    for (size_t k = 0; k < nclusters; ++k) {
        const uint32_t* m = members.data() + start[k];
        const size_t cnt = start[k + 1] - start[k];
        size_t n_sub = 0;
        for (size_t q = 0; q < cnt; ++q) n_sub += m[q] < ns;
        const size_t n_clip = cnt - n_sub;
        BooleanRule r = rule;
        switch (rule) {
            case BooleanRule::SelfUnion: break;
            case BooleanRule::Intersect:
                if (n_sub == 0 || n_clip == 0) continue;
                break;
            case BooleanRule::Difference:
                if (n_sub == 0) continue;
                if (n_clip == 0) r = BooleanRule::SelfUnion;
                break;
            case BooleanRule::Xor:
                if (n_sub == 0 || n_clip == 0) r = BooleanRule::SelfUnion;
                break;
        }
        if (r == BooleanRule::SelfUnion && cnt == 1) {
            Contour rect;
            const Contour& only = m[0] < ns ? subject[m[0]] : clip[m[0] - ns];
            if (rectangle_ring(only, rect)) {
                res.polygons.emplace_back(std::move(rect));
                continue;
            }
        }
        s.clear();
        c.clear();
        for (size_t q = 0; q < cnt; ++q) {
            const size_t i = m[q];
            const bool is_sub = i < ns;
            const Contour* k = is_sub ? &subject[i] : &clip[i - ns];
            // A one-sided cluster under Xor is the self-union of whichever side it has.
            if (r == BooleanRule::SelfUnion || is_sub)
                s.push_back(k);
            else
                c.push_back(k);
        }
        auto part = solve(s, c, r, rectilinear, res);
        if (!part) return unexpected(std::move(part).error());
    }
    return res;
}

namespace {

IntResult run_rules(BooleanRule rule, const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return apply_operand_rules<IntResult>(
        rule, subject, clip, [](const std::vector<Polygon>& ps) { return validate(ps); },
        [](const std::vector<Polygon>& s, const std::vector<Polygon>& c, BooleanRule r) {
            return run_int(to_contours(s), to_contours(c), r);
        });
}

}  // namespace

IntResult union_(const std::vector<Polygon>& polygons) { return run_rules(BooleanRule::SelfUnion, polygons, {}); }

IntResult intersection(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return run_rules(BooleanRule::Intersect, subject, clip);
}

IntResult difference(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return run_rules(BooleanRule::Difference, subject, clip);
}

IntResult xor_(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return run_rules(BooleanRule::Xor, subject, clip);
}

expected<std::vector<Polygon>, GeoError> shapes_to_polygons(const std::vector<Shape>& shapes) {
    std::vector<Polygon> out;
    out.reserve(shapes.size());
    for (const Shape& s : shapes) {
        auto ps = s.to_polygons();
        if (!ps) return unexpected(GeoError(std::move(ps).error()));
        for (Polygon& p : *ps) out.push_back(std::move(p));
    }
    return out;
}

ShapeResult union_shapes(const std::vector<Shape>& shapes) {
    auto polys = shapes_to_polygons(shapes);
    if (!polys) return unexpected(std::move(polys).error());
    auto r = union_(*polys);
    if (!r) return unexpected(GeoError(std::move(r).error()));
    return std::move(r->polygons);
}

namespace {

using PolygonOp = IntResult (*)(const std::vector<Polygon>&, const std::vector<Polygon>&);

ShapeResult binary_shape_op(const std::vector<Shape>& subject, const std::vector<Shape>& clip, PolygonOp op) {
    auto s = shapes_to_polygons(subject);
    if (!s) return unexpected(std::move(s).error());
    auto c = shapes_to_polygons(clip);
    if (!c) return unexpected(std::move(c).error());
    auto r = op(*s, *c);
    if (!r) return unexpected(GeoError(std::move(r).error()));
    return std::move(r->polygons);
}

}  // namespace

ShapeResult difference_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip) {
    return binary_shape_op(subject, clip, &difference);
}
ShapeResult intersection_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip) {
    return binary_shape_op(subject, clip, &intersection);
}
ShapeResult xor_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip) {
    return binary_shape_op(subject, clip, &xor_);
}

}  // namespace zor_core::geo::boolean
