#include "zor_core/drc/checks/edge_pair.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

#include "drc/checks/box_index.hpp"
#include "drc/checks/drawn_edges.hpp"
#include "drc/checks/segment_distance.hpp"
#include "drc/checks/side_tree.hpp"
#include "geo/boolean_snap.hpp"
#include "parallel.hpp"
#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/hull.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/geo/segment.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::drc::checks::edge_pair {

using i128 = __int128;

RingView RingView::owned(std::vector<Vertex> v) {
    RingView r;
    r.owned_ = std::move(v);
    r.view_ = r.owned_;
    return r;
}

RingView::RingView(const RingView& o) : owned_(o.owned_), view_(o.view_) {
    if (o.is_owned()) view_ = owned_;
}

RingView::RingView(RingView&& o) noexcept {
    const bool own = o.is_owned();
    owned_ = std::move(o.owned_);
    view_ = own ? std::span<const Vertex>(owned_) : o.view_;
}

RingView& RingView::operator=(const RingView& o) {
    if (this != &o) *this = RingView(o);
    return *this;
}

RingView& RingView::operator=(RingView&& o) noexcept {
    if (this != &o) {
        const bool own = o.is_owned();
        owned_ = std::move(o.owned_);
        view_ = own ? std::span<const Vertex>(owned_) : o.view_;
    }
    return *this;
}

RingView ensure_ccw(std::span<const Vertex> ring) {
    if (geo::doubled_signed_area(ring) < 0) return RingView::owned(std::vector<Vertex>(ring.rbegin(), ring.rend()));
    return RingView::borrowed(ring);
}

std::optional<std::pair<double, double>> near_interval(double distance, Vector2 a0, Vector2 a1, Vector2 b0,
                                                       Vector2 b1, double side) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Vector2 dA = a1 - a0, dB = b1 - b0;
    const double lA2 = dA.dot(dA), lB2 = dB.dot(dB);
    if (lA2 <= 0.0 || lB2 <= 0.0) return std::nullopt;

    // Side interval: c(s) = Bc + s C > 0.
    const double Bc = side * dA.cross(b0 - a0);
    const double C = side * dA.cross(dB);
    double side_lo, side_hi;
    if (C > 0.0) {
        side_lo = -Bc / C;
        side_hi = inf;
    } else if (C < 0.0) {
        side_lo = -inf;
        side_hi = -Bc / C;
    } else if (Bc > 0.0) {
        side_lo = -inf;
        side_hi = inf;
    } else {
        return std::nullopt;
    }

    double lower = inf, upper = -inf;
    auto count = [&](double lo, double hi) {
        if (hi > lo) {
            lower = std::min(lower, lo);
            upper = std::max(upper, hi);
        }
    };

    // Band: closer than `distance` to A's line, foot of the perpendicular on A.
    {
        double lo = side_lo, hi = side_hi;
        bool empty = false;
        const double lim = distance * std::sqrt(lA2);
        if (C > 0.0) {
            hi = std::min(hi, (lim - Bc) / C);
        } else if (C < 0.0) {
            lo = std::max(lo, (lim - Bc) / C);
        } else if (!(Bc < lim)) {
            empty = true;
        }
        const double E = (b0 - a0).dot(dA);
        const double V = dB.dot(dA);
        if (V > 0.0) {
            lo = std::max(lo, -E / V);
            hi = std::min(hi, (lA2 - E) / V);
        } else if (V < 0.0) {
            lo = std::max(lo, (lA2 - E) / V);
            hi = std::min(hi, -E / V);
        } else if (!(0.0 < E && E < lA2)) {
            empty = true;
        }
        if (!empty) count(lo, hi);
    }

    // Discs around A's end points.
    for (const Vector2 p : {a0, a1}) {
        const Vector2 w = b0 - p;
        const double R = w.dot(dB) / lB2;
        const double c = (w.dot(w) - distance * distance) / lB2;
        const double disc = R * R - c;
        if (disc >= 0.0) {
            const double r = std::sqrt(disc);
            count(std::max(-R - r, side_lo), std::min(r - R, side_hi));
        }
    }

    lower = std::max(lower, 0.0);
    upper = std::min(upper, 1.0);
    if (upper > lower) return std::make_pair(lower, upper);
    return std::nullopt;
}

namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kPi = 3.141592653589793;
// Two edges as drawn count as square to each other when the cosine between them is within this of
// 0: directions computed in floats from a path's drawn corners miss a right angle in the last bits.
constexpr double kSquareTolerance = 1e-7;
// The pair of a ribbon that no edge can shield (the marker of edges that touch).
constexpr uint32_t kNoPair = UINT32_MAX;

struct Edge {
    uint32_t ring;
    uint32_t index;
};

uint64_t vertex_key(Vertex v) {
    return (uint64_t(uint32_t(v.x)) << 32) | uint32_t(v.y);
}

bool corner_passes(bool external, double angle, i128 cross, i128 dot) {
    const double c = double(cross), d = double(dot);
    if (!external) {
        if (!(cross > 0)) return false;
        if (std::fabs(angle - 90.0) < 1e-6) return dot < 0;
        return angle > (kPi - std::atan2(c, d)) * kDegrees;
    }
    if (!(cross < 0)) return false;
    if (std::fabs(angle - 90.0) < 1e-6) return dot < 0;
    return angle > (std::atan2(c, d) + kPi) * kDegrees;
}

// Whether p lies on the closed segment u–v (collinear by exact products, inside its box).
bool on_segment(Vertex p, Vertex u, Vertex v) {
    return geo::segment::orient(u, v, p) == 0 && geo::segment::in_box(u, v, p);
}

// Where segment c0-c1 meets segment s0-s1 (ends included), unless they are parallel.
std::optional<Vector2> cut_point(Vector2 c0, Vector2 c1, Vector2 s0, Vector2 s1) {
    const Vector2 dc = c1 - c0, ds = s1 - s0;
    const double d0 = ds.cross(c0 - s0), d1 = ds.cross(c1 - s0);
    const double e0 = dc.cross(s0 - c0), e1 = dc.cross(s1 - c0);
    if (d0 == d1) return std::nullopt;
    if ((d0 > 0.0 && d1 > 0.0) || (d0 < 0.0 && d1 < 0.0) || (e0 > 0.0 && e1 > 0.0) || (e0 < 0.0 && e1 < 0.0))
        return std::nullopt;
    return c0 + (d0 / (d0 - d1)) * dc;
}

double shoelace(const std::vector<Vector2>& r) {
    double s = 0.0;
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) s += r[i].x * r[(i + 1) % n].y - r[(i + 1) % n].x * r[i].y;
    return 0.5 * s;
}



