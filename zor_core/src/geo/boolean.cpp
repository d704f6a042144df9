#include "zor_core/geo/boolean.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>

#include "geo/boolean_engine.hpp"
#include "geo/boolean_operands.hpp"
#include "geo/boolean_rectilinear.hpp"
#include "geo/boolean_snap.hpp"
#include "zor_core/geo/keyhole.hpp"
#include "zor_core/geo/path_region.hpp"
#include "zor_core/geo/ring.hpp"

namespace zor_core::geo::boolean {
namespace {

// An axis-parallel rectangle of positive area given as 4 corners in either orientation: its own
// union, counter-clockwise from the lower left.
bool rectangle_ring(const Contour& c, Contour& out) {
    const std::optional<AABB> box = rectangle_of_ring(c);
    if (!box) return false;
    const Vertex lo = box->min, hi = box->max;
    out = {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}};
    return true;
}

// Union-find over contours whose boxes touch, through a uniform grid sized to the typical box.
class Clusters {
public:
    explicit Clusters(const std::vector<AABB>& boxes) : parent_(boxes.size()) {
        std::iota(parent_.begin(), parent_.end(), size_t{0});
        build(boxes);
    }
    size_t find(size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    bool ok() const { return ok_; }

private:
    void unite(size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) std::swap(a, b);
        parent_[a] = b;
    }

    void build(const std::vector<AABB>& boxes) {
        const size_t n = boxes.size();
        AABB all;
        double sum_w = 0, sum_h = 0;
        size_t live = 0;
        for (const AABB& b : boxes) {
            if (b.is_empty()) continue;
            all = all.union_with(b);
            sum_w += double(b.max.x) - b.min.x;
            sum_h += double(b.max.y) - b.min.y;
            ++live;
        }
        if (live == 0) return;
        const double span_x = double(all.max.x) - all.min.x + 1;
        const double span_y = double(all.max.y) - all.min.y + 1;
        double cell = std::max({sum_w / double(live), sum_h / double(live), 1.0});
        // Keep the grid within a few cells per box.
        const double max_cells = 4.0 * double(live) + 16;
        while ((span_x / cell + 1) * (span_y / cell + 1) > max_cells) cell *= 1.5;
        const int64_t nx = int64_t(span_x / cell) + 1;
        const int64_t ny = int64_t(span_y / cell) + 1;
        auto cx = [&](int32_t x) { return std::min<int64_t>(nx - 1, int64_t((double(x) - all.min.x) / cell)); };
        auto cy = [&](int32_t y) { return std::min<int64_t>(ny - 1, int64_t((double(y) - all.min.y) / cell)); };

        // Counting sort of (cell, box) entries; boxes spanning many cells are kept aside.
        constexpr int64_t kBig = 64;
        std::vector<size_t> big;
        std::vector<uint32_t> count(size_t(nx * ny) + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            const AABB& b = boxes[i];
            if (b.is_empty()) continue;
            const int64_t w = cx(b.max.x) - cx(b.min.x) + 1;
            const int64_t h = cy(b.max.y) - cy(b.min.y) + 1;
            if (w * h > kBig) {
                big.push_back(i);
                continue;
            }
            for (int64_t y = cy(b.min.y); y <= cy(b.max.y); ++y)
                for (int64_t x = cx(b.min.x); x <= cx(b.max.x); ++x) ++count[size_t(y * nx + x) + 1];
        }
        if (big.size() > 64) {
            ok_ = false;
            return;
        }
        for (size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
        std::vector<uint32_t> entries(count.back());
        std::vector<uint32_t> fill(count.begin(), count.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const AABB& b = boxes[i];
            if (b.is_empty()) continue;
            const int64_t w = cx(b.max.x) - cx(b.min.x) + 1;
            const int64_t h = cy(b.max.y) - cy(b.min.y) + 1;
            if (w * h > kBig) continue;
            for (int64_t y = cy(b.min.y); y <= cy(b.max.y); ++y)
                for (int64_t x = cx(b.min.x); x <= cx(b.max.x); ++x)
                    entries[fill[size_t(y * nx + x)]++] = uint32_t(i);
        }
        for (size_t c = 0; c + 1 < count.size(); ++c) {
            const uint32_t lo = count[c], hi = count[c + 1];
            // Clusters only have to keep touching contours together; uniting a crowded cell
            // wholesale over-merges a little and saves the quadratic pair tests.
            if (hi - lo > 24) {
                for (uint32_t p = lo + 1; p < hi; ++p) unite(entries[lo], entries[p]);
                continue;
            }
            for (uint32_t p = lo; p < hi; ++p) {
                const size_t i = entries[p];
                for (uint32_t q = p + 1; q < hi; ++q) {
                    const size_t j = entries[q];
                    if (boxes[i].overlaps(boxes[j])) unite(i, j);
                }
            }
        }
        for (size_t bi : big)
            for (size_t j = 0; j < n; ++j)
                if (j != bi && !boxes[j].is_empty() && boxes[bi].overlaps(boxes[j])) unite(bi, j);
    }

    std::vector<size_t> parent_;
    bool ok_ = true;
};

AABB box_of(const Contour& c) { return AABB::from_vertices(c); }

// Below this many contours one engine call is cheaper than finding clusters.
constexpr size_t kClusterThreshold = 64;

std::optional<BooleanError> validate(const std::vector<Polygon>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].size() < 3) return BooleanError::degenerate_polygon(i, list[i].size());
    return std::nullopt;
}

