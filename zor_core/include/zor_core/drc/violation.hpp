#pragma once
// One design-rule finding: the rule that made it (a full copy), where it is (cell, marker, layers)
// and how badly it misses. Findings own everything they hold, so they outlive the cell, the
// technology and the run that produced them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zor_core/drc/rules.hpp"
#include "zor_core/geo/polygon_f64.hpp"
#include "zor_core/library/layer_id.hpp"

namespace zor_core::drc::violation {

using library::LayerId;
using rules::DRCRule;

namespace detail {
struct PointMarker {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const PointMarker&, const PointMarker&) = default;
};
struct LineMarker {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    friend bool operator==(const LineMarker&, const LineMarker&) = default;
};
struct AreaMarker {
    geo::PolygonF64 polygon;
    friend bool operator==(const AreaMarker&, const AreaMarker&) = default;
};
}  // namespace detail

// The marker of a finding: a vertex, an edge or gap line, or the offending area.
struct ViolationGeometry {
    using Point = detail::PointMarker;
    using Line = detail::LineMarker;
    using Area = detail::AreaMarker;
    using Variant = std::variant<Point, Line, Area>;
    Variant v;

    static ViolationGeometry point(int32_t x, int32_t y) { return {Point{x, y}}; }
    static ViolationGeometry line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        return {Line{x1, y1, x2, y2}};
    }
    static ViolationGeometry area(geo::PolygonF64 p) { return {Area{std::move(p)}}; }

    const Point* as_point() const { return std::get_if<Point>(&v); }
    const Line* as_line() const { return std::get_if<Line>(&v); }
    const Area* as_area() const { return std::get_if<Area>(&v); }

    // "point", "line" or "area".
    std::string_view kind() const;

    friend bool operator==(const ViolationGeometry&, const ViolationGeometry&) = default;
};

struct ViolationLocation {
    std::string cell_name;
    ViolationGeometry geometry;
    // The first layer of the rule's scope (datatype included).
    LayerId layer_id;
    // The second layer of an inter-layer rule; absent for intra-layer findings.
    std::optional<LayerId> other_layer_id;

    friend bool operator==(const ViolationLocation&, const ViolationLocation&) = default;
};

struct Violation {
    DRCRule rule;
    ViolationLocation location;
    std::string message;
    // Measured value: DBU for lengths (DBU² for enclosure residue), degrees for angles, 0 for grid.
    double actual = 0.0;
    // How far the measurement misses the rule.
    double deficit = 0.0;
    // The threshold as the check reports it.
    uint32_t required = 0;

    // "[error] M1.W — minimum width (100 DBU) in cell 'top' on layer 5: measured width: 50 DBU"
    // (the layer number alone, no datatype).
    std::string display() const;

    friend bool operator==(const Violation&, const Violation&) = default;
};

}  // namespace zor_core::drc::violation
