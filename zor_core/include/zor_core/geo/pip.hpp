#pragma once
// Point-in-polygon and coverage tests. Every point test counts the boundary as inside: exactly for
// integer rings, within a tolerance for float rings. Prepared forms answer many tests against one
// polygon: the float ring with its edges, and the integer (possibly keyhole) ring with horizontal
// bands of edges and an edge grid.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/vector2.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::geo {
// The edge index of a prepared ring (geo-internal; shared between copies, never changed after
// the ring is prepared).
class EdgeGrid;
}  // namespace zor_core::geo

namespace zor_core::geo::pip {

// Non-zero winding with a boundary tolerance of 1e-6 per unit of edge L1 length (plus 1e-12).
bool point_in_polygon(Vector2 p, std::span<const Vector2> ring) noexcept;

// For a convex ring: a winding test for triangles, a logarithmic wedge search for more vertices.
bool point_in_convex_polygon(Vector2 p, std::span<const Vector2> ring, double tolerance) noexcept;

// Whether `outer` covers `inner` (boundaries may touch).
bool polygon_covers(const PolygonF64& outer, const PolygonF64& inner);

// Exact relation of a convex block (3 or 4 vertices) and a polygon: 0 when their interiors
// overlap, 1 when they are disjoint, 2 when they only touch.
int block_polygon_overlap(std::span<const Vertex> block, std::span<const Vertex> poly) noexcept;

// ---- prepared float polygon -----------------------------------------------------------------

struct PreparedEdge {
    Vector2 start;
    Vector2 end;
    Vector2 delta;
    double manhattan_length = 0.0;
};

class PreparedPolygon {
public:
    explicit PreparedPolygon(const PolygonF64& poly);

    // Within `tolerance` of the ring counts as inside.
    bool contains(Vector2 p, double tolerance) const noexcept;

    const std::vector<PreparedEdge>& edges() const noexcept { return edges_; }
    const std::vector<Vector2>& vertices() const noexcept { return vertices_; }
    bool convex() const noexcept { return convex_; }

private:
    size_t band_of(double y) const noexcept;

    std::vector<PreparedEdge> edges_;
    std::vector<Vector2> vertices_;
    bool convex_ = true;
    // A ring that is not convex and has many edges keeps them in horizontal bands by their height
    // range, so that a test visits only the edges level with the point (the edges of band k are
    // band_edges_[band_starts_[k]] up to band_edges_[band_starts_[k + 1]]). No bands: every edge.
    double band_origin_ = 0.0;
    double band_scale_ = 0.0;
    std::vector<uint32_t> band_starts_;
    std::vector<uint32_t> band_edges_;
};

// ---- prepared integer polygon ---------------------------------------------------------------

struct PreparedEdgeInt {
    Vertex start;
    Vertex end;
    int64_t dx = 0;
    int64_t dy = 0;
};

class PreparedPolygonInt {
public:
    explicit PreparedPolygonInt(const Polygon& poly);

    // Exact; the boundary (slits included) counts as inside.
    bool contains(Vertex p) const noexcept;

    const std::vector<PreparedEdgeInt>& edges() const noexcept { return edges_; }
    const std::vector<Vertex>& vertices() const noexcept { return vertices_; }
    // The bands file the edges by their height range, and a test at a point reads the edges of
    // its band. A ring whose outline crosses vertical lines far less often than horizontal ones
    // (a strip of teeth along x) is banded across x instead: the bands then file, and a test
    // reads, the ring mirrored in the diagonal (x and y exchanged), whose winding numbers are
    // those of the ring negated.
    const std::vector<std::vector<uint32_t>>& bands() const noexcept { return bands_; }
    double band_origin() const noexcept { return band_origin_; }
    double band_height() const noexcept { return band_height_; }
    bool bands_mirrored() const noexcept { return !mirrored_.empty(); }
    // The edges the bands index: edges(), or their mirror images when the bands are mirrored.
    const std::vector<PreparedEdgeInt>& banded_edges() const noexcept { return mirrored_.empty() ? edges_ : mirrored_; }
    const std::optional<std::vector<bool>>& slit_flags() const noexcept { return slit_flags_; }
    const EdgeGrid& grid() const noexcept { return *grid_; }
    bool convex() const noexcept { return convex_; }

private:
    std::vector<PreparedEdgeInt> edges_;
    std::vector<Vertex> vertices_;
    std::vector<std::vector<uint32_t>> bands_;
    double band_origin_ = 0.0;
    double band_height_ = 1.0;
    std::vector<PreparedEdgeInt> mirrored_;
    std::optional<std::vector<bool>> slit_flags_;
    std::shared_ptr<const EdgeGrid> grid_;
    bool convex_ = true;
};

// Where a legalization block (an axis-aligned rectangle as four corners, or a triangle with a
// horizontal and a vertical leg; either orientation) lies against the prepared polygon's inside.
// Exact: `Crosses` when some boundary point of the polygon lies in the block's open interior
// (keyhole slits, inside on both sides, are no boundary); otherwise the open interior lies wholly
// on one side and is `Inside` or `Outside`. Another point set answers `Crosses`.
enum class BlockRelation : uint8_t { Inside, Outside, Crosses };
BlockRelation relate_block(const PreparedPolygonInt& prepared, std::span<const Vertex> block);

// Whether the prepared polygon covers the block (see relate_block): its whole open interior inside.
bool polygon_covers_int_slice(const PreparedPolygonInt& prepared, std::span<const Vertex> pts);

}  // namespace zor_core::geo::pip
