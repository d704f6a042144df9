/*
 * Groups polygons into sets joined by chains of overlap, then picks one polygon from each set.
 * group_by_overlap looks up candidate pairs through an index over the polygons' bounding boxes,
 * runs the exact overlap test only on pairs not yet joined, and merges overlapping pairs in a
 * union-find. When `tested` is given, the work counted against `most` stops the search early; it
 * then returns no groups and adds the count to `*tested`. select_largest_per_group takes those
 * groups and keeps the member of largest absolute area from each.
 */
#include "zor_core/drc/grouping.hpp"

#include <cmath>
#include <cstdint>

#include "drc/checks/box_index.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/geo/boolean_f64.hpp"

namespace zor_core::drc::grouping {

namespace {

// Disjoint sets over indices 0..n-1: find halves paths as it climbs, and unite hangs the
// lower-ranked root under the higher one.
struct UnionFind {
    std::vector<size_t> parent;
    std::vector<uint8_t> rank;
    explicit UnionFind(size_t n) : parent(n), rank(n, 0) {
        for (size_t i = 0; i < n; ++i) parent[i] = i;
    }
    size_t find(size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(size_t i, size_t j) {
        const size_t ri = find(i), rj = find(j);
        if (ri == rj) return;
        if (rank[ri] > rank[rj]) {
            parent[rj] = ri;
        } else if (rank[ri] < rank[rj]) {
            parent[ri] = rj;
        } else {
            parent[rj] = ri;
            // Rank saturates at UINT8_MAX so the byte cannot wrap; a capped rank only weakens
            // balancing, never correctness.
            if (rank[ri] < UINT8_MAX) ++rank[ri];
        }
    }
};

double abs_area(const geo::PolygonF64& p) {
    const auto& v = p.vertices();
    const size_t n = v.size();
    double s = 0.0;
    // Shoelace sum, wrapping the last vertex to the first: the unit square (0,0),(1,0),(1,1),(0,1)
    // gives s=2, so area 1 whichever way it winds.
    for (size_t i = 0; i < n; ++i) s += v[i].x * v[(i + 1) % n].y - v[(i + 1) % n].x * v[i].y;
    return std::fabs(0.5 * s);
}

}  // namespace

std::vector<std::vector<size_t>> group_by_overlap(const std::vector<geo::PolygonF64>& polygons, uint64_t most,
                                                  uint64_t* tested) {
    const size_t n = polygons.size();
    std::vector<std::vector<size_t>> groups;
    if (n == 0) return groups;
    // Candidates by box: the overlap test rejects pairs whose integer boxes do not touch anyway.
    std::vector<geo::EdgeBox> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        const geo::AABB& b = polygons[i].aabb();
        boxes[i] = {double(b.min.x), double(b.min.y), double(b.max.x), double(b.max.y)};
    }
    const checks::BoxIndex index(boxes, 1.0);
    UnionFind uf(n);
    std::vector<uint32_t> cands;
    uint64_t examined = 0;
    // Every term is bounded by polygons held in memory, so the sum cannot wrap before `most`.
    for (size_t i = 0; i < n; ++i) {
        index.query(boxes[i], cands, int64_t(i));
        examined += cands.size();
        for (uint32_t j : cands) {
            // Checked per candidate, so one crowded box cannot overrun the budget by its whole
            // list; without `tested` there is no limit.
            if (tested && examined > most) {
                *tested += examined;
                return groups;
            }
            // Pairs already in one set skip the exact test and its work charge.
            if (uf.find(i) == uf.find(j)) continue;
            examined += kOverlapTestVertexWork * (polygons[i].size() + polygons[j].size());
            if (geo::boolean_f64::polygons_overlap_f64(polygons[i], polygons[j])) uf.unite(i, j);
        }
    }
    if (tested && examined > most) {
        *tested += examined;
        return groups;
    }
    if (tested) *tested += examined;
    // Groups in the order of their smallest member.
    std::vector<size_t> slot(n, SIZE_MAX);
    for (size_t m = 0; m < n; ++m) {
        const size_t root = uf.find(m);
        if (slot[root] == SIZE_MAX) {
            slot[root] = groups.size();
            groups.emplace_back();
        }
        groups[slot[root]].push_back(m);
    }
    return groups;
}

std::vector<size_t> select_largest_per_group(const std::vector<std::vector<size_t>>& groups,
                                             const std::vector<geo::PolygonF64>& polygons) {
    std::vector<size_t> out;
    out.reserve(groups.size());
    for (const auto& g : groups) {
        if (g.empty())
            errors::panic_with(error::DrcError(error::InternalInvariant{"group_by_overlap produced an empty group"}));
        size_t best = g.front();
        double best_area = abs_area(polygons.at(best));
        for (size_t m : g) {
            const double a = abs_area(polygons.at(m));
            // A tie keeps the lower index; since groups are ascending, equal areas leave the first
            // member.
            if (a > best_area || (a == best_area && m < best)) {
                best = m;
                best_area = a;
            }
        }
        out.push_back(best);
    }
    return out;
}

}  // namespace zor_core::drc::grouping