boolean_rectilinear::Op rect_op(BooleanRule rule) {
    using boolean_rectilinear::Op;
    switch (rule) {
        case BooleanRule::SelfUnion: return Op::SelfUnion;
        case BooleanRule::Intersect: return Op::Intersect;
        case BooleanRule::Difference: return Op::Difference;
        case BooleanRule::Xor: return Op::Xor;
    }
    return Op::SelfUnion;
}

// Solves one independent group of contours and appends its regions. Rectilinear input (the bulk
// of layout data) goes through the exact scanline engine, anything else through the snap-rounding
// one.
expected<void, BooleanError> solve(const std::vector<const Contour*>& subject, const std::vector<const Contour*>& clip,
                                   BooleanRule rule, bool rectilinear, IntBooleanResult& res) {
    const std::span<const Contour* const> s(subject), c(clip);
    auto regions = rectilinear ? boolean_rectilinear::run(s, c, rect_op(rule)) : boolean_snap::run(s, c, rect_op(rule));
    for (auto& r : regions) {
        if (r.holes.empty()) {
            res.polygons.emplace_back(std::move(r.outer));
            continue;
        }
        auto joined = keyhole::join_with_keyholes(std::move(r.outer), std::move(r.holes));
        if (!joined) return unexpected(BooleanError(std::move(joined).error()));
        res.polygons.emplace_back(std::move(*joined));
    }
    return {};
}

}  // namespace

std::vector<PolygonF64> IntBooleanResult::into_polygon_f64s() && {
    std::vector<PolygonF64> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(PolygonF64::from_polygon(p));
    polygons.clear();
    return out;
}

std::vector<Contour> to_contours(const std::vector<Polygon>& polygons) {
    std::vector<Contour> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) {
        out.push_back(p.vertices());
        orient_as_material(out.back());
    }
    return out;
}

IntResult run_int(std::vector<Contour> subject, std::vector<Contour> clip, BooleanRule rule) {
    if (rule == BooleanRule::SelfUnion) clip.clear();
    const size_t ns = subject.size();
    const size_t total = ns + clip.size();
    bool rectilinear = true;
    for (const auto* set : {&subject, &clip})
        for (const Contour& c : *set)
            if (rectilinear && !boolean_rectilinear::is_rectilinear(c)) rectilinear = false;

    IntBooleanResult res;
    auto whole = [&]() -> IntResult {
        std::vector<const Contour*> s, c;
        s.reserve(subject.size());
        for (const Contour& k : subject) s.push_back(&k);
        c.reserve(clip.size());
        for (const Contour& k : clip) c.push_back(&k);
        auto r = solve(s, c, rule, rectilinear, res);
        if (!r) return unexpected(std::move(r).error());
        return std::move(res);
    };
    if (total < kClusterThreshold) return whole();

    // Regions of contours whose boxes do not touch cannot meet: each cluster is solved on its own,
    // and a cluster that the rule empties (no subject, or no clip for an intersection) is skipped.
    std::vector<AABB> boxes;
    boxes.reserve(total);
    for (const Contour& k : subject) boxes.push_back(box_of(k));
    for (const Contour& k : clip) boxes.push_back(box_of(k));
    Clusters cs(boxes);
    if (!cs.ok()) return whole();

    std::vector<uint32_t> root(total);
    std::vector<uint32_t> first_of(total, UINT32_MAX);  // cluster id by root
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < total; ++i) {
        if (boxes[i].is_empty()) {
            root[i] = UINT32_MAX;
            continue;
        }
        const size_t r = cs.find(i);
        if (first_of[r] == UINT32_MAX) {
            first_of[r] = uint32_t(sizes.size());
            sizes.push_back(0);
        }
        root[i] = first_of[r];
        ++sizes[root[i]];
    }
    const size_t nclusters = sizes.size();
    if (nclusters <= 1) return whole();

    std::vector<uint32_t> start(nclusters + 1, 0);
    for (size_t k = 0; k < nclusters; ++k) start[k + 1] = start[k] + sizes[k];
    std::vector<uint32_t> members(start.back());
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < total; ++i)
            if (root[i] != UINT32_MAX) members[fill[root[i]]++] = uint32_t(i);
    }

    res.polygons.reserve(nclusters);
    std::vector<const Contour*> s, c;
    for (size_t k = 0; k < nclusters; ++k) {
        const uint32_t* m = members.data() + start[k];
        const size_t cnt = start[k + 1] - start[k];
        size_t n_sub = 0;
        for (size_t q = 0; q < cnt; ++q) n_sub += m[q] < ns;
        const size_t n_clip = cnt - n_sub;
        BooleanRule r = rule;
        switch (rule) {
            case BooleanRule::SelfUnion: break;
            case BooleanRule::Intersect:
                if (n_sub == 0 || n_clip == 0) continue;
                break;
            case BooleanRule::Difference:
                if (n_sub == 0) continue;
                if (n_clip == 0) r = BooleanRule::SelfUnion;
                break;
            case BooleanRule::Xor:
                if (n_sub == 0 || n_clip == 0) r = BooleanRule::SelfUnion;
                break;
        }
        if (r == BooleanRule::SelfUnion && cnt == 1) {
            Contour rect;
            const Contour& only = m[0] < ns ? subject[m[0]] : clip[m[0] - ns];
            if (rectangle_ring(only, rect)) {
                res.polygons.emplace_back(std::move(rect));
                continue;
            }
        }
        s.clear();
        c.clear();
        for (size_t q = 0; q < cnt; ++q) {
            const size_t i = m[q];
            const bool is_sub = i < ns;
            const Contour* k = is_sub ? &subject[i] : &clip[i - ns];
            // A one-sided cluster under Xor is the self-union of whichever side it has.
            if (r == BooleanRule::SelfUnion || is_sub)
                s.push_back(k);
            else
                c.push_back(k);
        }
        auto part = solve(s, c, r, rectilinear, res);
        if (!part) return unexpected(std::move(part).error());
    }
    return res;
}

