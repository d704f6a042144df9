#include <algorithm>
#include <cmath>
#include <optional>

#include "box_tree.hpp"
#include "burial.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_viz/extrude.hpp"

namespace zor_viz::extrude {

using solid::Solid;
using zor_core::geo::EdgeBox;
using zor_core::geo::Vector2;

namespace {

// The material of the solids one filler buries, asked point by point.
class Buried {
public:
    Buried(const std::vector<Solid>& solids, const std::vector<size_t>& which) {
        std::vector<EdgeBox> boxes;
        for (size_t s : which) {
            for (const solid::Prism& p : solids[s].prisms) {
                for (const auto& poly : p.polygons) {
                    if (poly.size() < 3) continue;
                    const EdgeBox b = zor_core::geo::bounds(poly.vertices());
                    const bool finite =
                        std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) && std::isfinite(b.max_y);
                    (finite ? filed_ : unfiled_).push_back(rings_.size());
                    if (finite) boxes.push_back(b);
                    rings_.push_back({zor_core::geo::pip::PreparedPolygon(poly), heights_.size()});
                }
                heights_.push_back({p.z0, p.z1});
            }
        }
        tree_ = BoxTree(boxes);
    }

    // Whether the point lies inside some prism's material: odd among its rings that hold it, at a
    // height strictly between its bottom and top.
    bool holds(double x, double y, double z) const {
        const Vector2 p{x, y};
        std::vector<std::pair<size_t, bool>> parity;
        auto ring = [&](size_t k) {
            const Ring& r = rings_[k];
            const auto [z0, z1] = heights_[r.prism];
            if (!(z0 < z && z < z1) || !r.shape.contains(p, 0.0)) return;
            for (auto& [prism, odd] : parity) {
                if (prism == r.prism) {
                    odd = !odd;
                    return;
                }
            }
            parity.push_back({r.prism, true});
        };
        tree_.query({x, y, x, y}, [&](uint32_t k) { ring(filed_[k]); });
        for (size_t k : unfiled_) ring(k);
        return std::any_of(parity.begin(), parity.end(), [](const auto& e) { return e.second; });
    }

    // Whether the segment a -> b at height z lies inside buried material between the fractions lo
    // and hi of its length. Blocks set apart along a die's edge may meet a wall at its middle and
    // both ends with gaps between them, so no few points settle it. When one convex ring alone
    // comes near the segment and holds both its ends, it holds all of it (a hole's wall against a
    // rectangle, the usual case). Otherwise the segment is cut where it crosses an edge of material
    // at that height, and each piece is asked at its middle.
    bool holds_along(Vector2 a, Vector2 b, double z, double lo, double hi) const {
        const Vector2 d{b.x - a.x, b.y - a.y};
        const Vector2 p{a.x + lo * d.x, a.y + lo * d.y}, q{a.x + hi * d.x, a.y + hi * d.y};
        const EdgeBox box{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
        thread_local std::vector<size_t> near;
        near.clear();
        size_t edges = 0;
        auto ring = [&](size_t k) {
            const auto [z0, z1] = heights_[rings_[k].prism];
            if (!(z0 < z && z < z1)) return;
            near.push_back(k);
            edges += rings_[k].shape.vertices().size();
        };
        tree_.query(box, [&](uint32_t k) { ring(filed_[k]); });
        for (size_t k : unfiled_) ring(k);
        if (near.empty()) return false;
        if (near.size() == 1 && rings_[near[0]].shape.convex()) {
            return rings_[near[0]].shape.contains(p, 0.0) && rings_[near[0]].shape.contains(q, 0.0);
        }
        const Vector2 mid{a.x + 0.5 * d.x, a.y + 0.5 * d.y};
        if (!holds(mid.x, mid.y, z)) return false;
        thread_local std::vector<double> cuts;
        cuts.clear();
        cuts.push_back(lo);
        cuts.push_back(hi);
        auto cross = [&](Vector2 s, Vector2 e) {
            const Vector2 f{e.x - s.x, e.y - s.y};
            const double den = d.x * f.y - d.y * f.x;
            if (den == 0.0) return;
            const Vector2 w{s.x - a.x, s.y - a.y};
            const double t = (w.x * f.y - w.y * f.x) / den, u = (w.x * d.y - w.y * d.x) / den;
            if (u >= 0.0 && u <= 1.0 && t > lo && t < hi) cuts.push_back(t);
        };
        if (edges <= kFewEdges) {
            // A few small rings: their edges are read directly.
            for (size_t k : near) {
                const auto& vs = rings_[k].shape.vertices();
                for (size_t i = 0, n = vs.size(); i < n; ++i) cross(vs[i], vs[(i + 1) % n]);
            }
        } else {
            if (!edge_tree_) file_edges();
            edge_tree_->query(box, [&](uint32_t k) {
                const Edge& e = edges_[k];
                const auto [z0, z1] = heights_[e.prism];
                if (z0 < z && z < z1) cross(e.start, e.end);
            });
        }
        std::sort(cuts.begin(), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            if (!(cuts[i + 1] > cuts[i])) continue;
            const double t = (cuts[i] + cuts[i + 1]) / 2.0;
            if (!holds(a.x + t * d.x, a.y + t * d.y, z)) return false;
        }
        return true;
    }

private:
    struct Ring {
        zor_core::geo::pip::PreparedPolygon shape;
        size_t prism;
    };
    // Rings near a wall with at most this many edges in all are read whole rather than filed.
    static constexpr size_t kFewEdges = 256;
    struct Edge {
        Vector2 start;
        Vector2 end;
        size_t prism;
    };

    std::vector<Ring> rings_;
    // Every edge of the material, filed by its box, to find where a wall leaves the material; filed
    // at the first wall that needs them.
    void file_edges() const {
        std::vector<EdgeBox> boxes;
        for (const Ring& r : rings_) {
            const auto& vs = r.shape.vertices();
            for (size_t i = 0, n = vs.size(); i < n; ++i) {
                const Vector2 a = vs[i], c = vs[(i + 1) % n];
                if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(c.x) || !std::isfinite(c.y)) continue;
                edges_.push_back({a, c, r.prism});
                boxes.push_back({std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)});
            }
        }
        edge_tree_.emplace(boxes);
    }
    mutable std::vector<Edge> edges_;
    mutable std::optional<BoxTree> edge_tree_;
    std::vector<std::pair<double, double>> heights_;
    // The rings with a finite box, in the tree's numbering, and those without, tried for every point.
    std::vector<size_t> filed_, unfiled_;
    BoxTree tree_;
};