// The smallest marker over integer points that hold no area: a rhombus whose long diagonal runs a
// unit past the two points farthest apart and whose short one is 2 long (over a single point, the
// diamond that marks touching edges).
PolygonF64 marker_over(std::vector<Vertex> pts) {
    std::sort(pts.begin(), pts.end(), [](Vertex a, Vertex b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // The farthest two lie on the hull; points on one line have their ends first and last.
    std::vector<Vertex> ends = geo::convex_hull(pts);
    if (ends.empty()) ends = {pts.front(), pts.back()};
    Vector2 p = Vector2::from(ends.front()), q = p;
    double farthest = 0.0;
    for (size_t i = 0; i < ends.size(); ++i)
        for (size_t j = i + 1; j < ends.size(); ++j) {
            const Vector2 a = Vector2::from(ends[i]), b = Vector2::from(ends[j]);
            if ((b - a).length() > farthest) {
                farthest = (b - a).length();
                p = a;
                q = b;
            }
        }
    const Vector2 u = farthest > 0.0 ? (1.0 / farthest) * (q - p) : Vector2{1.0, 0.0};
    const Vector2 mid = 0.5 * (p + q), n = u.perp();
    return PolygonF64(std::vector<Vector2>{p - u, mid - n, q + u, mid + n});
}

// Ribbons across a diagonal neck can be thinner than a unit. Uniting them on the integer grid
// routes their long edges through the pixels of each other's corners, and a group of such
// slivers can vanish entirely although each one has area: the narrow place would go unreported.
// Every ribbon whose box meets no united region is therefore gathered with the lost ribbons
// whose boxes touch it, and each group comes back as the convex hull of its corners. With
// `every_pair`, a group whose hull has no more than a unit of area (a gap between two corners a
// fraction under the rule, whose ribbon is shorter than a unit) comes back as a small marker.
void restore_lost_ribbons(const std::vector<geo::Polygon>& ribbons, std::vector<PolygonF64>& out,
                          uint64_t& probes, bool every_pair) {
    std::vector<geo::EdgeBox> kept;
    kept.reserve(out.size());
    for (const PolygonF64& p : out) kept.push_back(geo::bounds(p.vertices()));
    // One flat index: a grid holding a list for each cell allocates once for each of a million
    // regions (isolated shapes under a width rule).
    const BoxIndex index(kept, 1.0);

    struct Lost {
        geo::EdgeBox box;
        size_t ribbon;
    };
    std::vector<Lost> lost;
    for (size_t i = 0; i < ribbons.size(); ++i) {
        const geo::EdgeBox b = geo::bounds(ribbons[i].vertices());
        const bool met = index.any(b, &probes);
        if (!met) lost.push_back({b, i});
    }
    if (lost.empty()) return;

    // Groups of touching boxes: sweep in x, joining each box with the later ones that start
    // before it ends.
    std::sort(lost.begin(), lost.end(), [](const Lost& a, const Lost& b) { return a.box.min_x < b.box.min_x; });
    std::vector<size_t> parent(lost.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto find = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t i = 0; i < lost.size(); ++i)
        for (size_t j = i + 1; j < lost.size() && lost[j].box.min_x <= lost[i].box.max_x; ++j)
            if (geo::boxes_meet(lost[i].box, lost[j].box)) parent[find(j)] = find(i);

    std::vector<std::vector<Vertex>> groups(lost.size());
    for (size_t i = 0; i < lost.size(); ++i) {
        const auto vs = ribbons[lost[i].ribbon].vertices();
        auto& g = groups[find(i)];
        g.insert(g.end(), vs.begin(), vs.end());
    }
    for (std::vector<Vertex>& g : groups) {
        if (g.empty()) continue;
        std::vector<Vertex> hull = geo::convex_hull(g);
        if (hull.size() >= 3) {
            PolygonF64 p = PolygonF64::from_polygon(geo::Polygon(std::move(hull)));
            if (std::fabs(p.signed_area()) > 1.0) {
                out.push_back(std::move(p));
                continue;
            }
        }
        if (every_pair) out.push_back(marker_over(std::move(g)));
    }
}

// A hierarchy of boxes (halved across their longer side down to a few) for the boxes a query box
// touches, or whether it touches any.
class BoxTree {
public:
    BoxTree(const std::vector<geo::EdgeBox>& boxes, std::vector<uint32_t> ids) : boxes_(boxes), ids_(std::move(ids)) {
        if (!ids_.empty()) build(0, ids_.size());
    }
    geo::EdgeBox bounds() const { return nodes_.empty() ? geo::EdgeBox{} : nodes_[0].box; }
    template <class F>
    void each_touching(const geo::EdgeBox& q, F&& f) const {
        walk(q, [&](uint32_t j) {
            f(j);
            return false;
        });
    }
    bool any_touching(const geo::EdgeBox& q) const {
        return walk(q, [](uint32_t) { return true; });
    }

private:
    struct Node {
        geo::EdgeBox box;
        uint32_t lo, hi, right;  // its boxes ids_[lo, hi); the left child follows it
    };
    static constexpr uint32_t kLeaf = 8;

    uint32_t build(size_t lo, size_t hi) {
        geo::EdgeBox b = boxes_[ids_[lo]];
        for (size_t i = lo + 1; i < hi; ++i) {
            const geo::EdgeBox& c = boxes_[ids_[i]];
            b = {std::min(b.min_x, c.min_x), std::min(b.min_y, c.min_y), std::max(b.max_x, c.max_x),
                 std::max(b.max_y, c.max_y)};
        }
        const uint32_t at = uint32_t(nodes_.size());
        nodes_.push_back({b, uint32_t(lo), uint32_t(hi), 0});
        if (hi - lo > kLeaf) {
            const bool by_x = b.max_x - b.min_x >= b.max_y - b.min_y;
            const size_t mid = lo + (hi - lo) / 2;
            std::nth_element(ids_.begin() + std::ptrdiff_t(lo), ids_.begin() + std::ptrdiff_t(mid),
                             ids_.begin() + std::ptrdiff_t(hi), [&](uint32_t p, uint32_t q) {
                                 const geo::EdgeBox &u = boxes_[p], &v = boxes_[q];
                                 return by_x ? u.min_x + u.max_x < v.min_x + v.max_x
                                             : u.min_y + u.max_y < v.min_y + v.max_y;
                             });
            build(lo, mid);
            const uint32_t right = build(mid, hi);
            nodes_[at].right = right;
        }
        return at;
    }
    // Calls hit for each box touching q until it returns true; whether one did.
    template <class F>
    bool walk(const geo::EdgeBox& q, F&& hit) const {
        if (nodes_.empty()) return false;
        std::array<uint32_t, 128> stack;  // a pending right child per level
        size_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const uint32_t at = stack[--top];
            const Node& n = nodes_[at];
            if (!geo::boxes_meet(n.box, q)) continue;
            if (n.hi - n.lo <= kLeaf) {
                for (uint32_t i = n.lo; i < n.hi; ++i)
                    if (geo::boxes_meet(boxes_[ids_[i]], q) && hit(ids_[i])) return true;
                continue;
            }
            stack[top++] = n.right;
            stack[top++] = at + 1;
        }
        return false;
    }

    const std::vector<geo::EdgeBox>& boxes_;
    std::vector<uint32_t> ids_;
    std::vector<Node> nodes_;
};

// Rings per union at the bottom of a merge tree, and results per union above it.
constexpr size_t kBatch = 4;
constexpr size_t kFanIn = 8;

// Unions of one tree level that run on several cores; below this many the threads cost more than
// they save. The grouping is fixed before any thread starts, so the result never depends on them.
constexpr size_t kParallelUnions = 8;
constexpr unsigned kMaxThreads = 8;

// Calls unite_one(i) for i in [0, count): spread over the cores when there are enough.
template <class F>
void for_each_union(size_t count, F&& unite_one) {
    const unsigned threads =
        count >= kParallelUnions ? std::min(kMaxThreads, parallel::available_cores()) : 1u;
    parallel::for_each_index(count, threads, unite_one);
}

// The material of one large group of touching rings as a merge tree: a few rings at a time in the
// order they came (the sweep emits the ribbons of one edge together, and those overlap most), then
// a few results at a time, level by level. The unions of a level are independent of one another.
// Where thousands of long ribbons cross each other, the unions of the upper levels find their
// inputs crossing everywhere: their outlines grow by the crossings (tens of thousands of vertices
// from a few thousand), and the engine's time grows faster still. What a level adds to the
// outlines it was given is charged to the budget, and a spent budget stops the tree before the
// next level; where the ribbons merely overlap, the outlines shrink level by level and cost nothing.
// The crossings a union keeps inside its result show in no outline, and one level of half a million
// long ribbons can find tens of millions of them: its unions run under `meter`, which stops them
// mid-level as soon as the pairs they test pass the budget.
std::vector<geo::Polygon> unite_as_tree(const std::vector<geo::Polygon>& polys, const std::vector<uint32_t>& members,
                                        PairBudget* budget, geo::boolean_snap::WorkMeter* meter) {
    std::vector<std::vector<geo::Polygon>> level((members.size() + kBatch - 1) / kBatch);
    for_each_union(level.size(), [&](size_t b) {
        const geo::boolean_snap::MeterScope metered(meter);
        const size_t k = b * kBatch;
        std::vector<geo::Polygon> batch;
        for (size_t q = k; q < std::min(members.size(), k + kBatch); ++q) batch.push_back(polys[members[q]]);
        level[b] = shared::unite(batch);
    });
    auto vertices = [](const std::vector<std::vector<geo::Polygon>>& results) {
        uint64_t n = 0;
        for (const auto& rs : results)
            for (const geo::Polygon& p : rs) n += p.size();
        return n;
    };
    uint64_t given = 0;
    for (uint32_t m : members) given += polys[m].size();
    auto charge = [&](const std::vector<std::vector<geo::Polygon>>& results) {
        if (!budget) return false;
        if (meter && meter->spent()) return true;
        const uint64_t made = vertices(results);
        if (made > given) budget->outline += made - given;
        given = made;
        return budget->spent();
    };
    if (charge(level)) return {};
    while (level.size() > 1) {
        std::vector<std::vector<geo::Polygon>> next((level.size() + kFanIn - 1) / kFanIn);
        for_each_union(next.size(), [&](size_t b) {
            const geo::boolean_snap::MeterScope metered(meter);
            const size_t k = b * kFanIn;
            std::vector<geo::Polygon> merged = std::move(level[k]);
            const size_t end = std::min(level.size(), k + kFanIn);
            for (size_t q = k + 1; q < end; ++q)
                merged.insert(merged.end(), std::make_move_iterator(level[q].begin()),
                              std::make_move_iterator(level[q].end()));
            if (end > k + 1 && !merged.empty()) merged = shared::unite(merged);
            next[b] = std::move(merged);
        });
        level = std::move(next);
        if (charge(level)) return {};
    }
    return level.empty() ? std::vector<geo::Polygon>{} : std::move(level[0]);
}

// The material of the ribbons (each counter-clockwise). One engine call costs what the arrangement
// of all their edges costs, and where the edges of a shape crowd together (a staircase of unit
// steps near a sharp corner) thousands of ribbons overlap: each crosses most of its neighbours,
// and one group then holds tens of millions of crossings, all of them inside the result. A group
// of touching boxes that is crowded somewhere (more than kCrowdedCell boxes in one cell of the
// boxes' mean extent) is therefore merged as a tree, each union seeing only outlines that survived
// the level below; every other ring goes to the engine in one call, as before.
std::vector<geo::Polygon> unite_ribbons(const std::vector<geo::Polygon>& polys, PairBudget* budget,
                                        geo::boolean_snap::WorkMeter* meter) {
    constexpr size_t kCrowdedCell = 24;
    if (polys.size() <= kCrowdedCell) return shared::unite(polys);
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(polys.size());
    for (const geo::Polygon& p : polys) boxes.push_back(geo::bounds(p.vertices()));
    std::vector<uint32_t> parent(polys.size());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto find = [&](uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // Groups from a grid of the boxes' mean extent: boxes sharing a cell are tested pairwise, and
    // a crowded cell is taken as one group whole (a little coarser than touching, and never
    // quadratic in the overlap). A box over many cells is tested against the occupied ones.
    double extent = 0.0;
    for (const geo::EdgeBox& b : boxes) extent += std::max(b.max_x - b.min_x, b.max_y - b.min_y);
    const double cell = std::max(1.0, extent / double(boxes.size()));
    auto coord = [&](double v) { return int64_t(std::floor(v / cell)); };
    auto key = [](int64_t x, int64_t y) { return uint64_t(uint32_t(x)) << 32 | uint64_t(uint32_t(y)); };
    constexpr int64_t kManyCells = 256;
    // Cells as runs of a sorted (cell, ring) list: one allocation, where a map of lists would make
    // one per occupied cell on every width check of an ordinary layer.
    std::vector<std::pair<uint64_t, uint32_t>> filed;
    filed.reserve(boxes.size());
    std::vector<uint32_t> wide;
    for (uint32_t i = 0; i < boxes.size(); ++i) {
        const int64_t x0 = coord(boxes[i].min_x), x1 = coord(boxes[i].max_x);
        const int64_t y0 = coord(boxes[i].min_y), y1 = coord(boxes[i].max_y);
        if (double(x1 - x0 + 1) * double(y1 - y0 + 1) > double(kManyCells)) {
            wide.push_back(i);
            continue;
        }
        for (int64_t x = x0; x <= x1; ++x)
            for (int64_t y = y0; y <= y1; ++y) filed.emplace_back(key(x, y), i);
    }
    std::sort(filed.begin(), filed.end());
    std::vector<std::span<const std::pair<uint64_t, uint32_t>>> cells;
    bool any_crowded = false;
    for (size_t a = 0; a < filed.size();) {
        size_t b = a + 1;
        while (b < filed.size() && filed[b].first == filed[a].first) ++b;
        cells.emplace_back(filed.data() + a, b - a);
        any_crowded = any_crowded || b - a > kCrowdedCell;
        a = b;
    }
    // Without a crowded cell there is no tree to build: the pairwise tests below would only find
    // groups that all go to the one call anyway.
    if (!any_crowded) return shared::unite(polys);
    std::vector<uint32_t> crowded;
    for (const auto& list : cells) {
        if (list.size() > kCrowdedCell) {
            for (size_t q = 1; q < list.size(); ++q) parent[find(list[q].second)] = find(list[0].second);
            crowded.push_back(list[0].second);
            continue;
        }
        for (size_t a = 0; a < list.size(); ++a)
            for (size_t b = a + 1; b < list.size(); ++b)
                if (geo::boxes_meet(boxes[list[a].second], boxes[list[b].second]))
                    parent[find(list[b].second)] = find(list[a].second);
    }
    // A box over many cells against the others through trees of boxes, not one by one: at a
    // distance far beyond the features there are thousands of such boxes beside a million others.
    // A crowded cell's rings are one group already, so a wide box joins it on touching any one of
    // them; every other ring is met once, however many cells it is filed in.
    if (!wide.empty()) {
        std::vector<uint32_t> loose;
        std::vector<uint8_t> met(polys.size(), 0);
        std::vector<BoxTree> crowds;
        std::vector<geo::EdgeBox> crowd_boxes;
        std::vector<uint32_t> crowd_ring;
        for (const auto& list : cells) {
            if (list.size() > kCrowdedCell) {
                std::vector<uint32_t> ids;
                ids.reserve(list.size());
                for (const auto& entry : list) ids.push_back(entry.second);
                crowds.emplace_back(boxes, std::move(ids));
                crowd_boxes.push_back(crowds.back().bounds());
                crowd_ring.push_back(list[0].second);
                continue;
            }
            for (const auto& entry : list)
                if (!met[entry.second]) {
                    met[entry.second] = 1;
                    loose.push_back(entry.second);
                }
        }
        std::vector<uint32_t> crowd_ids(crowds.size());
        for (uint32_t c = 0; c < crowd_ids.size(); ++c) crowd_ids[c] = c;
        const BoxTree crowd_tree(crowd_boxes, std::move(crowd_ids));
        const BoxTree loose_tree(boxes, std::move(loose));
        const BoxTree wide_tree(boxes, wide);
        for (uint32_t w : wide) {
            const geo::EdgeBox& b = boxes[w];
            auto join = [&](uint32_t j) { parent[find(j)] = find(w); };
            wide_tree.each_touching(b, join);
            loose_tree.each_touching(b, join);
            crowd_tree.each_touching(b, [&](uint32_t c) {
                if (find(crowd_ring[c]) != find(w) && crowds[c].any_touching(b)) join(crowd_ring[c]);
            });
        }
    }
    if (crowded.empty()) return shared::unite(polys);
    std::vector<uint8_t> is_crowded(polys.size(), 0);
    for (uint32_t i : crowded) is_crowded[find(i)] = 1;
    std::vector<std::vector<uint32_t>> groups(polys.size());
    for (uint32_t i = 0; i < polys.size(); ++i)
        if (is_crowded[find(i)]) groups[find(i)].push_back(i);
    std::vector<geo::Polygon> direct;
    std::vector<const std::vector<uint32_t>*> large;
    for (uint32_t i = 0; i < polys.size(); ++i) {
        // Groups keep the order of their first ring, and the rings of the one call their order.
        const uint32_t r = find(i);
        if (is_crowded[r]) {
            if (groups[r].front() == i) large.push_back(&groups[r]);
            continue;
        }
        direct.push_back(polys[i]);
    }
    std::vector<geo::Polygon> out = direct.empty() ? std::vector<geo::Polygon>{} : shared::unite(direct);
    for (const auto* g : large) {
        for (geo::Polygon& p : unite_as_tree(polys, *g, budget, meter)) out.push_back(std::move(p));
        if (budget && budget->spent()) return {};
    }
    return out;
}

// The ribbons a bounded sweep may hold once `edges` edges are swept: `most`, and `per_edge` more
// for each of them, saturating.
size_t ribbons_allowed(size_t most, size_t per_edge, size_t edges) {
    if (per_edge == 0) return most;
    if (edges > (SIZE_MAX - most) / per_edge) return SIZE_MAX;
    return most + per_edge * edges;
}

}  // namespace

bool sweep(std::span<const RingView> rings, const EdgePairOptions& opts, bool external,
           std::vector<PolygonF64>& same_ring, std::vector<PolygonF64>& cross_ring, const geo::EdgeGrid* focus,
           size_t most, PairBudget* budget, uint64_t* tested, size_t per_edge) {
    const double distance = opts.distance;
    if (!(distance > 0.0)) return true;
    const size_t held = same_ring.size() + cross_ring.size();

    std::vector<Edge> edges;
    std::vector<geo::EdgeBox> boxes;
    std::vector<uint64_t> endpoints;
    for (size_t r = 0; r < rings.size(); ++r) {
        const auto vs = rings[r].vertices();
        const size_t n = vs.size();
        if (n == 0) continue;
        const std::vector<bool> slit =
            geo::keyhole::find_slit_edges(std::vector<Vertex>(vs.begin(), vs.end())).is_slit;
        for (size_t i = 0; i < n; ++i) {
            if (i < slit.size() && slit[i]) continue;
            const Vertex a = vs[i], b = vs[(i + 1) % n];
            edges.push_back({uint32_t(r), uint32_t(i)});
            boxes.push_back({double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), double(std::max(a.x, b.x)),
                             double(std::max(a.y, b.y))});
            endpoints.push_back(vertex_key(a));
            endpoints.push_back(vertex_key(b));
        }
    }
    if (budget) budget->edges += edges.size();
    if (edges.empty()) return true;
    std::sort(endpoints.begin(), endpoints.end());
    auto endpoint_count = [&](Vertex v) {
        const uint64_t k = vertex_key(v);
        auto [lo, hi] = std::equal_range(endpoints.begin(), endpoints.end(), k);
        return size_t(hi - lo);
    };

    // Small sweeps (a single rectangle or a short ring, the common region of a width check) scan
    // the later edges directly: same candidates in the same order, without building an index.
    constexpr size_t kScanLimit = 48;
    const bool scan = edges.size() <= kScanLimit;
    // A distance beyond a good part of the layer makes most edges candidates of each edge, and
    // the pairs grow with the square of the edges although most of them lie wholly behind one
    // another (the far side of a disc, a convex outline): the side tree skips those in blocks. Its
    // candidates are the index's, less pairs that can give nothing, in the same order. A budgeted
    // sweep keeps the index, whose candidate count is what its budget measures.
    geo::EdgeBox all{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const geo::EdgeBox& b : boxes) {
        all.min_x = std::min(all.min_x, b.min_x);
        all.min_y = std::min(all.min_y, b.min_y);
        all.max_x = std::max(all.max_x, b.max_x);
        all.max_y = std::max(all.max_y, b.max_y);
    }
    const bool sided = !scan && budget == nullptr &&
                       8.0 * distance >= std::max(all.max_x - all.min_x, all.max_y - all.min_y);
    BoxIndex index;
    SideTree tree;
    if (sided) {
        std::vector<std::pair<Vertex, Vertex>> ends;
        ends.reserve(edges.size());
        for (const Edge e : edges) {
            const auto vs = rings[e.ring].vertices();
            ends.emplace_back(vs[e.index], vs[(e.index + 1) % vs.size()]);
        }
        tree = SideTree(ends, boxes);
    } else if (!scan) {
        index = BoxIndex(boxes, distance);
    }

    std::vector<bool> flagged;
    if (focus) {
        flagged.resize(edges.size());
        for (size_t k = 0; k < edges.size(); ++k) flagged[k] = focus->hits_any(boxes[k]);
    }
    // With a focus only pairs with an edge near it count. Where few edges are near (a repair's
    // rescan around the blocks it changed, on an outline of tens of thousands of edges), an edge
    // that is not near looks its candidates up among the near ones only, instead of listing all its
    // neighbours to skip them: the same pairs in the same order.
    BoxIndex near_index;
    std::vector<uint32_t> near_ids, near_before;
    if (focus && !scan && !sided) {
        for (size_t k = 0; k < edges.size(); ++k)
            if (flagged[k]) near_ids.push_back(uint32_t(k));
        if (2 * near_ids.size() < edges.size()) {
            std::vector<geo::EdgeBox> near_boxes;
            near_boxes.reserve(near_ids.size());
            for (uint32_t k : near_ids) near_boxes.push_back(boxes[k]);
            near_index = BoxIndex(near_boxes, distance);
            near_before.resize(edges.size());
            uint32_t c = 0;
            for (size_t k = 0; k < edges.size(); ++k) {
                near_before[k] = c;
                c += flagged[k];
            }
        } else {
            near_ids.clear();
        }
    }

    std::optional<i128> exact;
    if (distance >= 0.0 && distance <= 4.611686018427388e18 && std::floor(distance) == distance) {
        const i128 d = i128(int64_t(distance));
        exact = d * d;
    }
    const double side = external ? -1.0 : 1.0;
    const bool has_angle = opts.angle_limit.has_value();
    const double angle = has_angle ? *opts.angle_limit : 0.0;

    // Edges along a path's edges, where they were drawn; the others as they stand.
    std::vector<uint32_t> drawn_at;
    std::vector<std::pair<Vector2, Vector2>> drawn_ends;
    if (opts.drawn && !opts.drawn->empty()) {
        drawn_at.assign(edges.size(), UINT32_MAX);
        DrawnEdges::Scratch scratch;
        std::span<const DrawnEdges::Moved> moved;
        size_t next = 0;
        for (size_t k = 0; k < edges.size(); ++k) {
            if (k == 0 || edges[k].ring != edges[k - 1].ring) {
                moved = opts.drawn->moved_edges(rings[edges[k].ring].vertices(), scratch);
                next = 0;
            }
            // The ring's edges come in order, slits left out, and so do its moved ones.
            const uint32_t i = edges[k].index;
            while (next < moved.size() && moved[next].edge < i) ++next;
            if (next == moved.size() || moved[next].edge != i) continue;
            drawn_at[k] = uint32_t(drawn_ends.size());
            drawn_ends.push_back(moved[next].drawn);
        }
        if (drawn_ends.empty()) drawn_at.clear();
    }
    auto is_drawn = [&](size_t e) { return !drawn_at.empty() && drawn_at[e] != UINT32_MAX; };
    auto ends_of = [&](size_t e, Vertex a, Vertex b) {
        return is_drawn(e) ? drawn_ends[drawn_at[e]] : std::pair{Vector2::from(a), Vector2::from(b)};
    };
    // Where an edge was drawn lies up to half a diagonal from where it stands: the candidates of an
    // edge are looked for that much further.
    const double reach = drawn_at.empty() ? distance : distance + 2.0;
    // A distance between edges as drawn is closer than the threshold only by more than the float
    // arithmetic that placed them may be off, so that a wire drawn exactly as wide as its rule is
    // not narrower by a last bit.
    auto drawn_tolerance = [&](Vector2 a0, Vector2 a1, Vector2 b0, Vector2 b1) {
        const double m = std::max({std::fabs(a0.x), std::fabs(a0.y), std::fabs(a1.x), std::fabs(a1.y), std::fabs(b0.x),
                                   std::fabs(b0.y), std::fabs(b1.x), std::fabs(b1.y)});
        return 64.0 * std::numeric_limits<double>::epsilon() * (m + distance);
    };

    // The edges that may cut across a ribbon: those whose boxes touch its box.
    auto edges_meeting = [&](const geo::EdgeBox& box, std::vector<uint32_t>& found) {
        found.clear();
        if (scan) {
            for (size_t m = 0; m < edges.size(); ++m)
                if (geo::boxes_meet(boxes[m], box)) found.push_back(uint32_t(m));
        } else {
            index.query(box, found);
        }
    };
    // A ribbon spans the near parts of its two edges; its other two sides run from one edge to the
    // other. An edge of the outline that crosses both of those sides cuts the ribbon in two, and
    // the ribbon then measures across the other side of the boundary (a width across a gap, a gap
    // across metal): no finding. The same rule as KLayout's shielded checks.
    //
    // Such an edge separates the two near parts inside the ribbon, so it crosses the segment between
    // their middles: only the edges near that segment are tried, and where the distance spans the
    // layer (a segment's box then holds much of it) only those the side tree finds straddling its
    // line. Even so, where hundreds of thousands of ribbons reach across thousands of edges,
    // trying them is work of the kind uniting those ribbons is: it is charged to the meter of the
    // unions open on the calling thread, and a spent meter ends the sweep (its caller sees the
    // meter spent and drops the findings).
    geo::boolean_snap::WorkMeter* const meter = opts.shielded ? geo::boolean_snap::open_meter() : nullptr;
    auto shielded = [&](const std::vector<Vector2>& ring, size_t k, size_t j, std::vector<uint32_t>& found) {
        const Vector2 s1a = ring[1], s1b = ring[2], s2a = ring[3], s2b = ring[0];
        auto shields = [&](uint32_t m) {
            if (m == k || m == j) return false;
            const auto vs = rings[edges[m].ring].vertices();
            const Vector2 c0 = Vector2::from(vs[edges[m].index]), c1 = Vector2::from(vs[(edges[m].index + 1) % vs.size()]);
            const auto x1 = cut_point(c0, c1, s1a, s1b);
            if (!x1) return false;
            const auto x2 = cut_point(c0, c1, s2a, s2b);
            if (!x2) return false;
            if ((*x1 - *x2).dot(*x1 - *x2) > 1e-18) return true;
            // Both sides meet at one point (the two edges touch there): the edge shields when it
            // passes through that point rather than ending on it.
            return (s1b - s1a).cross(c0 - s1a) != 0.0 && (s2b - s2a).cross(c1 - s2a) != 0.0;
        };
        const Vector2 from = 0.5 * (ring[0] + ring[1]), to = 0.5 * (ring[2] + ring[3]);
        const geo::EdgeBox along{std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x),
                                 std::max(from.y, to.y)};
        if (sided)
            tree.crossing(along, from, to, found);
        else
            edges_meeting(along, found);
        if (meter) meter->add(2 * found.size());  // each candidate is tried against both sides
        for (uint32_t m : found)
            if (shields(m)) return true;
        return false;
    };
    // Whether a corner between edges e1 and e2 given as floats (where a path's edges were drawn) is
    // sharper than the limit: as corner_passes, with the turn of a square corner drawn at 45° taken
    // as square although its float directions may miss it in the last bits.
    auto sharp_drawn = [&](Vector2 e1, Vector2 e2) {
        const double cross = e1.cross(e2), dot = e1.dot(e2), scale = kSquareTolerance * e1.length() * e2.length();
        if (!external ? !(cross > scale) : !(cross < -scale)) return false;
        if (std::fabs(angle - 90.0) < 1e-6) return dot < -scale;
        return external ? angle > (std::atan2(cross, dot) + kPi) * kDegrees
                        : angle > (kPi - std::atan2(cross, dot)) * kDegrees;
    };
    // Edges of ribbons that face each other: opposite directions, beyond the rounding of drawn ones.
    auto opposed_drawn = [](Vector2 dk, Vector2 dj) {
        const double dot = dk.dot(dj);
        if (!(dot < 0.0)) return false;
        // Squared, where the lengths' rounding cannot tip it; the two roots only near the tolerance.
        const double kk = dk.length_squared(), jj = dj.length_squared();
        if (kk > 1e-100 && jj > 1e-100 && kk < 1e100 && jj < 1e100) {
            const double bar = kSquareTolerance * kSquareTolerance * kk * jj;
            if (dot * dot > bar * (1.0 + 1e-9)) return true;
            if (dot * dot < bar * (1.0 - 1e-9)) return false;
        }
        return dot < -kSquareTolerance * dk.length() * dj.length();
    };
    // Where the ribbons go: with shielding, each with its pair of edges, for the shield test once
    // all pairs are known.
    struct Sink {
        std::vector<PolygonF64>& ribbons;
        std::vector<std::pair<uint32_t, uint32_t>>* pairs;
        void add(std::vector<Vector2> ring, uint32_t k, uint32_t j) {
            ribbons.emplace_back(std::move(ring));
            if (pairs) pairs->emplace_back(k, j);
        }
    };
    // Whether some of each edge lies on the measured side of the other (inside the material for a
    // width, outside it for a gap): on the grid, and as drawn.
    auto sides_face = [side](Vertex a0, Vertex a1, Vertex b0, Vertex b1) {
        auto some_beside = [side](Vertex p0, Vertex p1, Vertex q0, Vertex q1) {
            const i128 c0 = geo::segment::orient(p0, p1, q0), c1 = geo::segment::orient(p0, p1, q1);
            return side > 0.0 ? (c0 > 0 || c1 > 0) : (c0 < 0 || c1 < 0);
        };
        return some_beside(a0, a1, b0, b1) && some_beside(b0, b1, a0, a1);
    };
    auto sides_face_drawn = [side](Vector2 a0, Vector2 a1, Vector2 b0, Vector2 b1) {
        auto some_beside = [side](Vector2 p0, Vector2 p1, Vector2 q0, Vector2 q1) {
            const Vector2 d = p1 - p0;
            return side * d.cross(q0 - p0) > 0.0 || side * d.cross(q1 - p0) > 0.0;
        };
        return some_beside(a0, a1, b0, b1) && some_beside(b0, b1, a0, a1);
    };
    // `under`: the pair is known closer than the distance, so its ribbon is a finding however small.
    auto facing = [&](Vector2 fa0, Vector2 fa1, Vector2 fb0, Vector2 fb1, size_t k, size_t j, Sink& out, bool under) {
        const auto Ij = near_interval(distance, fa0, fa1, fb0, fb1, side);
        if (!Ij) return;
        const auto Ik = near_interval(distance, fb0, fb1, fa0, fa1, side);
        if (!Ik) return;
        const Vector2 dK = fa1 - fa0, dJ = fb1 - fb0;
        const Vector2 P0 = fa0 + Ik->first * dK, P1 = fa0 + Ik->second * dK;
        const Vector2 Q0 = fb0 + Ij->first * dJ, Q1 = fb0 + Ij->second * dJ;
        std::vector<Vector2> ring = (Q0 - Q1).dot(dK) >= 0.0 ? std::vector<Vector2>{P0, P1, Q0, Q1}
                                                             : std::vector<Vector2>{P0, P1, Q1, Q0};
        const double area = std::fabs(shoelace(ring));
        if (!(area > 1.0) && !(under && area > 0.0)) return;
        out.add(std::move(ring), uint32_t(k), uint32_t(j));
    };

    // The edges of a ring's pairs (everything, when the distance spans the rings) go in blocks to
    // the cores; each block keeps its findings apart and they are joined in block order, so the
    // findings come in the order of one pass.
    auto pairs_of = [&](size_t k, std::vector<uint32_t>& cands, Sink& same_out, Sink& cross_out) {
        const geo::EdgeBox& bk = boxes[k];
        const geo::EdgeBox grown = geo::grown(bk, reach);
        if (scan) {
            cands.clear();
            for (size_t j = k + 1; j < edges.size(); ++j)
                if (geo::boxes_meet(boxes[j], grown)) cands.push_back(uint32_t(j));
        }
        const Edge ek = edges[k];
        const auto rk = rings[ek.ring].vertices();
        const size_t nk = rk.size();
        const Vertex a0 = rk[ek.index], a1 = rk[(ek.index + 1) % nk];
        if (sided) {
            tree.query(grown, int64_t(k), a0, a1, external ? -1 : 1, cands);
        } else if (!near_before.empty() && !flagged[k]) {
            // The near edges after k: their positions among the near ones start at near_before[k].
            near_index.query(grown, cands, int64_t(near_before[k]) - 1);
            for (uint32_t& j : cands) j = near_ids[j];
        } else if (!scan) {
            index.query(grown, cands, int64_t(k));
        }
        if (cands.empty()) return;
        const i128 dKx = int64_t(a1.x) - a0.x, dKy = int64_t(a1.y) - a0.y;
        const bool k_drawn = is_drawn(k);
        for (uint32_t j : cands) {
            if (focus && !flagged[k] && !flagged[j]) continue;
            const Edge ej = edges[j];
            const bool same = ej.ring == ek.ring;
            if (!external && !same) continue;
            Sink& out = same ? same_out : cross_out;
            const auto rj = rings[ej.ring].vertices();
            const size_t nj = rj.size();
            const Vertex b0 = rj[ej.index], b1 = rj[(ej.index + 1) % nj];
            const i128 dJx = int64_t(b1.x) - b0.x, dJy = int64_t(b1.y) - b0.y;
            const i128 dot = dKx * dJx + dKy * dJy;
            // Where one of the two lies along a path's edge, both are measured as drawn.
            const bool as_drawn = k_drawn || is_drawn(j);
            const auto [fa0, fa1] = ends_of(k, a0, a1);
            const auto [fb0, fb1] = ends_of(j, b0, b1);

            // Neighbours around a corner vertex t, or a corner across a keyhole slit (the two edges
            // meet head to tail at an ordinary vertex): tested as a corner. `into_t` is whether
            // edge k is the one that comes into the corner.
            std::optional<bool> corner_into_t;
            std::optional<i128> slit_cross;
            if (same) {
                if (ej.index == (ek.index + 1) % nk)
                    corner_into_t = true;
                else if ((ej.index + 1) % nj == ek.index)
                    corner_into_t = false;
            }
            const bool touching = !corner_into_t && geo::segment::segments_touch_or_cross(a0, a1, b0, b1);
            if (same && touching) {
                if (a1 == b0 && endpoint_count(a1) == 2) {
                    corner_into_t = true;
                    slit_cross = dKx * dJy - dKy * dJx;
                } else if (b1 == a0 && endpoint_count(a0) == 2) {
                    corner_into_t = false;
                    slit_cross = dJx * dKy - dJy * dKx;
                }
            }
            if (corner_into_t) {
                if (!has_angle) continue;
                if (as_drawn) {
                    const Vector2 dk = fa1 - fa0, dj = fb1 - fb0;
                    if (opposed_drawn(dk, dj) && sharp_drawn(*corner_into_t ? dk : dj, *corner_into_t ? dj : dk))
                        facing(fa0, fa1, fb0, fb1, k, j, out, false);
                    continue;
                }
                if (dot >= 0) continue;
                i128 cross;
                if (slit_cross) {
                    cross = *slit_cross;
                } else {
                    const size_t t = *corner_into_t ? ej.index : ek.index;
                    const Vertex vp = rk[(t + nk - 1) % nk], vt = rk[t], vn = rk[(t + 1) % nk];
                    const i128 e1x = int64_t(vt.x) - vp.x, e1y = int64_t(vt.y) - vp.y;
                    const i128 e2x = int64_t(vn.x) - vt.x, e2y = int64_t(vn.y) - vt.y;
                    cross = e1x * e2y - e1y * e2x;
                }
                // A corner sharper than the limit closes to nothing at its tip: under a rule it is a
                // finding however small the ribbon across it (a 45° spike one unit long has one of
                // exactly a unit of area).
                if (corner_passes(external, angle, cross, dot))
                    facing(fa0, fa1, fb0, fb1, k, j, out, opts.every_pair);
                continue;
            }

            if (!touching) {
                // Which side of each other two edges lie on is read off the grid: a path's edge
                // moved to where it was drawn can pass an edge less than a unit away (wires drawn
                // overlapping by a fraction whose outlines round apart), and measured so the slit
                // between them, a gap in the layout as written, would turn inside out into a width.
                // Such a pair is measured as it stands.
                if (as_drawn && sides_face(a0, a1, b0, b1) && sides_face_drawn(fa0, fa1, fb0, fb1)) {
                    if (!opposed_drawn(fa1 - fa0, fb1 - fb0)) continue;
                    if (!segments_closer_than(fa0, fa1, fb0, fb1, distance - drawn_tolerance(fa0, fa1, fb0, fb1)))
                        continue;
                    facing(fa0, fa1, fb0, fb1, k, j, out, opts.every_pair);
                    continue;
                }
                if (dot >= 0) continue;
                if (exact && !geo::segment::seg_seg_dist_sq_lt(a0, a1, b0, b1, *exact)) continue;
                facing(Vector2::from(a0), Vector2::from(a1), Vector2::from(b0), Vector2::from(b1), k, j, out,
                       opts.every_pair && exact.has_value());
                continue;
            }

            if (!opts.corner_markers) continue;
            Vertex c = a0;
            if (on_segment(a0, b0, b1))
                c = a0;
            else if (on_segment(a1, b0, b1))
                c = a1;
            else if (on_segment(b0, a0, a1))
                c = b0;
            else if (on_segment(b1, a0, a1))
                c = b1;
            const double cx = c.x, cy = c.y;
            out.add({{cx - 1.0, cy}, {cx, cy - 1.0}, {cx + 1.0, cy}, {cx, cy + 1.0}}, kNoPair, kNoPair);
        }
    };

    // The ribbons from `from` on less those whose pair another edge shields, in order. Shielding is
    // tested once all pairs are found, so that a rule facing more pairs than a check may hold is
    // refused after counting them, not after minutes of testing each against the edges between.
    auto unshielded = [&](std::vector<PolygonF64>& ribbons, size_t from,
                          const std::vector<std::pair<uint32_t, uint32_t>>& pairs, std::vector<uint32_t>& found) {
        size_t kept = from;
        for (size_t i = from; i < ribbons.size(); ++i) {
            if (meter && meter->spent()) break;
            const auto [k, j] = pairs[i - from];
            if (k != kNoPair && shielded(ribbons[i].vertices(), k, j, found)) continue;
            if (kept != i) ribbons[kept] = std::move(ribbons[i]);
            ++kept;
        }
        ribbons.resize(kept);
    };

    constexpr size_t kBlock = kSweepBlock;
    constexpr size_t kParallelBlocks = 4;
    const size_t blocks = (edges.size() + kBlock - 1) / kBlock;
    // The ribbons the sweep may hold once the blocks before `b` and block b are swept: what grows
    // with the edges swept is never refused, what grows with their square soon is.
    auto allowed = [&](size_t b) {
        return ribbons_allowed(most, per_edge, std::min(edges.size(), (b + 1) * kBlock));
    };
    using PairList = std::vector<std::pair<uint32_t, uint32_t>>;
    if (blocks < kParallelBlocks) {
        std::vector<uint32_t> cands, found;
        const size_t same_from = same_ring.size(), cross_from = cross_ring.size();
        PairList same_pairs, cross_pairs;
        Sink so{same_ring, opts.shielded ? &same_pairs : nullptr}, co{cross_ring, opts.shielded ? &cross_pairs : nullptr};
        for (size_t k = 0; k < edges.size(); ++k) {
            // A spent budget ends the sweep with what it found; the caller sees spent() and drops it.
            if (budget && budget->spent()) return true;
            if (meter && meter->spent()) return true;
            const size_t before = same_ring.size() + cross_ring.size();
            pairs_of(k, cands, so, co);
            if (tested) *tested += cands.size();
            if (budget) {
                budget->pairs += cands.size();
                budget->ribbons += same_ring.size() + cross_ring.size() - before;
            }
            if (same_ring.size() + cross_ring.size() - held > allowed(k / kBlock)) return false;
        }
        if (opts.shielded) {
            unshielded(same_ring, same_from, same_pairs, found);
            unshielded(cross_ring, cross_from, cross_pairs, found);
        }
        return true;
    }
    std::vector<std::vector<PolygonF64>> same_parts(blocks), cross_parts(blocks);
    std::vector<PairList> same_pairs(opts.shielded ? blocks : 0), cross_pairs(opts.shielded ? blocks : 0);
    std::atomic<size_t> found{0};
    std::atomic<uint64_t> pairs_seen{0};
    std::atomic<bool> stop{false}, over_most{false};
    // Blocks are handed out in order, so those begun are always the first `begun`: the ribbons
    // found so far lie among theirs, and passing what they may hold means the first `begun`
    // blocks hold too many whatever the others find.
    std::atomic<size_t> begun{0};
    std::vector<size_t> per_block(blocks, 0);
    const uint64_t pairs_before = budget ? budget->pairs : 0, ribbons_before = budget ? budget->ribbons : 0;
    const unsigned threads = std::min(kMaxThreads, parallel::available_cores());
    std::atomic<uint64_t> tested_all{0};
    parallel::for_each_index(blocks, threads, [&](size_t b) {
        uint64_t tested_here = 0;
        struct Tally {
            std::atomic<uint64_t>& all;
            uint64_t& here;
            ~Tally() { all.fetch_add(here, std::memory_order_relaxed); }
        } tally{tested_all, tested_here};
        std::vector<uint32_t> cands;
        Sink so{same_parts[b], opts.shielded ? &same_pairs[b] : nullptr};
        Sink co{cross_parts[b], opts.shielded ? &cross_pairs[b] : nullptr};
        size_t seen = begun.load();
        while (seen < b + 1 && !begun.compare_exchange_weak(seen, b + 1)) {
        }
        for (size_t k = b * kBlock; k < std::min(edges.size(), (b + 1) * kBlock); ++k) {
            if (stop.load(std::memory_order_relaxed) || (meter && meter->spent())) return;
            const size_t before = so.ribbons.size() + co.ribbons.size();
            pairs_of(k, cands, so, co);
            tested_here += cands.size();
            const size_t more = so.ribbons.size() + co.ribbons.size() - before;
            per_block[b] += more;
            // Ordered with the blocks' starts: every ribbon counted comes from a block `begun` shows.
            const size_t now = found.fetch_add(more) + more;
            if (now > allowed(begun.load() - 1)) {
                over_most.store(true, std::memory_order_relaxed);
                stop.store(true, std::memory_order_relaxed);
            }
            if (budget) {
                const uint64_t pairs = pairs_seen.fetch_add(cands.size(), std::memory_order_relaxed) + cands.size();
                if (pairs_before + pairs > budget->pair_limit || ribbons_before + now > budget->ribbon_limit)
                    stop.store(true, std::memory_order_relaxed);
            }
        }
    });
    if (tested) *tested += tested_all.load();
    if (budget) {
        budget->pairs = pairs_before + pairs_seen.load();
        budget->ribbons = ribbons_before + found.load();
    }
    if (over_most.load()) return false;
    if (stop.load()) return true;
    // Swept whole: the same test at the end of each block, in order, whatever order they ran in.
    for (size_t b = 0, sum = 0; b < blocks; ++b)
        if ((sum += per_block[b]) > allowed(b)) return false;
    if (opts.shielded)
        parallel::for_each_index(blocks, threads, [&](size_t b) {
            std::vector<uint32_t> near;
            unshielded(same_parts[b], 0, same_pairs[b], near);
            unshielded(cross_parts[b], 0, cross_pairs[b], near);
        });
    size_t more_same = 0, more_cross = 0;
    for (size_t b = 0; b < blocks; ++b) {
        more_same += same_parts[b].size();
        more_cross += cross_parts[b].size();
    }
    same_ring.reserve(same_ring.size() + more_same);
    cross_ring.reserve(cross_ring.size() + more_cross);
    for (size_t b = 0; b < blocks; ++b) {
        std::move(same_parts[b].begin(), same_parts[b].end(), std::back_inserter(same_ring));
        std::move(cross_parts[b].begin(), cross_parts[b].end(), std::back_inserter(cross_ring));
    }
    return true;
}

