#pragma once
// The distance between two shapes as drawn: the closest points of their outlines, or zero when
// they touch or overlap. A shape is a set of float rings read as material (a path's pieces, a
// polygon's keyhole ring, or a merged region with its hole rings). Large rings keep an index of
// their edges and a prepared point test, built on first use, so that a shape met by many
// neighbours is walked once rather than once per neighbour.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "drc/checks/box_index.hpp"
#include "zor_core/geo/edge_grid.hpp"
#include "zor_core/geo/pip.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"

namespace zor_core::drc::checks {

class Outline {
public:
    // The rings are borrowed and must outlive the outline.
    explicit Outline(std::vector<const geo::PolygonF64*> rings);

    const geo::EdgeBox& box() const noexcept { return box_; }
    const std::vector<const geo::PolygonF64*>& rings() const noexcept { return rings_; }
    // The first vertex of the first ring ((0, 0) when there is none).
    geo::Vector2 first_vertex() const noexcept;

    // Whether `p` lies in one of the rings or on its boundary: every ring read as material, as a
    // shape's pieces are (a merged region's hole rings are not, and its callers never ask).
    bool contains(geo::Vector2 p) const;

    struct Edge {
        geo::Vector2 a;
        geo::Vector2 b;
    };
    // The edges whose boxes meet `box`.
    void edges_near(const geo::EdgeBox& box, std::vector<Edge>& out) const;

private:
    struct Ring {
        const geo::PolygonF64* poly = nullptr;
        geo::EdgeBox box;
        // Built on first use for rings of many edges.
        mutable std::unique_ptr<BoxIndex> edges;
        mutable std::vector<geo::EdgeBox> edge_boxes;
        mutable std::unique_ptr<geo::pip::PreparedPolygon> prepared;
    };
    std::vector<const geo::PolygonF64*> rings_;
    std::vector<Ring> info_;
    geo::EdgeBox box_{};
};

struct OutlineProximity {
    bool touching = false;
    double distance = 0.0;
    geo::Vector2 on_a;  // closest point on the first outline
    geo::Vector2 on_b;  // closest point on the second
};

// The proximity of two outlines when they are closer than `limit`, else nothing. With
// `may_overlap` false the caller knows the interiors are apart (regions of one union), and the
// containment tests are left out.
std::optional<OutlineProximity> outline_proximity(const Outline& a, const Outline& b, double limit,
                                                  bool may_overlap);

}  // namespace zor_core::drc::checks
