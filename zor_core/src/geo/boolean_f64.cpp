#include "zor_core/geo/boolean_f64.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "geo/boolean_engine.hpp"
#include "geo/boolean_operands.hpp"
#include "geo/boolean_snap.hpp"
#include "zor_core/numeric.hpp"

namespace zor_core::geo::boolean_f64 {
namespace {

boolean_snap::Op snap_op(BooleanRule rule) {
    using boolean_snap::Op;
    switch (rule) {
        case BooleanRule::SelfUnion: return Op::SelfUnion;
        case BooleanRule::Intersect: return Op::Intersect;
        case BooleanRule::Difference: return Op::Difference;
        case BooleanRule::Xor: return Op::Xor;
    }
    return Op::SelfUnion;
}

}  // namespace

Grid Grid::for_box(double min_x, double min_y, double max_x, double max_y, double extra) {
    Grid g;
    if (!(min_x <= max_x) || !(min_y <= max_y)) return g;
    const double hx = (max_x - min_x) * 0.5;
    const double hy = (max_y - min_y) * 0.5;
    g.cx = min_x + hx;
    g.cy = min_y + hy;
    const double m = std::max(hx, hy) + extra;
    if (m == 0.0) return g;
    // Non-finite extents give meaningless but well-formed grids; keep the exponent bounded so the
    // scale stays a finite power of two.
    double e = std::isfinite(m) ? std::round(std::log2(m)) : 0.0;
    e = std::clamp(e, -1000.0, 1000.0);
    const int k = 29 - int(e);
    g.scale = std::ldexp(1.0, k);
    g.inverse = std::ldexp(1.0, -k);
    return g;
}

double grid_step(const EdgeBox& b) {
    if (!(b.max_x > b.min_x || b.max_y > b.min_y)) return 0.0;
    return Grid::for_box(b.min_x, b.min_y, b.max_x, b.max_y).inverse;
}

int64_t Grid::to_grid_x(double x) const noexcept { return numeric::round_to_i32((x - cx) * scale); }
int64_t Grid::to_grid_y(double y) const noexcept { return numeric::round_to_i32((y - cy) * scale); }
Vector2 Grid::from_grid(int64_t i, int64_t j) const noexcept {
    if (scale == 1.0) return {double(i) + cx, double(j) + cy};
    return {double(i) * inverse + cx, double(j) * inverse + cy};
}

// Float rings keep the way they run, unlike the integer ones: results and offsets here carry
// each hole as a separate clockwise ring after its outer ring, and only its direction makes it a
// hole. Callers that bring integer rings in as material turn them counter-clockwise first.
std::vector<ContourF64> to_contours(const std::vector<PolygonF64>& polygons) {
    std::vector<ContourF64> out;
    out.reserve(polygons.size());
    for (const PolygonF64& p : polygons) out.push_back(p.vertices());
    return out;
}

FloatBooleanResult run_f64(std::vector<ContourF64> subject, std::vector<ContourF64> clip, BooleanRule rule) {
    if (rule == BooleanRule::SelfUnion) clip.clear();
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    size_t count = 0;
    for (const auto* set : {&subject, &clip})
        for (const ContourF64& c : *set)
            for (const Vector2& v : c) {
                min_x = std::min(min_x, v.x);
                min_y = std::min(min_y, v.y);
                max_x = std::max(max_x, v.x);
                max_y = std::max(max_y, v.y);
                ++count;
            }
    const Grid g = count == 0 ? Grid{} : Grid::for_box(min_x, min_y, max_x, max_y);

    auto convert = [&](std::vector<ContourF64>& set) {
        std::vector<boolean_snap::Contour> ps;
        ps.reserve(set.size());
        for (const ContourF64& c : set) {
            boolean_snap::Contour p;
            p.reserve(c.size());
            for (const Vector2& v : c) p.push_back({int32_t(g.to_grid_x(v.x)), int32_t(g.to_grid_y(v.y))});
            ps.push_back(std::move(p));
        }
        set.clear();
        set.shrink_to_fit();
        return ps;
    };
    const auto s = convert(subject);
    const auto c = convert(clip);
    std::vector<const boolean_snap::Contour*> sp, cp;
    for (const auto& k : s) sp.push_back(&k);
    for (const auto& k : c) cp.push_back(&k);
    const auto regions = boolean_snap::run(sp, cp, snap_op(rule));

    FloatBooleanResult res;
    auto add = [&](const boolean_snap::Contour& p) {
        std::vector<Vector2> ring;
        ring.reserve(p.size());
        for (const Vertex& q : p) ring.push_back(g.from_grid(q.x, q.y));
        res.polygons.emplace_back(std::move(ring));
    };
    for (const auto& r : regions) {
        add(r.outer);
        for (const auto& h : r.holes) add(h);
    }
    return res;
}

std::optional<BooleanError> validate_f64(const std::vector<PolygonF64>& polygons) {
    for (size_t i = 0; i < polygons.size(); ++i) {
        const PolygonF64& p = polygons[i];
        if (p.size() < 3) return BooleanError::degenerate_polygon(i, p.size());
        for (const Vector2& v : p.vertices())
            if (!std::isfinite(v.x) || !std::isfinite(v.y)) return BooleanError::invalid_float(i);
    }
    return std::nullopt;
}

namespace {

FloatResult run_rules(BooleanRule rule, const std::vector<PolygonF64>& subject,
                      const std::vector<PolygonF64>& clip) {
    return boolean::apply_operand_rules<FloatResult>(
        rule, subject, clip, [](const std::vector<PolygonF64>& ps) { return validate_f64(ps); },
        [](const std::vector<PolygonF64>& s, const std::vector<PolygonF64>& c, BooleanRule r) {
            return FloatResult(run_f64(to_contours(s), to_contours(c), r));
        });
}

}  // namespace

FloatResult union_f64(const std::vector<PolygonF64>& polygons) {
    return run_rules(BooleanRule::SelfUnion, polygons, {});
}

FloatResult intersection_f64(const std::vector<PolygonF64>& subject, const std::vector<PolygonF64>& clip) {
    return run_rules(BooleanRule::Intersect, subject, clip);
}

FloatResult difference_f64(const std::vector<PolygonF64>& subject, const std::vector<PolygonF64>& clip) {
    return run_rules(BooleanRule::Difference, subject, clip);
}

FloatResult xor_f64(const std::vector<PolygonF64>& subject, const std::vector<PolygonF64>& clip) {
    return run_rules(BooleanRule::Xor, subject, clip);
}

bool polygons_overlap_f64(const PolygonF64& a, const PolygonF64& b) {
    const AABB& ba = a.aabb();
    const AABB& bb = b.aabb();
    if (!ba.overlaps(bb)) return false;
    std::vector<ContourF64> s{a.vertices()};
    std::vector<ContourF64> c{b.vertices()};
    return !run_f64(std::move(s), std::move(c), BooleanRule::Intersect).polygons.empty();
}

}  // namespace zor_core::geo::boolean_f64