std::vector<PolygonF64> union_ribbons(const std::vector<PolygonF64>& ribbons, UnionStats* stats, PairBudget* budget,
                                      bool every_pair) {
    // Ribbons of a unit of area or less (only a rule's pairs have them) stay out of the union: a
    // region of such slivers is no finding of its own, and a thousand of them between unit steps
    // facing across a wide notch only cost the engine. One that no region covers comes back when
    // the lost ones are gathered.
    std::vector<geo::Polygon> polys, thin;
    polys.reserve(ribbons.size());
    for (const PolygonF64& r : ribbons) {
        std::vector<Vertex> c = r.to_vertex_list();
        if (c.size() < 3) continue;
        // External ribbons run clockwise and corner markers counter-clockwise: under the non-zero
        // rule a marker inside a ribbon would cut a hole. Each one is material, so all turn one way.
        if (geo::doubled_signed_area(c) < 0) std::reverse(c.begin(), c.end());
        (std::fabs(r.signed_area()) > 1.0 ? polys : thin).emplace_back(std::move(c));
    }
    if (polys.empty() && thin.empty()) return {};
    if (budget && budget->spent()) return {};
    // The unions are metered on this thread and on the threads of a merge tree alike: by the
    // budget's share, or by whatever meter the caller has open.
    std::optional<geo::boolean_snap::WorkMeter> own;
    geo::boolean_snap::WorkMeter* meter = geo::boolean_snap::open_meter();
    if (budget) {
        own.emplace(budget->union_limit > budget->union_tests ? budget->union_limit - budget->union_tests : 0);
        meter = &*own;
    }
    geo::boolean::IntBooleanResult merged;
    {
        const geo::boolean_snap::MeterScope metered(meter);
        merged = geo::boolean::IntBooleanResult{unite_ribbons(polys, budget, meter)};
    }
    if (own) budget->union_tests += own->used();
    if (budget && budget->spent()) return {};
    if (meter && meter->spent()) return {};
    std::vector<PolygonF64> out;
    for (PolygonF64& p : std::move(merged).into_polygon_f64s())
        if (std::fabs(p.signed_area()) > 1.0) out.push_back(std::move(p));
    uint64_t probes = 0;
    if (every_pair) polys.insert(polys.end(), std::make_move_iterator(thin.begin()), std::make_move_iterator(thin.end()));
    restore_lost_ribbons(polys, out, probes, every_pair);
    if (stats) stats->region_probes += probes;
    return out;
}

