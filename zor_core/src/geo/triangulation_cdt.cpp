#include "geo/triangulation_cdt.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "zor_core/numeric.hpp"

namespace zor_core::geo::triangulation::detail {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
// Per face: the winding number of its interior over the rings, once the walk has reached it.
struct FaceInfo {
    int winding = 0;
    bool reached = false;
};
// Per vertex: its position in the concatenated rings (the first one, should a point repeat).
using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Exact_predicates_tag: should two constraints still cross, the triangulation splits them instead
// of throwing.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using i128 = __int128;

// Winding number of the point (px, py) / 3 over the rings, exactly: the rings are scaled by 3 so
// that a triangle's centroid needs no division.
int winding_x3(const std::vector<std::vector<Vertex>>& rings, int64_t px, int64_t py) {
    int w = 0;
    for (const auto& ring : rings) {
        size_t n = ring.size();
        for (size_t i = 0; i < n; ++i) {
            const Vertex& a = ring[i];
            const Vertex& b = ring[(i + 1) % n];
            int64_t ax = 3 * int64_t(a.x), ay = 3 * int64_t(a.y);
            int64_t bx = 3 * int64_t(b.x), by = 3 * int64_t(b.y);
            i128 side = i128(bx - ax) * (py - ay) - i128(by - ay) * (px - ax);
            if (ay <= py) {
                if (by > py && side > 0) ++w;
            } else if (by <= py && side < 0) {
                --w;
            }
        }
    }
    return w;
}

// Directed ring edges by their integer end points, with multiplicity.
struct EdgeKey {
    int32_t ax, ay, bx, by;
    bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHash {
    size_t operator()(const EdgeKey& k) const noexcept {
        uint64_t h = uint64_t(uint32_t(k.ax)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(k.ay));
        h = h * 0xC2B2AE3D27D4EB4Full ^ uint64_t(uint32_t(k.bx));
        return size_t((h * 0x165667B19E3779F9ull) ^ uint64_t(uint32_t(k.by)));
    }
};

// The ring edges, by direction. While no point repeats, a constrained edge u -> v is a ring edge
// when v follows u in its ring; otherwise the directed edges are counted by their end points.
struct RingEdges {
    std::vector<uint32_t> next;
    bool repeated = false;
    std::unordered_map<EdgeKey, int, EdgeKeyHash> counted;

    // The info of a vertex the triangulation made where two constraints cross: no ring's.
    static constexpr uint32_t kMade = UINT32_MAX;

