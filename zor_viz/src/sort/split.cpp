#include "sort/split.hpp"

#include <cmath>

namespace zor_viz::sort {

using project::Face2;
using project::Point2;
using project::Point3;

namespace {

struct Vert {
    Point2 q;
    Point3 p;
    uint8_t seam_in;  // the edge arriving at this point is a seam
};

double area2(const std::vector<Point2>& r) {
    double a = 0.0;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += r[j][0] * r[i][1] - r[i][0] * r[j][1];
    return a;
}

// One ring clipped to the side where `sign` * n . (p - o) >= -eps (Sutherland-Hodgman). A ring
// whose part is not convex comes back as one ring whose pieces meet along the cut; the non-zero
// fill leaves those joins empty and the seams keep them unstroked.
std::vector<Vert> clip_ring(const std::vector<Point2>& q, const Point3* p, const uint8_t* seams, const Point3& n,
                            const Point3& o, double sign, double eps) {
    const size_t m = q.size();
    std::vector<double> f(m);
    std::vector<int> side(m);
    for (size_t i = 0; i < m; ++i) {
        f[i] = sign * (n[0] * (p[i][0] - o[0]) + n[1] * (p[i][1] - o[1]) + n[2] * (p[i][2] - o[2]));
        side[i] = f[i] > eps ? 1 : (f[i] < -eps ? -1 : 0);
    }
    std::vector<Vert> out;
    for (size_t i = 0; i < m; ++i) {
        const size_t j = (i + 1) % m;
        const uint8_t s = seams ? seams[i] : 0;
        auto cut = [&] {
            const double t = f[i] / (f[i] - f[j]);
            Vert v;
            for (int k = 0; k < 2; ++k) v.q[k] = q[i][k] + t * (q[j][k] - q[i][k]);
            for (int k = 0; k < 3; ++k) v.p[k] = p[i][k] + t * (p[j][k] - p[i][k]);
            return v;
        };
        if (side[i] >= 0 && side[j] >= 0) {
            out.push_back({q[j], p[j], s});
        } else if (side[i] >= 0) {
            if (side[i] > 0) {
                Vert v = cut();
                v.seam_in = s;
                out.push_back(v);
            }
        } else if (side[j] >= 0) {
            if (side[j] > 0) {
                Vert v = cut();
                v.seam_in = 1;
                out.push_back(v);
                out.push_back({q[j], p[j], s});
            } else {
                out.push_back({q[j], p[j], 1});
            }
        }
    }
    return out;
}

Face2 part(const Face2& face, const Point3& n, const Point3& o, double sign, double eps) {
    Face2 out;
    out.solid = face.solid;
    out.normal = face.normal;
    out.facing = face.facing;
    out.depth = face.depth;
    out.height = face.height;
    out.shade = face.shade;
    size_t at = 0;
    bool any_seam = false;
    for (size_t r = 0; r < face.rings.size(); ++r) {
        const auto& ring = face.rings[r];
        const uint8_t* seams = r < face.seams.size() && face.seams[r].size() == ring.size() ? face.seams[r].data()
                                                                                            : nullptr;
        std::vector<Vert> v = clip_ring(ring, face.points.data() + at, seams, n, o, sign, eps);
        at += ring.size();
        std::vector<Point2> q;
        q.reserve(v.size());
        for (const Vert& x : v) q.push_back(x.q);
        // A ring that keeps no area is dropped; without its outer ring the part is empty.
        const double span = [&] {
            double lo0 = INFINITY, lo1 = INFINITY, hi0 = -INFINITY, hi1 = -INFINITY;
            for (const auto& x : ring) {
                lo0 = std::fmin(lo0, x[0]), hi0 = std::fmax(hi0, x[0]);
                lo1 = std::fmin(lo1, x[1]), hi1 = std::fmax(hi1, x[1]);
            }
            return std::fmax(hi0 - lo0, hi1 - lo1);
        }();
        if (q.size() < 3 || !(std::fabs(area2(q)) > 1e-12 * span * span)) {
            if (r == 0) return Face2{};
            continue;
        }
        std::vector<uint8_t> seam(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            seam[i] = v[(i + 1) % v.size()].seam_in;
            any_seam = any_seam || seam[i];
        }
        for (const Vert& x : v) out.points.push_back(x.p);
        out.rings.push_back(std::move(q));
        out.seams.push_back(std::move(seam));
    }
    if (!any_seam) out.seams.clear();
    return out;
}

}  // namespace

std::pair<Face2, Face2> split_by_plane(const Face2& face, const Point3& n, const Point3& o, double eps) {
    size_t total = 0;
    for (const auto& r : face.rings) total += r.size();
    if (total != face.points.size()) return {face, Face2{}};
    return {part(face, n, o, -1.0, eps), part(face, n, o, 1.0, eps)};
}

}  // namespace zor_viz::sort