double ribbon_gap(const PolygonF64& ribbon) {
    const auto& v = ribbon.vertices();
    if (v.size() != 4) return 0.0;
    // The marker of touching edges: the diamond of half-diagonal 1 round a whole point.
    const double cx = v[1].x, cy = v[0].y;
    if (v[0].x == cx - 1.0 && v[1].y == cy - 1.0 && v[2].x == cx + 1.0 && v[2].y == cy && v[3].x == cx &&
        v[3].y == cy + 1.0 && std::floor(cx) == cx && std::floor(cy) == cy)
        return 0.0;
    return segment_distance(v[0], v[1], v[2], v[3]);
}

std::vector<std::optional<uint32_t>> ribbon_regions(const std::vector<PolygonF64>& regions,
                                                    const std::vector<PolygonF64>& ribbons) {
    std::vector<std::optional<uint32_t>> out(ribbons.size());
    if (regions.empty()) return out;
    std::vector<geo::EdgeBox> boxes;
    boxes.reserve(regions.size());
    for (const PolygonF64& r : regions) boxes.push_back(geo::bounds(r.vertices()));
    const BoxIndex index(boxes, 1.0);
    std::vector<uint32_t> found;
    for (size_t i = 0; i < ribbons.size(); ++i) {
        const PolygonF64& ribbon = ribbons[i];
        if (ribbon.size() < 3) continue;
        Vector2 c{0.0, 0.0};
        for (const Vector2& p : ribbon.vertices()) c = c + p;
        c = (1.0 / double(ribbon.size())) * c;
        index.query({c.x, c.y, c.x, c.y}, found);
        for (uint32_t k : found) {
            if (found.size() > 1 && !geo::pip::point_in_polygon(c, std::span<const Vector2>(regions[k].vertices())))
                continue;
            out[i] = k;
            break;
        }
    }
    return out;
}

