#include "drc/checks/side_tree.hpp"

#include <algorithm>
#include <cmath>

namespace zor_core::drc::checks {

namespace {

using i128 = __int128;

constexpr uint32_t kLeaf = 16;

i128 turn(geo::Vertex o, geo::Vertex a, geo::Vertex b) {
    return i128(int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - i128(int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
}

// The largest side value over a chain sorted by x along which the value rises and then falls, or
// falls and then rises: the peak found by bisection on the rising steps, and both ends.
template <class F>
i128 chain_max(std::span<const geo::Vertex> c, F&& value) {
    i128 best = std::max(value(c.front()), value(c.back()));
    size_t lo = 0, hi = c.size() - 1;  // the first step that does not rise lies in [lo, hi]
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (value(c[mid + 1]) > value(c[mid]))
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::max(best, value(c[lo]));
}

}  // namespace

SideTree::SideTree(std::span<const std::pair<geo::Vertex, geo::Vertex>> ends, std::span<const geo::EdgeBox> boxes)
    : ends_(ends.begin(), ends.end()), boxes_(boxes.begin(), boxes.end()) {
    if (!ends_.empty()) root_ = build(0, uint32_t(ends_.size()));
}

uint32_t SideTree::build(uint32_t lo, uint32_t hi) {
    const uint32_t id = uint32_t(nodes_.size());
    nodes_.push_back({});
    Node n{};
    n.lo = lo;
    n.hi = hi;
    n.left = n.right = UINT32_MAX;
    std::vector<geo::Vertex> pts;
    if (hi - lo <= kLeaf) {
        for (uint32_t i = lo; i < hi; ++i) {
            pts.push_back(ends_[i].first);
            pts.push_back(ends_[i].second);
        }
    } else {
        const uint32_t mid = lo + (hi - lo) / 2;
        n.left = build(lo, mid);
        n.right = build(mid, hi);
        for (uint32_t c : {n.left, n.right}) {
            const Node& ch = nodes_[c];
            pts.insert(pts.end(), points_.begin() + ch.lower, points_.begin() + ch.end);
        }
    }
    n.box = {double(pts[0].x), double(pts[0].y), double(pts[0].x), double(pts[0].y)};
    for (const geo::Vertex v : pts) {
        n.box.min_x = std::min(n.box.min_x, double(v.x));
        n.box.min_y = std::min(n.box.min_y, double(v.y));
        n.box.max_x = std::max(n.box.max_x, double(v.x));
        n.box.max_y = std::max(n.box.max_y, double(v.y));
    }
    std::sort(pts.begin(), pts.end(), [](geo::Vertex a, geo::Vertex b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // Both chains from the leftmost to the rightmost point, each with its two ends.
    std::vector<geo::Vertex> lower, upper;
    for (const geo::Vertex p : pts) {
        while (lower.size() >= 2 && turn(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
        lower.push_back(p);
    }
    for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
        while (upper.size() >= 2 && turn(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
        upper.push_back(*it);
    }
    std::reverse(upper.begin(), upper.end());
    n.lower = uint32_t(points_.size());
    points_.insert(points_.end(), lower.begin(), lower.end());
    n.upper = uint32_t(points_.size());
    points_.insert(points_.end(), upper.begin(), upper.end());
    n.end = uint32_t(points_.size());
    nodes_[id] = n;
    return id;
}

void SideTree::query(const geo::EdgeBox& box, int64_t after, geo::Vertex a0, geo::Vertex a1, int side,
                         std::vector<uint32_t>& out) const {
    out.clear();
    if (root_ == UINT32_MAX) return;
    const int64_t dx = int64_t(a1.x) - a0.x, dy = int64_t(a1.y) - a0.y;
    const bool sided = dx != 0 || dy != 0;
    // A double side test of a point against this line errs by at most 2^-20 (|dx| + |dy|) (the
    // coordinates are 32-bit); an edge whose ends both lie behind by 2^-10 (|dx| + |dy|) is on the
    // wrong side however the test rounds, so it can never be found.
    const i128 margin = i128((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
    auto value = [&](geo::Vertex v) {
        const i128 c = i128(dx) * (int64_t(v.y) - a0.y) - i128(dy) * (int64_t(v.x) - a0.x);
        return side > 0 ? c : -c;
    };
    auto behind = [&](i128 most) { return most * 1024 + margin <= 0; };
    uint32_t stack[128];
    size_t top = 0;
    stack[top++] = root_;
    while (top > 0) {
        const Node& n = nodes_[stack[--top]];
        if (int64_t(n.hi) - 1 <= after || !geo::boxes_meet(n.box, box)) continue;
        if (sided) {
            const std::span<const geo::Vertex> lower(points_.data() + n.lower, n.upper - n.lower);
            const std::span<const geo::Vertex> upper(points_.data() + n.upper, n.end - n.upper);
            if (behind(std::max(chain_max(lower, value), chain_max(upper, value)))) continue;
        }
        if (n.left == UINT32_MAX) {
            for (uint32_t i = uint32_t(std::max<int64_t>(n.lo, after + 1)); i < n.hi; ++i) {
                if (!geo::boxes_meet(boxes_[i], box)) continue;
                if (sided && behind(std::max(value(ends_[i].first), value(ends_[i].second)))) continue;
                out.push_back(i);
            }
            continue;
        }
        stack[top++] = n.right;
        stack[top++] = n.left;
    }
}

void SideTree::crossing(const geo::EdgeBox& box, geo::Vector2 p0, geo::Vector2 p1, std::vector<uint32_t>& out) const {
    out.clear();
    if (root_ == UINT32_MAX) return;
    const geo::Vector2 d = p1 - p0;
    // A float side test errs by far less than this: a point beyond it on either side is there.
    const double margin = 1e-9 * (std::fabs(d.x) + std::fabs(d.y)) *
                          (std::fabs(box.max_x - box.min_x) + std::fabs(box.max_y - box.min_y) + 1.0);
    auto value = [&](geo::Vertex v) { return d.cross(geo::Vector2::from(v) - p0); };
    auto negated = [&](geo::Vertex v) { return -value(v); };
    // The hull chains hold every end point's extreme in any direction: the largest and the
    // smallest side value over them bound the node's.
    auto chain_top = [](std::span<const geo::Vertex> c, auto&& f) {
        double best = std::max(f(c.front()), f(c.back()));
        size_t lo = 0, hi = c.size() - 1;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (f(c[mid + 1]) > f(c[mid]))
                lo = mid + 1;
            else
                hi = mid;
        }
        return std::max(best, f(c[lo]));
    };
    uint32_t stack[128];
    size_t top = 0;
    stack[top++] = root_;
    while (top > 0) {
        const Node& n = nodes_[stack[--top]];
        if (!geo::boxes_meet(n.box, box)) continue;
        const std::span<const geo::Vertex> lower(points_.data() + n.lower, n.upper - n.lower);
        const std::span<const geo::Vertex> upper(points_.data() + n.upper, n.end - n.upper);
        const double most = std::max(chain_top(lower, value), chain_top(upper, value));
        const double least = -std::max(chain_top(lower, negated), chain_top(upper, negated));
        if (most < -margin || least > margin) continue;
        if (n.left == UINT32_MAX) {
            for (uint32_t i = n.lo; i < n.hi; ++i) {
                if (!geo::boxes_meet(boxes_[i], box)) continue;
                const double a = value(ends_[i].first), b = value(ends_[i].second);
                if ((a < -margin && b < -margin) || (a > margin && b > margin)) continue;
                out.push_back(i);
            }
            continue;
        }
        stack[top++] = n.right;
        stack[top++] = n.left;
    }
}

}  // namespace zor_core::drc::checks
