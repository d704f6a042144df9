#include "geo/triangulation_cdt.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_2.h>

#include <cmath>
#include <cstdint>

#include "zor_core/numeric.hpp"

namespace zor_core::geo::triangulation::detail {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_2<K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K>;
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

Vertex to_vertex(const K::Point_2& p) {
    return Vertex{numeric::round_to_i32(p.x()), numeric::round_to_i32(p.y())};
}

}  // namespace

std::vector<Triangle> constrained_delaunay(const std::vector<std::vector<Vertex>>& rings) {
    std::vector<Triangle> out;
    try {
        Cdt cdt;
        for (const auto& ring : rings) {
            if (ring.size() < 2) continue;
            std::vector<K::Point_2> pts;
            pts.reserve(ring.size());
            for (const Vertex& v : ring) pts.emplace_back(double(v.x), double(v.y));
            cdt.insert_constraint(pts.begin(), pts.end(), true);
        }
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
            Triangle t{to_vertex(f->vertex(0)->point()), to_vertex(f->vertex(1)->point()),
                       to_vertex(f->vertex(2)->point())};
            int64_t sx = int64_t(t[0].x) + t[1].x + t[2].x;
            int64_t sy = int64_t(t[0].y) + t[1].y + t[2].y;
            if (winding_x3(rings, sx, sy) != 0) out.push_back(t);
        }
    } catch (...) {
        // The triangulation refused the input (it should not for simplified contours): no triangles
        // rather than a half-filled list.
        out.clear();
    }
    return out;
}

}  // namespace zor_core::geo::triangulation::detail
