#include "derive/regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "zor_core/geo/boolean_f64.hpp"
#include "zor_core/geo/offset.hpp"

namespace zor_viz::derive {

using zor_core::expected;
using zor_core::unexpected;
namespace bf = zor_core::geo::boolean_f64;

namespace {

constexpr double kEps = 1e-9;

struct Box {
    double x0 = std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity();
    double y1 = -std::numeric_limits<double>::infinity();

    void add(Vector2 p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    void add(const Box& b) {
        x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
    bool holds(Vector2 p) const {
        return p.x >= x0 - kEps && p.x <= x1 + kEps && p.y >= y0 - kEps && p.y <= y1 + kEps;
    }
};

// One edge's share of the winding number about p, its ends `w` and `f` taken relative to p: true where
// p lies on the edge (within the tolerance), else the crossing, if any, is added to `winding`. An end
// on p's horizontal counts half, so a vertex shared by two crossing edges counts once.
inline bool edge_winding(Vector2 w, Vector2 f, int& winding) {
    if (std::abs(w.y) <= kEps && std::abs(f.y) <= kEps) {
        return std::min(w.x, f.x) - kEps <= 0 && std::max(w.x, f.x) + kEps >= 0;
    }
    if (w.y * f.y > 0) return false;
    const Vector2 d = f - w;
    const double c = w.y * d.x - w.x * d.y;
    if (std::abs(c) <= (std::abs(d.x) + std::abs(d.y)) * kEps + 1e-18) return true;
    const int h = w.y * f.y < 0 ? 2 : 1;
    if (d.y > 0 && c > 0) winding += h;
    if (d.y <= 0 && c < 0) winding -= h;
    return false;
}

Box box_of(const Ring& r) {
    Box b;
    for (const Vector2& p : r) b.add(p);
    return b;
}

double ring_area(const Ring& r) {
    double twice = 0.0;
    for (size_t i = 0, n = r.size(); i < n; ++i) {
        const Vector2& a = r[i];
        const Vector2& b = r[(i + 1) % n];
        twice += a.x * b.y - b.x * a.y;
    }
    return twice / 2.0;
}

// A uniform grid over the outer rings' boxes, so that each hole is tested only against the outer
// rings whose box can hold its first point: slotted or meshed layers with thousands of holes
// stay near-linear.
class OuterIndex {
public:
    OuterIndex(const Box& world, size_t expected) : world_(world) {
        const double side = std::ceil(std::sqrt(static_cast<double>(std::max<size_t>(expected, 1))));
        n_ = static_cast<size_t>(std::clamp(side, 1.0, 512.0));
        const double w = world.x1 - world.x0;
        const double h = world.y1 - world.y0;
        cw_ = w > 0 && std::isfinite(w) ? w / static_cast<double>(n_) : 1.0;
        ch_ = h > 0 && std::isfinite(h) ? h / static_cast<double>(n_) : 1.0;
        cells_.resize(n_ * n_);
    }

    void insert(uint32_t id, const Box& b) {
        const size_t ix0 = cell_x(b.x0), ix1 = cell_x(b.x1);
        const size_t iy0 = cell_y(b.y0), iy1 = cell_y(b.y1);
        for (size_t iy = iy0; iy <= iy1; ++iy) {
            for (size_t ix = ix0; ix <= ix1; ++ix) cells_[iy * n_ + ix].push_back(id);
        }
    }

    const std::vector<uint32_t>& candidates(Vector2 p) const { return cells_[cell_y(p.y) * n_ + cell_x(p.x)]; }

private:
    // Clamped into the grid; NaN falls into cell 0.
    size_t clamp_cell(double f) const {
        if (!(f >= 0.0)) return 0;
        if (f >= static_cast<double>(n_ - 1)) return n_ - 1;
        return static_cast<size_t>(f);
    }
    size_t cell_x(double x) const { return clamp_cell((x - world_.x0) / cw_); }
    size_t cell_y(double y) const { return clamp_cell((y - world_.y0) / ch_); }

    Box world_;
    size_t n_ = 1;
    double cw_ = 1.0;
    double ch_ = 1.0;
    std::vector<std::vector<uint32_t>> cells_;
};

// The edges of one large outer ring bucketed by height, so that a containment test reads only
// the edges that reach the point's height: a die minus thousands of footprints touching its
// border has a border of thousands of points, tested once per hole. Edges outside the bucket
// are exactly those ring_contains skips (both ends on one side, farther than the tolerance).
class RingIndex {
public:
    // Keeps the ring's buffer, which stays in place when the region holding it is moved.
    explicit RingIndex(const Ring& ring) : pts_(ring.data()), n_(ring.size()) {
        const Box b = box_of(ring);
        y0_ = b.y0;
        const size_t n = ring.size();
        nb_ = std::max<size_t>(1, static_cast<size_t>(std::sqrt(static_cast<double>(n))));
        const double h = b.y1 - b.y0;
        step_ = h > 0 && std::isfinite(h) ? h / static_cast<double>(nb_) : 1.0;
        start_.assign(nb_ + 1, 0);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
            for (size_t i = 0; i < n; ++i) {
                const double a = ring[i].y, c = ring[(i + 1) % n].y;
                const size_t lo = bucket(std::min(a, c) - 2 * kEps), hi = bucket(std::max(a, c) + 2 * kEps);
                for (size_t k = lo; k <= hi; ++k) {
                    if (pass == 0) ++start_[k + 1];
                    else edges_[fill[k]++] = static_cast<uint32_t>(i);
                }
            }
            if (pass == 0) {
                for (size_t k = 0; k < nb_; ++k) start_[k + 1] += start_[k];
                edges_.resize(start_[nb_]);
            }
        }
    }

    bool contains(Vector2 p) const {
        const size_t k = bucket(p.y);
        int winding = 0;
        for (uint32_t e = start_[k]; e < start_[k + 1]; ++e) {
            const size_t i = edges_[e];
            const Vector2 w = pts_[i] - p;
            const Vector2 f = pts_[(i + 1) % n_] - p;
            if (edge_winding(w, f, winding)) return true;
        }
        return winding != 0;
    }

private:
    size_t bucket(double y) const {
        const double f = std::floor((y - y0_) / step_);
        if (!(f >= 0.0)) return 0;
        if (f >= static_cast<double>(nb_ - 1)) return nb_ - 1;
        return static_cast<size_t>(f);
    }

    const Vector2* pts_;
    size_t n_;
    double y0_ = 0.0;
    double step_ = 1.0;
    size_t nb_ = 1;
    std::vector<uint32_t> start_;
    std::vector<uint32_t> edges_;
};

}  // namespace

bool ring_contains(const Ring& ring, Vector2 p) {
    int winding = 0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Vector2 w = ring[i] - p;
        const Vector2 f = ring[(i + 1) % n] - p;
        if (edge_winding(w, f, winding)) return true;
    }
    return winding != 0;
}

std::vector<Region> group_regions(const std::vector<PolygonF64>& polygons) {
    std::vector<Region> regions;
    std::vector<double> areas;
    std::vector<Box> boxes;
    std::vector<const PolygonF64*> holes;
    Box world;
    for (const PolygonF64& poly : polygons) {
        if (poly.size() < 3) continue;
        const Box b = box_of(poly.vertices());
        world.add(b);
        if (poly.signed_area() > 0) {
            regions.push_back(Region{poly.vertices(), {}});
            areas.push_back(std::abs(ring_area(poly.vertices())));
            boxes.push_back(b);
        } else {
            holes.push_back(&poly);
        }
    }
    if (holes.empty()) return regions;
    OuterIndex index(world, regions.size());
    for (uint32_t k = 0; k < regions.size(); ++k) index.insert(k, boxes[k]);
    // Built on first use for outer rings long enough to pay for it; regions only grow at the end,
    // so the rings they point into stay put while the holes are placed.
    std::vector<std::unique_ptr<RingIndex>> ring_index(regions.size());
    auto contains = [&](uint32_t k, Vector2 p) {
        if (k >= ring_index.size() || regions[k].outer.size() <= 64) return ring_contains(regions[k].outer, p);
        if (!ring_index[k]) ring_index[k] = std::make_unique<RingIndex>(regions[k].outer);
        return ring_index[k]->contains(p);
    };
    for (const PolygonF64* hole : holes) {
        const Vector2 p = hole->vertices().front();
        std::optional<uint32_t> best;
        for (uint32_t k : index.candidates(p)) {
            if (!boxes[k].holds(p) || !contains(k, p)) continue;
            if (!best || areas[k] < areas[*best] || (areas[k] == areas[*best] && k < *best)) best = k;
        }
        if (best) {
            regions[*best].holes.push_back(hole->vertices());
            continue;
        }
        Ring outer(hole->vertices().rbegin(), hole->vertices().rend());
        const auto id = static_cast<uint32_t>(regions.size());
        boxes.push_back(box_of(outer));
        areas.push_back(std::abs(ring_area(outer)));
        regions.push_back(Region{std::move(outer), {}});
        index.insert(id, boxes.back());
    }
    return regions;
}

VizError bool_err(zor_core::geo::BooleanError e, std::string_view name) {
    return VizError::Boolean{std::move(e), std::string(name)};
}

expected<std::vector<PolygonF64>, VizError> grow(const std::vector<PolygonF64>& polygons, double d,
                                                 std::string_view name) {
    // A distance beyond every finite number can only come from a literal of hundreds of digits;
    // the offset has no meaning for it.
    if (!std::isfinite(d)) return unexpected(bool_err(zor_core::geo::BooleanError::invalid_float(0), name));
    std::vector<PolygonF64> results;
    for (const Region& region : group_regions(polygons)) {
        std::vector<PolygonF64> outer = zor_core::geo::offset::offset_f64(PolygonF64(region.outer), d);
        if (outer.empty()) continue;
        std::vector<PolygonF64> hole_offsets;
        for (const Ring& hole : region.holes) {
            Ring ccw(hole.rbegin(), hole.rend());
            auto off = zor_core::geo::offset::offset_f64(PolygonF64(std::move(ccw)), -d);
            hole_offsets.insert(hole_offsets.end(), std::make_move_iterator(off.begin()),
                                std::make_move_iterator(off.end()));
        }
        if (hole_offsets.empty()) {
            results.insert(results.end(), std::make_move_iterator(outer.begin()), std::make_move_iterator(outer.end()));
            continue;
        }
        auto diff = bf::difference_f64(outer, hole_offsets);
        if (!diff) return unexpected(bool_err(std::move(diff).error(), name));
        auto& polys = diff->polygons;
        results.insert(results.end(), std::make_move_iterator(polys.begin()), std::make_move_iterator(polys.end()));
    }
    auto united = bf::union_f64(results);
    if (!united) return unexpected(bool_err(std::move(united).error(), name));
    return std::move(united->polygons);
}

}  // namespace zor_viz::derive
