#pragma once
// Whether two faces' pictures overlap: whether the page material of the two (every ring, a hole
// being no material) shares area. Outlines that only touch, or meet within rounding, do not.
//
// A face of many edges (a finely drawn disc's cap, a filling's slab round thousands of holes) keeps
// its edges in a tree of boxes, so that a test against a small face reads only the edges near it
// and, to tell inside from outside, the few level with a point: a cap is compared with thousands of
// walls in time that grows with the walls, not with their product.

#include <array>
#include <cstddef>
#include <vector>

#include "box_tree.hpp"
#include "sort/nearer.hpp"
#include "zor_viz/project.hpp"

namespace zor_viz::sort {

class PageShape {
public:
    // Keeps a reference to the rings, which must outlive it.
    explicit PageShape(const std::vector<std::vector<project::Point2>>& rings);
    explicit PageShape(std::vector<std::vector<project::Point2>>&&) = delete;

    const std::vector<std::vector<project::Point2>>& rings() const { return *rings_; }
    // Over every point of every ring.
    const PageBox& box() const { return box_; }
    // A single convex ring.
    bool convex() const { return convex_; }
    size_t edge_count() const { return edges_; }

    // Calls `visit(a, b)` once for every edge whose box meets `q`.
    template <class Visit>
    void edges_near(const PageBox& q, Visit&& visit) const;

    // Where the point lies: -1 outside, 0 within `eps` of an edge, 1 inside (by the parity of the
    // edges crossed on the way to the right, so holes are outside whichever way they run).
    int classify(const project::Point2& p, double eps) const;

private:
    using Segment = std::array<project::Point2, 2>;

    const std::vector<std::vector<project::Point2>>* rings_;
    PageBox box_;
    bool convex_;
    size_t edges_ = 0;
    // For faces of many edges: every edge, and the tree of their boxes (empty otherwise).
    std::vector<Segment> segments_;
    BoxTree tree_;
};

bool overlap(const PageShape& a, const PageShape& b);

template <class Visit>
void PageShape::edges_near(const PageBox& q, Visit&& visit) const {
    auto meets = [&](const project::Point2& a, const project::Point2& b) {
        return !(std::min(a[0], b[0]) > q.x1 || q.x0 > std::max(a[0], b[0]) || std::min(a[1], b[1]) > q.y1 ||
                 q.y0 > std::max(a[1], b[1]));
    };
    if (segments_.empty()) {
        for (const auto& r : *rings_) {
            for (size_t i = 0, n = r.size(); i < n; ++i) {
                const auto& a = r[i];
                const auto& b = r[(i + 1) % n];
                if (meets(a, b)) visit(a, b);
            }
        }
        return;
    }
    tree_.query({q.x0, q.y0, q.x1, q.y1}, [&](uint32_t k) { visit(segments_[k][0], segments_[k][1]); });
}

}  // namespace zor_viz::sort