std::vector<std::optional<double>> region_gaps(const std::vector<PolygonF64>& regions,
                                               const std::vector<PolygonF64>& ribbons) {
    std::vector<std::optional<double>> out(regions.size());
    const std::vector<std::optional<uint32_t>> home = ribbon_regions(regions, ribbons);
    for (size_t i = 0; i < ribbons.size(); ++i) {
        if (!home[i]) continue;
        const double g = ribbon_gap(ribbons[i]);
        std::optional<double>& least = out[*home[i]];
        if (!least || g < *least) least = g;
    }
    return out;
}

std::vector<PolygonF64> collect_region_ribbons(std::span<const geo::Polygon> regions, const EdgePairOptions& opts,
                                               bool external, const geo::EdgeGrid* focus, PairBudget* budget) {
    auto ribbons = collect_region_ribbons_bounded(regions, opts, external, focus, SIZE_MAX, budget);
    if (budget && budget->spent()) return {};
    return *ribbons;
}

Bounded<std::vector<PolygonF64>> collect_region_ribbons_bounded(std::span<const geo::Polygon> regions,
                                                                const EdgePairOptions& opts, bool external,
                                                                const geo::EdgeGrid* focus, size_t most,
                                                                PairBudget* budget, size_t per_edge) {
    std::vector<PolygonF64> same, cross;
    if (!(opts.distance > 0.0)) return same;
    size_t swept = 0;  // the edges of the regions before
    for (const geo::Polygon& region : regions) {
        if (region.size() < 3) continue;
        // What the regions before may hold, less what they do: the bound runs on across them.
        size_t room = ribbons_allowed(most, per_edge, swept);
        if (room != SIZE_MAX) room -= std::min(room, same.size());
        const RingView view = ensure_ccw(region.vertices());
        if (!sweep(std::span<const RingView>(&view, 1), opts, external, same, cross, focus, room, budget, nullptr,
                   per_edge))
            return unexpected(TooManyRibbons{most, per_edge});
        if (budget && budget->spent()) return std::vector<PolygonF64>{};
        swept += region.size();
    }
    return same;
}