// A point well inside a flat face's material: the middle of the widest run inside it along the
// line halfway between the two heights of corners farthest apart with none between.
std::optional<Point3> inside_point(const Face& f) {
    std::vector<double> ys;
    for (const auto& ring : f.rings) {
        for (const auto& p : ring) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
            ys.push_back(p[1]);
        }
    }
    std::sort(ys.begin(), ys.end());
    double y = NAN, gap = 0.0;
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        if (ys[k + 1] - ys[k] > gap) gap = ys[k + 1] - ys[k], y = (ys[k] + ys[k + 1]) / 2.0;
    }
    if (!(gap > 0.0)) return std::nullopt;
    std::vector<double> xs;
    for (const auto& ring : f.rings) {
        for (size_t i = 0, n = ring.size(); i < n; ++i) {
            const Point3& a = ring[i];
            const Point3& b = ring[(i + 1) % n];
            if ((a[1] < y) == (b[1] < y)) continue;
            xs.push_back(a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]));
        }
    }
    std::sort(xs.begin(), xs.end());
    double x = NAN, width = 0.0;
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
        if (xs[k + 1] - xs[k] > width) width = xs[k + 1] - xs[k], x = (xs[k] + xs[k + 1]) / 2.0;
    }
    if (!(width > 0.0)) return std::nullopt;
    return Point3{x, y, f.rings[0][0][2]};
}

}  // namespace

void drop_buried(std::vector<Face>& faces, const std::vector<Solid>& solids) {
    const Burial burial(solids);
    // Per filler whose buried solids are all opaque: their material, and how far in front of a
    // face to look: well beyond the booleans' rounding (about a billionth of the extent), and below
    // a nanometre on any die up to a centimetre.
    std::vector<std::optional<Buried>> material(solids.size());
    std::vector<double> step(solids.size(), 0.0);
    bool any = false;
    for (size_t f = 0; f < solids.size(); ++f) {
        if (!solids[f].fill_around || !solids[f].visible) continue;
        std::vector<size_t> which;
        bool opaque = true;
        for (size_t s = 0; s < solids.size(); ++s) {
            if (!burial.buries(f, s)) continue;
            which.push_back(s);
            opaque = opaque && solids[s].opacity >= 1.0;
        }
        if (which.empty() || !opaque) continue;
        const solid::Bounds b = solids[f].bounds(solid::kNoBounds);
        const double extent = std::max({1.0, std::fabs(b.xmin), std::fabs(b.xmax), std::fabs(b.ymin), std::fabs(b.ymax),
                                        std::fabs(b.zmin), std::fabs(b.zmax)});
        step[f] = 2e-8 * extent;
        material[f].emplace(solids, which);
        any = true;
    }
    if (!any) return;
    auto hidden = [&](const Face& face) {
        const std::optional<Buried>& m = material[face.solid];
        if (!m || face.kind == Kind::Cut || face.rings.empty() || face.rings[0].size() < 3) return false;
        const double d = step[face.solid];
        const Point3& n = face.normal;
        if (face.kind == Kind::Wall) {
            // Along the wall at half its height, from near one end to near the other. A wall along
            // the die's edge may meet buried solids outside the die over parts of its length only,
            // and stays.
            const auto& r = face.rings[0];
            const double z = (r[0][2] + r[2][2]) / 2.0;
            auto at = [&](double t) {
                return Vector2{r[0][0] + t * (r[1][0] - r[0][0]) + d * n[0],
                               r[0][1] + t * (r[1][1] - r[0][1]) + d * n[1]};
            };
            return m->holds_along(at(0.0), at(1.0), z, 1e-3, 1.0 - 1e-3);
        }
        const auto p = inside_point(face);
        return p && m->holds((*p)[0], (*p)[1], (*p)[2] + d * n[2]);
    };
    faces.erase(std::remove_if(faces.begin(), faces.end(), hidden), faces.end());
}

}  // namespace zor_viz::extrude
