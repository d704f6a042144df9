#pragma once
// The distance between two shapes as drawn: the closest points of their outlines, or zero when
// they touch or overlap. A shape is a set of float rings (a path's pieces, a polygon's keyhole
// ring, or a merged region with its hole rings). The shapes of one check are held together in an
// `OutlineSet`, flat, so that a layer of many small shapes costs no allocation per shape. Shapes
// of many edges keep, built on first use, a tree over runs of consecutive edges and a prepared
// point test, so that a shape met by many neighbours is walked once rather than once per
// neighbour, and two large shapes are measured in about n log n steps whatever the threshold.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"

namespace zor_core::drc::checks {

class OutlineSet {
public:
    struct Edge {
        geo::Vector2 a;
        geo::Vector2 b;
    };

    // A node of a shape's tree. A run of consecutive edges of one ring is bounded twice: by its
    // box, and by its chord (first vertex to last) with a radius no point of the run lies beyond,
    // which hugs a long, gently curving run far closer than a box. Nodes above the rings have
    // boxes only (radius infinite).
    struct Node {
        geo::EdgeBox box;
        geo::Vector2 a, b;
        double radius = std::numeric_limits<double>::infinity();
        uint32_t left = UINT32_MAX, right = UINT32_MAX;  // children; none for a leaf
        uint32_t ring = 0, first = 0, count = 0;         // a leaf's edges: ring edges first..first+count
    };

    // Starts a new shape; the rings added after it (borrowed, they must outlive the set) are its
    // outline until the next shape starts.
    void start_shape();
    void add_ring(const geo::PolygonF64& ring);

    size_t size() const noexcept { return boxes_.size(); }
    const geo::EdgeBox& box(size_t shape) const noexcept { return boxes_[shape]; }
    // The number of edges of the shape's rings.
    uint64_t edge_count(size_t shape) const noexcept { return edges_[shape]; }
    // The first vertex of the shape's first ring ((0, 0) when there is none).
    geo::Vector2 first_vertex(size_t shape) const noexcept;
    // The first vertex of each ring of the shape, appended to `out`.
    void ring_starts(size_t shape, std::vector<geo::Vector2>& out) const;
    // The shape's rings, in the order they were added, appended to `out`.
    void rings(size_t shape, std::vector<const geo::PolygonF64*>& out) const;

    // Whether `p` lies in one of the shape's rings or on its boundary: every ring read as
    // material, as a shape's pieces are (a merged region's hole rings are not, and its callers
    // never ask).
    bool contains(size_t shape, geo::Vector2 p) const;

    // Every edge of the shape whose box meets `box`, appended to `out`.
    void edges_near(size_t shape, const geo::EdgeBox& box, std::vector<Edge>& out) const;

    // The shape's tree (built on first use) and its root.
    const std::vector<Node>& tree(size_t shape) const;
    // Edge `k` of the ring a leaf names.
    Edge edge_of(uint32_t ring, uint32_t k) const;

private:
    struct Ring {
        const geo::PolygonF64* poly = nullptr;
        geo::EdgeBox box;
        // Built on first use for rings of many edges.
        mutable std::unique_ptr<geo::pip::PreparedPolygon> prepared;
    };
    std::span<const Ring> rings_of(size_t shape) const noexcept;

    std::vector<Ring> rings_;
    std::vector<uint32_t> starts_;  // shape i owns rings_[starts_[i]] up to the next start
    std::vector<geo::EdgeBox> boxes_;
    std::vector<uint64_t> edges_;
    // Trees of the shapes asked for, root last.
    mutable std::vector<std::unique_ptr<std::vector<Node>>> trees_;
};

struct OutlineProximity {
    bool touching = false;
    double distance = 0.0;
    geo::Vector2 on_a;  // closest point on the first outline
    geo::Vector2 on_b;  // closest point on the second
};

// Working lists of one check, kept from pair to pair, and the work the check has done: one step
// per pair of shapes looked at, pair of tree nodes compared and pair of edges measured. Once the
// steps pass `most`, every further measurement answers nothing at once and `exhausted` tells the
// check to give up.
struct ProximityScratch {
    std::vector<OutlineSet::Edge> near_a;
    std::vector<OutlineSet::Edge> near_b;
    std::vector<geo::Vector2> starts;
    struct Pair {
        uint32_t a, b;
        double bound2;
    };
    std::vector<Pair> stack;
    std::vector<Pair> children;
    uint64_t steps = 0;
    uint64_t most = UINT64_MAX;

    bool exhausted() const noexcept { return steps > most; }
};

// The proximity of shape `i` of `a` and shape `j` of `b` when they are closer than `limit`, else
// nothing; outlines that touch are found whatever the limit. With `may_overlap` false the caller
// knows the interiors are apart (regions of one union), and the containment tests are left out.
std::optional<OutlineProximity> outline_proximity(const OutlineSet& a, size_t i, const OutlineSet& b, size_t j,
                                                  double limit, bool may_overlap, ProximityScratch& scratch);

}  // namespace zor_core::drc::checks