std::vector<PolygonF64> check_internal_width(std::span<const geo::Polygon> regions, const EdgePairOptions& opts,
                                             PairBudget* budget) {
    auto raw = collect_region_ribbons(regions, opts, false, nullptr, budget);
    if (budget && budget->spent()) return {};
    return union_ribbons(raw, nullptr, budget, opts.every_pair);
}

std::vector<PolygonF64> check_external_spacing(std::span<const geo::Polygon> regions, const EdgePairOptions& opts) {
    return union_ribbons(collect_region_ribbons(regions, opts, true), nullptr, nullptr, opts.every_pair);
}

Bounded<std::vector<PolygonF64>> check_external_spacing_bounded(std::span<const geo::Polygon> regions,
                                                                const EdgePairOptions& opts, size_t most,
                                                                size_t per_edge) {
    auto ribbons = collect_region_ribbons_bounded(regions, opts, true, nullptr, most, nullptr, per_edge);
    if (!ribbons) return unexpected(ribbons.error());
    return union_ribbons(*ribbons, nullptr, nullptr, opts.every_pair);
}

std::pair<std::vector<PolygonF64>, std::vector<PolygonF64>> check_external_spacing_multi(
    std::span<const geo::Polygon> regions, const EdgePairOptions& opts, PairBudget* budget) {
    auto found = check_external_spacing_multi_bounded(regions, opts, SIZE_MAX, budget);
    if (budget && budget->spent()) return {};
    return *found;
}