    int count(uint32_t u, uint32_t v, const Vertex& a, const Vertex& b) const {
        if (!repeated) return u != kMade && v != kMade && next[u] == v && a != b ? 1 : 0;
        auto it = counted.find(EdgeKey{a.x, a.y, b.x, b.y});
        return it == counted.end() ? 0 : it->second;
    }
};

Vertex to_vertex(const K::Point_2& p) {
    return Vertex{numeric::round_to_i32(p.x()), numeric::round_to_i32(p.y())};
}

}  // namespace

namespace {

// Inserts the rings as closed constraints and records their directed edges.
void insert_rings(Cdt& cdt, const std::vector<std::vector<Vertex>>& rings, RingEdges& edges) {
    size_t total = 0;
    for (const auto& ring : rings) total += ring.size();
    // All points first, in spatial order with the last vertex as the hint (each location is then
    // a short walk), then the constraints between the vertex handles.
    std::vector<K::Point_2> pts;
    pts.reserve(total);
    edges.next.resize(total);
    for (const auto& ring : rings) {
        const uint32_t base = uint32_t(pts.size());
        for (size_t i = 0; i < ring.size(); ++i) {
            pts.emplace_back(double(ring[i].x), double(ring[i].y));
            edges.next[base + i] = base + uint32_t((i + 1) % ring.size());
        }
    }
    std::vector<std::size_t> order(pts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    using Pmap = CGAL::Pointer_property_map<K::Point_2>::type;
    using SortTraits = CGAL::Spatial_sort_traits_adapter_2<K, Pmap>;
    CGAL::spatial_sort(order.begin(), order.end(), SortTraits(CGAL::make_property_map(pts)));
    std::vector<Cdt::Vertex_handle> handles(pts.size());
    Cdt::Face_handle hint;
    const size_t before = cdt.number_of_vertices();
    for (std::size_t i : order) {
        handles[i] = cdt.insert(pts[i], hint);
        hint = handles[i]->face();
    }
    for (std::size_t i = 0; i < pts.size(); ++i) handles[i]->info() = uint32_t(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (handles[i]->info() == uint32_t(pts.size())) handles[i]->info() = uint32_t(i);
    }
    edges.repeated = cdt.number_of_vertices() - before != pts.size();
    std::size_t base = 0;
    for (const auto& ring : rings) {
        const std::size_t n = ring.size();
        for (std::size_t i = 0; n >= 2 && i < n; ++i) {
            const Vertex& a = ring[i];
            const Vertex& b = ring[(i + 1) % n];
            if (a == b) continue;
            if (edges.repeated) ++edges.counted[EdgeKey{a.x, a.y, b.x, b.y}];
            if (n == 2 && i == 1) continue;  // a two-point ring is one segment, run both ways
            cdt.insert_constraint(handles[base + i], handles[base + (i + 1) % n]);
        }
        base += n;
    }
    // Constraints that still cross were split at new vertices, whose info was never set.
    {
        std::vector<const void*> ours;
        ours.reserve(handles.size());
        for (const Cdt::Vertex_handle& h : handles) ours.push_back(&*h);
        std::sort(ours.begin(), ours.end());
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
            if (!std::binary_search(ours.begin(), ours.end(), static_cast<const void*>(&*v)))
                v->info() = RingEdges::kMade;
    }
}

// The faces of non-zero winding. A walk from the outside: crossing a constrained edge changes the
// winding number by the ring edges running along it, counted by direction; every other edge keeps
// it. Should a constrained edge not be a ring edge (the triangulation split one), the faces
// beyond it are measured directly instead.
std::vector<Triangle> inside_faces(Cdt& cdt, const std::vector<std::vector<Vertex>>& rings, const RingEdges& edges) {
    std::deque<Cdt::Face_handle> todo;
    Cdt::Face_handle start = cdt.infinite_face();
    start->info().reached = true;
    todo.push_back(start);
    while (!todo.empty()) {
        Cdt::Face_handle f = todo.front();
        todo.pop_front();
        for (int i = 0; i < 3; ++i) {
            Cdt::Face_handle g = f->neighbor(i);
            if (g->info().reached) continue;
            g->info().reached = true;
            int w = f->info().winding;
            if (f->is_constrained(i)) {
                // f lies to the left of u -> v.
                const auto u = f->vertex(Cdt::ccw(i)), v = f->vertex(Cdt::cw(i));
                const Vertex a = to_vertex(u->point()), b = to_vertex(v->point());
                const int fw = edges.count(u->info(), v->info(), a, b);
                const int bw = edges.count(v->info(), u->info(), b, a);
                if (fw == 0 && bw == 0) {
                    if (!cdt.is_infinite(g)) {
                        const Triangle t{to_vertex(g->vertex(0)->point()), to_vertex(g->vertex(1)->point()),
                                         to_vertex(g->vertex(2)->point())};
                        w = winding_x3(rings, int64_t(t[0].x) + t[1].x + t[2].x, int64_t(t[0].y) + t[1].y + t[2].y);
                    }
                } else {
                    w = w - fw + bw;
                }
            }
            g->info().winding = w;
            todo.push_back(g);
        }
    }
    std::vector<Triangle> out;
    out.reserve(size_t(cdt.number_of_faces()));
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        if (f->info().winding == 0) continue;
        out.push_back(Triangle{to_vertex(f->vertex(0)->point()), to_vertex(f->vertex(1)->point()),
                               to_vertex(f->vertex(2)->point())});
    }
    return out;
}

}  // namespace

std::vector<Triangle> constrained_delaunay(const std::vector<std::vector<Vertex>>& rings) {
    try {
        Cdt cdt;
        RingEdges edges;
        insert_rings(cdt, rings, edges);
        return inside_faces(cdt, rings, edges);
    } catch (...) {
        // The triangulation refused the input (it should not for simplified contours): no triangles
        // rather than a half-filled list.
        return {};
    }
}

std::optional<std::vector<Triangle>> triangulate_if_simple(const std::vector<std::vector<Vertex>>& rings) {
    try {
        Cdt cdt;
        RingEdges edges;
        insert_rings(cdt, rings, edges);
        // The rings need no simplifying when the triangulation added no vertex (no two edges
        // cross) and every constrained edge is an edge of a ring (no vertex lies inside another
        // edge, no edge runs partly along another). Repeated vertices and edges run both ways, as
        // the keyhole slits of a polygon with holes are, pass, and so do holes touching their outer
        // ring: the walk counts ring edges by direction, so its winding numbers are exact. Such
        // rings are triangulated here in O(n log n) instead of going through the general
        // simplification, which is quadratic in the vertices of one outline.
        std::vector<Vertex> distinct;
        for (const auto& ring : rings) distinct.insert(distinct.end(), ring.begin(), ring.end());
        std::sort(distinct.begin(), distinct.end(),
                  [](const Vertex& a, const Vertex& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        if (cdt.dimension() < 2 || cdt.number_of_vertices() != distinct.size()) return std::nullopt;
        for (auto e = cdt.finite_edges_begin(); e != cdt.finite_edges_end(); ++e) {
            if (!e->first->is_constrained(e->second)) continue;
            const auto u = e->first->vertex(Cdt::ccw(e->second)), v = e->first->vertex(Cdt::cw(e->second));
            const Vertex a = to_vertex(u->point()), b = to_vertex(v->point());
            if (edges.count(u->info(), v->info(), a, b) == 0 && edges.count(v->info(), u->info(), b, a) == 0)
                return std::nullopt;
        }
        return inside_faces(cdt, rings, edges);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<Triangle>> triangulate_if_simple(const std::vector<Vertex>& ring) {
    return triangulate_if_simple(std::vector<std::vector<Vertex>>{ring});
}

}  // namespace zor_core::geo::triangulation::detail
