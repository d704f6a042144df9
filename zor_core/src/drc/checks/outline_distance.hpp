#pragma once
// The distance between two shapes as drawn: the closest points of their outlines, or zero when
// they touch or overlap. A shape is a set of float rings (a path's pieces, a polygon's keyhole
// ring, or a merged region with its hole rings). The shapes of one check are held together in an
// `OutlineSet`, flat, so that a layer of many small shapes costs no allocation per shape. Large
// rings keep an index of their edges and a prepared point test, built on first use, so that a
// shape met by many neighbours is walked once rather than once per neighbour.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "drc/checks/box_index.hpp"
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

    // Starts a new shape; the rings added after it (borrowed, they must outlive the set) are its
    // outline until the next shape starts.
    void start_shape();
    void add_ring(const geo::PolygonF64& ring);

    size_t size() const noexcept { return boxes_.size(); }
    const geo::EdgeBox& box(size_t shape) const noexcept { return boxes_[shape]; }
    // The first vertex of the shape's first ring ((0, 0) when there is none).
    geo::Vector2 first_vertex(size_t shape) const noexcept;
    // The first vertex of each ring of the shape, appended to `out`.
    void ring_starts(size_t shape, std::vector<geo::Vector2>& out) const;

    // Whether `p` lies in one of the shape's rings or on its boundary: every ring read as
    // material, as a shape's pieces are (a merged region's hole rings are not, and its callers
    // never ask).
    bool contains(size_t shape, geo::Vector2 p) const;

    // The shape's edges whose boxes meet `box`, appended to `out` (`found` is working space).
    void edges_near(size_t shape, const geo::EdgeBox& box, std::vector<Edge>& out,
                    std::vector<uint32_t>& found) const;

private:
    struct Index {
        std::vector<geo::EdgeBox> edge_boxes;
        std::unique_ptr<BoxIndex> edges;
        std::unique_ptr<geo::pip::PreparedPolygon> prepared;
    };
    struct Ring {
        const geo::PolygonF64* poly = nullptr;
        geo::EdgeBox box;
        // Built on first use for rings of many edges.
        mutable std::unique_ptr<Index> index;
    };
    std::span<const Ring> rings_of(size_t shape) const noexcept;
    Index& index_of(const Ring& r) const;

    std::vector<Ring> rings_;
    std::vector<uint32_t> starts_;  // shape i owns rings_[starts_[i]] up to the next start
    std::vector<geo::EdgeBox> boxes_;
};

struct OutlineProximity {
    bool touching = false;
    double distance = 0.0;
    geo::Vector2 on_a;  // closest point on the first outline
    geo::Vector2 on_b;  // closest point on the second
};

// Working lists of one check, kept from pair to pair.
struct ProximityScratch {
    std::vector<OutlineSet::Edge> near_a;
    std::vector<OutlineSet::Edge> near_b;
    std::vector<geo::EdgeBox> boxes;
    std::vector<uint32_t> found;
    std::vector<geo::Vector2> starts;
};

// The proximity of shape `i` of `a` and shape `j` of `b` when they are closer than `limit`, else
// nothing; outlines that touch are found whatever the limit. With `may_overlap` false the caller
// knows the interiors are apart (regions of one union), and the containment tests are left out.
std::optional<OutlineProximity> outline_proximity(const OutlineSet& a, size_t i, const OutlineSet& b, size_t j,
                                                  double limit, bool may_overlap, ProximityScratch& scratch);

}  // namespace zor_core::drc::checks