Bounded<std::pair<std::vector<PolygonF64>, std::vector<PolygonF64>>> check_external_spacing_multi_bounded(
    std::span<const geo::Polygon> regions, const EdgePairOptions& opts, size_t most, PairBudget* budget,
    size_t per_edge) {
    using Pair = std::pair<std::vector<PolygonF64>, std::vector<PolygonF64>>;
    if (!(opts.distance > 0.0)) return Pair{};
    std::vector<RingView> views;
    views.reserve(regions.size());
    for (const geo::Polygon& region : regions)
        if (region.size() >= 3) views.push_back(ensure_ccw(region.vertices()));
    std::vector<PolygonF64> same, cross;
    if (!sweep(views, opts, true, same, cross, nullptr, most, budget, nullptr, per_edge))
        return unexpected(TooManyRibbons{most, per_edge});
    if (budget && budget->spent()) return Pair{};
    Pair united{union_ribbons(same, nullptr, budget, opts.every_pair), {}};
    if (budget && budget->spent()) return Pair{};
    united.second = union_ribbons(cross, nullptr, budget, opts.every_pair);
    if (budget && budget->spent()) return Pair{};
    return united;
}

std::vector<PolygonF64> check_internal_width_focused(std::span<const geo::Polygon> regions,
                                                     const EdgePairOptions& opts,
                                                     std::span<const geo::EdgeBox> focus_boxes, PairBudget* budget) {
    const geo::EdgeGrid grid = geo::EdgeGrid::cover(focus_boxes, geo::EdgeGrid::cell_for(focus_boxes, opts.distance));
    auto raw = collect_region_ribbons(regions, opts, false, &grid, budget);
    if (budget && budget->spent()) return {};
    return union_ribbons(raw, nullptr, budget, opts.every_pair);
}

std::vector<PolygonF64> check_internal_width_per_edge(std::span<const geo::Polygon> regions,
                                                      const EdgePairOptions& opts, PairBudget* budget) {
    std::vector<PolygonF64> out;
    for (PolygonF64& r : collect_region_ribbons(regions, opts, false, nullptr, budget))
        if (std::fabs(r.signed_area()) > 1.0) out.push_back(std::move(r));
    return out;
}

}  // namespace zor_core::drc::checks::edge_pair