namespace {

IntResult run_rules(BooleanRule rule, const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return apply_operand_rules<IntResult>(
        rule, subject, clip, [](const std::vector<Polygon>& ps) { return validate(ps); },
        [](const std::vector<Polygon>& s, const std::vector<Polygon>& c, BooleanRule r) {
            return run_int(to_contours(s), to_contours(c), r);
        });
}

}  // namespace

IntResult union_(const std::vector<Polygon>& polygons) { return run_rules(BooleanRule::SelfUnion, polygons, {}); }

IntResult intersection(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return run_rules(BooleanRule::Intersect, subject, clip);
}

IntResult difference(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return run_rules(BooleanRule::Difference, subject, clip);
}

IntResult xor_(const std::vector<Polygon>& subject, const std::vector<Polygon>& clip) {
    return run_rules(BooleanRule::Xor, subject, clip);
}

expected<std::vector<Polygon>, GeoError> shapes_to_polygons(const std::vector<Shape>& shapes) {
    std::vector<Polygon> out;
    out.reserve(shapes.size());
    for (const Shape& s : shapes) {
        // A path enters as its region (its pieces joined and united), not as loose pieces.
        auto ps = path_region::region_polygons(s);
        if (!ps) return unexpected(GeoError(std::move(ps).error()));
        for (Polygon& p : *ps) out.push_back(std::move(p));
    }
    return out;
}

ShapeResult union_shapes(const std::vector<Shape>& shapes) {
    auto polys = shapes_to_polygons(shapes);
    if (!polys) return unexpected(std::move(polys).error());
    auto r = union_(*polys);
    if (!r) return unexpected(GeoError(std::move(r).error()));
    return std::move(r->polygons);
}

namespace {

using PolygonOp = IntResult (*)(const std::vector<Polygon>&, const std::vector<Polygon>&);

ShapeResult binary_shape_op(const std::vector<Shape>& subject, const std::vector<Shape>& clip, PolygonOp op) {
    auto s = shapes_to_polygons(subject);
    if (!s) return unexpected(std::move(s).error());
    auto c = shapes_to_polygons(clip);
    if (!c) return unexpected(std::move(c).error());
    auto r = op(*s, *c);
    if (!r) return unexpected(GeoError(std::move(r).error()));
    return std::move(r->polygons);
}

}  // namespace

ShapeResult difference_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip) {
    return binary_shape_op(subject, clip, &difference);
}
ShapeResult intersection_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip) {
    return binary_shape_op(subject, clip, &intersection);
}
ShapeResult xor_shapes(const std::vector<Shape>& subject, const std::vector<Shape>& clip) {
    return binary_shape_op(subject, clip, &xor_);
}

}  // namespace zor_core::geo::boolean
