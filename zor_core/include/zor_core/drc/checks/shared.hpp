#pragma once
// What every check shares: the selection of a layer number's shapes (all datatypes together) and
// the construction of a finding.
//
// Every selection sees a shape as material whatever the orientation of its ring: a mirrored
// placement or a script can leave a ring clockwise, and the booleans would read it as a hole and
// cancel real material in a union. Rectangles are taken with their corners in order, polygons of
// fewer than three vertices are left out, and paths with round ends (which have no polygon form)
// are left out of the polygon selections with one warning per layer number and run.
//
// A `LayerSelection` is the selection of one run: it memoises each layer number's polygons and
// merged regions, so rules sharing a layer merge it once.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "zor_core/drc/rules.hpp"
#include "zor_core/drc/violation.hpp"
#include "zor_core/geo/polygon.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/geo/shape.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::library {
struct Cell;
class Layer;
}  // namespace zor_core::library

namespace zor_core::drc::checks {
using violation::Violation;
class DrawnEdges;
}

namespace zor_core::drc::checks::shared {

using library::Cell;
using library::LayerId;
using rules::DRCRule;
using violation::Violation;
using violation::ViolationGeometry;

// The vertices of one shape as the grid and angle checks see them: a polygon's ring or a path's
// centre line (borrowed), or a rectangle's four corners counter-clockwise from the lower-left
// (owned). A path's centre line is an open line; every other list is a closed ring.
class VertexList {
public:
    static VertexList borrowed(std::span<const geo::Vertex> v, bool closed) {
        VertexList l;
        l.view_ = v;
        l.closed_ = closed;
        return l;
    }
    // A rectangle's four corners are held inline; longer lists on the heap.
    static VertexList owned(std::vector<geo::Vertex> v, bool closed);
    static VertexList corners(const std::array<geo::Vertex, 4>& c) {
        VertexList l;
        l.corners_ = c;
        l.store_ = Store::Corners;
        return l;
    }

    std::span<const geo::Vertex> vertices() const noexcept {
        switch (store_) {
            case Store::Borrowed: return view_;
            case Store::Corners: return {corners_.data(), corners_.size()};
            case Store::Heap: break;
        }
        return owned_;
    }
    bool closed() const noexcept { return closed_; }

private:
    enum class Store : uint8_t { Borrowed, Corners, Heap };
    VertexList() = default;
    Store store_ = Store::Borrowed;
    std::span<const geo::Vertex> view_;
    std::array<geo::Vertex, 4> corners_{};
    std::vector<geo::Vertex> owned_;
    bool closed_ = true;
};

// The shapes of the cell's layers with a given layer number, in LayerId order (datatype
// ascending) and list order within a layer, as the checks read them.
class LayerSelection {
public:
    explicit LayerSelection(const Cell& cell);
    ~LayerSelection();
    LayerSelection(const LayerSelection&) = delete;
    LayerSelection& operator=(const LayerSelection&) = delete;

    const Cell& cell() const noexcept { return cell_; }

    // The cell's layers of that number, datatype ascending.
    std::vector<const library::Layer*> layers(uint16_t number) const;
    // The edges of their shapes as drawn (see drawn_edge_count).
    uint64_t edge_count(uint16_t number) const;

    // One vertex list per shape (polygons of fewer than three vertices left out).
    std::vector<VertexList> vertex_lists(uint16_t number) const;
    // The shapes as material: rectangles ordered, rings counter-clockwise, degenerate polygons
    // and round paths left out. Paths keep their form.
    std::vector<geo::Shape> shapes(uint16_t number);
    // Every shape as float polygons (paths decomposed, a ring that crosses itself resolved into its
    // simple regions), counter-clockwise, not merged.
    const std::vector<geo::PolygonF64>& polygon_f64s(uint16_t number);
    // Parallel to polygon_f64s: the shape each polygon comes from, counted from 0 across the
    // layers of the number, so a path's pieces or a bow-tie's lobes share one value.
    const std::vector<uint32_t>& polygon_f64_shapes(uint16_t number);
    // The integer self-union of every shape: one keyhole polygon per connected region.
    const std::vector<geo::Polygon>& regions(uint16_t number);
    // Where the edges of the paths among those regions were drawn, before the grid rounded them;
    // the second form has the regions' own rings worked out at once, for the checks that measure
    // every one of them.
    const DrawnEdges& drawn_edges(uint16_t number);
    const DrawnEdges& region_drawn_edges(uint16_t number);
    // How many paths with round ends the polygon selections left out, per layer number.
    const std::map<uint16_t, size_t>& left_out_round_paths() const noexcept { return round_paths_; }

private:
    void warn_round_paths(uint16_t number, size_t count);
    DrawnEdges& drawn(uint16_t number);

    const Cell& cell_;
    std::map<uint16_t, std::vector<geo::PolygonF64>> f64s_;
    std::map<uint16_t, std::vector<uint32_t>> f64_shapes_;
    std::map<uint16_t, std::vector<geo::Polygon>> regions_;
    std::map<uint16_t, std::unique_ptr<DrawnEdges>> drawn_;
    std::set<uint16_t> remembered_;
    std::map<uint16_t, size_t> round_paths_;  // the layers warned of, each once, with its count
};

// Function forms over a cell alone: each is a selection of its own.
std::vector<VertexList> layer_vertex_lists(const Cell& cell, uint16_t number);
std::vector<geo::PolygonF64> layer_polygon_f64s(const Cell& cell, uint16_t number);
std::vector<geo::Polygon> layer_regions(const Cell& cell, uint16_t number);

// A finding with copies of the rule and the cell name.
Violation make_violation(const Cell& cell, LayerId layer, std::optional<LayerId> other,
                         const DRCRule& rule, double actual, double deficit,
                         ViolationGeometry geometry, uint32_t required, std::string message);

// The integer self-union of material rings (each counter-clockwise, at least three vertices): one
// keyhole polygon per region. A set whose holes the engine cannot nest in one pass (rings that
// cross themselves) is merged again after each ring is resolved alone; only a failure after
// that is a broken invariant.
std::vector<geo::Polygon> unite(const std::vector<geo::Polygon>& polys);

// The edges of a layer's shapes as drawn (four for a rectangle, and for each segment of a path):
// what a check's work may grow with before its bounds refuse it.
uint64_t drawn_edge_count(const library::Layer& layer);

// A warning of the "drc" area through the core's warning sink.
void warn(const std::string& text);

// A run checks the cell's own shapes and leaves its instances alone (flattening is the caller's
// choice). For a cell with instances: the line that says how many went unchecked and how to check
// them all, for the report (a full run also warns it once through the sink); empty for a cell
// without.
std::string unchecked_instances_note(const Cell& cell);

// A run's findings say nothing of the paths with round ends that the width, spacing, notch and
// enclosure checks left out: the line that counts them per layer number, for the report (empty
// when none was left out).
std::string left_out_paths_note(const std::map<uint16_t, size_t>& round_paths);
// The same for the paths with round ends on a cell's layers of one number (a check of one layer).
std::string left_out_paths_note(const Cell& cell, uint16_t number);

// The ring counter-clockwise (reversed whole, slits included, when its signed area is negative).
std::vector<geo::Vertex> ccw_ring(std::vector<geo::Vertex> ring);
geo::PolygonF64 ccw_f64(geo::PolygonF64 ring);

}  // namespace zor_core::drc::checks::shared
