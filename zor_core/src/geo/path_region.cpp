#include "zor_core/geo/path_region.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>

#include "zor_core/errors/convention.hpp"
#include "geo/clipper_bridge.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::path_region {
namespace {

namespace cl = ClipperLib;

// The ring as engine points, turned counter-clockwise: a corner piece of a right turn, or every
// piece of a path of negative width, runs clockwise, and the union would read it as a hole.
void add_ccw(cl::Paths& out, const std::vector<Vertex>& ring) {
    cl::Path p;
    p.reserve(ring.size());
    for (const Vertex& v : ring) p.emplace_back(v.x, v.y);
    if (cl::Area(p) < 0) std::reverse(p.begin(), p.end());
    out.push_back(std::move(p));
}

double length_of(Vector2 d) noexcept { return std::sqrt(std::fma(d.y, d.y, d.x * d.x)); }

// Half the side of an axis-aligned square around interior vertex j that the stroked outline
// covers: the disc of the half width around the vertex is covered by the two segment quads and a
// mitre piece, so the square inscribed in it is; a bevelled turn covers the disc only up to its
// chord. None where the path turns straight back or repeats a vertex.
double patch_half_side(const Vertex& A, const Vertex& Bv, const Vertex& C, double a) {
    const Vector2 d1 = Vector2::from(Bv) - Vector2::from(A);
    const Vector2 d2 = Vector2::from(C) - Vector2::from(Bv);
    const double l1 = length_of(d1), l2 = length_of(d2);
    if (l1 < 1e-4 || l2 < 1e-4) return 0;
    const Vector2 u1{d1.x / l1, d1.y / l1}, u2{d2.x / l2, d2.y / l2};
    const double z = u1.x * u2.y - u1.y * u2.x;
    const double dot = u1.x * u2.x + u1.y * u2.y;
    if (std::fabs(z) < 1e-12) return dot > 0 ? a * 0.5 : 0.0;
    const double h = (z > 0.0 ? -1.0 : 1.0) * a;
    const Vector2 B = Vector2::from(Bv);
    const Vector2 p1{B.x - u1.y * h, B.y + u1.x * h};
    const Vector2 p2{B.x - u2.y * h, B.y + u2.x * h};
    const double t = (u2.x * (p2.y - p1.y) - u2.y * (p2.x - p1.x)) / (-z);
    const Vector2 m{p1.x + t * u1.x, p1.y + t * u1.y};
    double reach = a;
    if (!(length_of(m - B) <= 4.0 * a)) {
        const Vector2 chord = p2 - p1;
        const double cl = length_of(chord);
        if (cl > 0) reach = std::min(a, std::fabs(chord.x * (B.y - p1.y) - chord.y * (B.x - p1.x)) / cl);
    }
    // Half the inscribed square's side would do; half the reach keeps the square's corners a
    // good way inside the outline, so that they never poke through the rounded edges.
    return reach * 0.5;
}

}  // namespace

namespace {

cl::Paths unite(cl::Paths rings) {
    cl::Paths united;
    try {
        cl::Clipper c;
        c.AddPaths(rings, cl::ptSubject, true);
        rings.clear();
        if (!c.Execute(cl::ctUnion, united, cl::pftNonZero, cl::pftNonZero)) {
            errors::panic_with(clipper_bridge::boolean_failure("Execute returned false"));
        }
    } catch (const cl::clipperException& e) {
        errors::panic_with(clipper_bridge::boolean_failure(e.what()));
    }
    return united;
}

// Whether the decomposition makes a corner piece at interior vertex j (its own test, step for
// step), so that corner pieces can be matched to their vertices.
bool has_corner_piece(const Vertex& A, const Vertex& Bv, const Vertex& C) {
    const Vector2 d1 = Vector2::from(Bv - A);
    const Vector2 d2 = Vector2::from(C - Bv);
    const double l1 = length_of(d1), l2 = length_of(d2);
    if (l1 < 1e-9 || l2 < 1e-9) return false;
    const double i1 = 1.0 / l1, i2 = 1.0 / l2;
    const Vector2 u1{d1.x * i1, d1.y * i1}, u2{d2.x * i2, d2.y * i2};
    return !(std::fabs(u1.x * u2.y - u1.y * u2.x) < 1e-12);
}

// Consecutive segments are united in small runs, then neighbouring runs pairwise, level by level:
// one engine run over every piece at once joins each small piece into an ever longer outline and
// rescans it per join, which is quadratic along the path.
constexpr size_t kRun = 32;

}  // namespace

expected<std::vector<Polygon>, PathError> region_polygons(const Path& path) {
    auto pieces = path.try_decompose();
    if (!pieces) return unexpected(pieces.error());
    std::vector<Polygon> out;
    if (pieces->size() <= 1) {
        for (const PolygonF64& piece : *pieces) out.emplace_back(piece.to_vertex_list());
        return out;
    }
    const auto& v = path.vertices();
    const size_t segments = v.size() - 1;
    std::vector<cl::Paths> runs((segments + kRun - 1) / kRun);
    for (size_t k = 0; k < segments; ++k) add_ccw(runs[k / kRun], (*pieces)[k].to_vertex_list());

    // Corner pieces and joint patches go with the run of the segment that ends at their vertex.
    // The patch is a square around the vertex, well inside the outline, that both quads overlap
    // by a large area: the rounded quads alone may part at a shallow joint, where their end edges
    // cross at a tiny angle and their overlap is a sliver the engine can lose.
    const double half = std::fabs(double(path.width()) * 0.5);
    size_t corner = segments;
    for (size_t j = 1; j + 1 < v.size(); ++j) {
        cl::Paths& run = runs[(j - 1) / kRun];
        if (has_corner_piece(v[j - 1], v[j], v[j + 1]) && corner < pieces->size()) {
            add_ccw(run, (*pieces)[corner++].to_vertex_list());
        }
        const double s = std::floor(patch_half_side(v[j - 1], v[j], v[j + 1], half));
        if (!(s >= 1)) continue;
        const int64_t k = int64_t(s);
        const int32_t x0 = numeric::saturate_i64_to_i32(v[j].x - k), x1 = numeric::saturate_i64_to_i32(v[j].x + k);
        const int32_t y0 = numeric::saturate_i64_to_i32(v[j].y - k), y1 = numeric::saturate_i64_to_i32(v[j].y + k);
        add_ccw(run, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
    // Plain rings only (no containment tree): the caller's boolean nests the few that come out.
    for (auto& run : runs) run = unite(std::move(run));
    while (runs.size() > 1) {
        std::vector<cl::Paths> next((runs.size() + 1) / 2);
        for (size_t i = 0; i < runs.size(); i += 2) {
            if (i + 1 == runs.size()) {
                next[i / 2] = std::move(runs[i]);
                continue;
            }
            cl::Paths both = std::move(runs[i]);
            both.insert(both.end(), runs[i + 1].begin(), runs[i + 1].end());
            next[i / 2] = unite(std::move(both));
        }
        runs = std::move(next);
    }
    out.reserve(runs[0].size());
    for (const cl::Path& ring : runs[0]) {
        if (ring.size() < 3) continue;
        std::vector<Vertex> vs;
        vs.reserve(ring.size());
        for (const cl::IntPoint& p : ring) vs.push_back({int32_t(p.X), int32_t(p.Y)});
        out.emplace_back(std::move(vs));
    }
    return out;
}

expected<std::vector<Polygon>, PathError> region_polygons(const Shape& shape) {
    if (const Path* p = shape.as_path()) return region_polygons(*p);
    return shape.to_polygons();
}

}  // namespace zor_core::geo::path_region
