#include "zor_core/geo/triangulation.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_set>

#include "geo/triangulation_cdt.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/geo/segment.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::triangulation {

namespace {

using i128 = __int128;

// (b − a) × (c − a) with the differences wrapped to 32 bits, as the rest of the ring code does;
// the products are exact.
i128 cross3(const Vertex& a, const Vertex& b, const Vertex& c) noexcept {
    int64_t ux = numeric::wrapping_sub(b.x, a.x), uy = numeric::wrapping_sub(b.y, a.y);
    int64_t vx = numeric::wrapping_sub(c.x, a.x), vy = numeric::wrapping_sub(c.y, a.y);
    return i128(ux) * vy - i128(uy) * vx;
}

// Adds the region under `node` (an outer contour) and every island nested in its holes.
void collect_regions(const ClipperLib::PolyNode& node, std::vector<std::vector<std::vector<Vertex>>>& regions) {
    auto to_ring = [](const ClipperLib::Path& path) {
        std::vector<Vertex> ring;
        ring.reserve(path.size());
        // The engine only ever returns points of the input or crossings between its edges, all
        // inside the input's 32-bit box.
        for (const auto& p : path)
            ring.push_back(Vertex{numeric::saturate_i64_to_i32(p.X), numeric::saturate_i64_to_i32(p.Y)});
        return ring;
    };
    std::vector<std::vector<Vertex>> rings;
    rings.push_back(to_ring(node.Contour));
    for (const ClipperLib::PolyNode* hole : node.Childs) {
        rings.push_back(to_ring(hole->Contour));
        for (const ClipperLib::PolyNode* island : hole->Childs) collect_regions(*island, regions);
    }
    regions.push_back(std::move(rings));
}

// Triangulates the non-zero union of the rings of three or more vertices: the engine splits it into
// strictly simple regions (collinear vertices kept), each handed to the constrained triangulation.
std::vector<Triangle> triangulate_union(std::span<const std::vector<Vertex>> rings) {
    std::vector<std::vector<std::vector<Vertex>>> regions;
    try {
        ClipperLib::Clipper clipper;
        clipper.StrictlySimple(true);
        clipper.PreserveCollinear(true);
        for (const auto& ring : rings) {
            if (ring.size() < 3) continue;
            ClipperLib::Path path;
            path.reserve(ring.size());
            for (const Vertex& v : ring) path.emplace_back(ClipperLib::cInt(v.x), ClipperLib::cInt(v.y));
            clipper.AddPath(path, ClipperLib::ptSubject, true);
        }
        ClipperLib::PolyTree tree;
        if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return {};
        for (const ClipperLib::PolyNode* outer : tree.Childs) collect_regions(*outer, regions);
    } catch (...) {
        // Only coordinates beyond the engine's range throw, which 32-bit input never reaches.
        return {};
    }
    std::vector<Triangle> out;
    for (const auto& region : regions) {
        std::vector<Triangle> part = detail::constrained_delaunay(region);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace

std::vector<Triangle> triangulate(const std::vector<Vertex>& vertices) {
    if (vertices.size() >= 100) return triangulate_monotone(vertices);
    std::unordered_set<Vertex> seen;
    seen.reserve(vertices.size());
    for (const Vertex& v : vertices) {
        if (!seen.insert(v).second) return triangulate_monotone(vertices);
    }
    return triangulate_polygon(vertices);
}

std::vector<Triangle> triangulate_polygon(const std::vector<Vertex>& vertices) {
    size_t n = vertices.size();
    if (n < 3) return {};
    std::vector<Vertex> ring = vertices;
    if (doubled_signed_area(ring) < 0) std::reverse(ring.begin(), ring.end());
    if (n == 3) return {Triangle{ring[0], ring[1], ring[2]}};

    std::vector<size_t> next(n), prev(n);
    for (size_t i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    std::vector<Triangle> out;
    out.reserve(n - 2);
    size_t remaining = n;
    size_t c = 0;
    size_t failures = 0;
    while (remaining > 3) {
        size_t p = prev[c];
        size_t q = next[c];
        const Vertex& P = ring[p];
        const Vertex& C = ring[c];
        const Vertex& Q = ring[q];
        bool ear = cross3(P, C, Q) > 0;
        if (ear) {
            for (size_t r = next[q]; r != p; r = next[r]) {
                const Vertex& R = ring[r];
                if (cross3(P, C, R) >= 0 && cross3(C, Q, R) >= 0 && cross3(Q, P, R) >= 0) {
                    ear = false;
                    break;
                }
            }
        }
        if (ear) {
            out.push_back(Triangle{P, C, Q});
            next[p] = q;
            prev[q] = p;
            --remaining;
            failures = 0;
            c = q;
        } else {
            ++failures;
            if (failures >= remaining) return triangulate_monotone(vertices);
            c = q;
        }
    }
    out.push_back(Triangle{ring[prev[c]], ring[c], ring[next[c]]});
    return out;
}

std::vector<Triangle> triangulate_monotone(const std::vector<Vertex>& vertices) {
    if (vertices.size() < 3) return {};
    // A ring that is simple already needs no simplification, and the engine is kept away from it:
    // its scan-line rounding can nudge vertices of thin spikes.
    if (auto simple = detail::triangulate_if_simple(vertices)) return std::move(*simple);
    return triangulate_union({&vertices, 1});
}

std::vector<Triangle> triangulate_rings(const std::vector<std::vector<Vertex>>& rings) {
    // As for one ring: rings that meet only at vertices and along whole edges skip the engine.
    // Rings of fewer than three vertices hold no material, there as here.
    std::vector<std::vector<Vertex>> kept;
    kept.reserve(rings.size());
    for (const auto& ring : rings) {
        if (ring.size() >= 3) kept.push_back(ring);
    }
    if (auto simple = detail::triangulate_if_simple(kept)) return std::move(*simple);
    return triangulate_union(rings);
}

}  // namespace zor_core::geo::triangulation
