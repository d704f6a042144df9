/*
 * Turns a cell through the exact 45-degree map (x, y) -> (x - y, x + y) after flattening it. Via
 * cut rectangles keep their size and only have their centre moved, and every other shape becomes
 * turned polygons. rot45_polygon maps vertices one at a time and fails at the first one outside
 * 32-bit range. rot45_cell collects the cut layers from the technology's vias and then walks every
 * layer of the flattened cell. Any shape that cannot be turned ends the call with a Rot45Error
 * instead of a partial cell.
 */
#include "library/rot45.hpp"

#include <set>
#include <vector>

#include "zor_core/library/library.hpp"

namespace zor_core::library {
namespace rot45 {
namespace {
// The callers compute in int64, so a sum or difference of two int32 values is range-checked here
// before it is narrowed.
bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
}  // namespace

expected<geo::Polygon, errors::Rot45Error> rot45_polygon(const geo::Polygon& polygon) {
    std::vector<geo::Vertex> out;
    out.reserve(polygon.size());
    for (const auto& v : polygon.vertices()) {
        // 64-bit arithmetic keeps x - y and x + y from wrapping. For example, (3, 1) becomes (2,
        // 4).
        int64_t x = int64_t(v.x) - int64_t(v.y);
        int64_t y = int64_t(v.x) + int64_t(v.y);
        if (!fits_i32(x) || !fits_i32(y)) {
            return unexpected(errors::Rot45Error(errors::Rot45Error::CoordinateOverflow{x, y}));
        }
        out.push_back({int32_t(x), int32_t(y)});
    }
    return geo::Polygon(std::move(out));
}

}  // namespace rot45

expected<Cell, Rot45Error> Library::rot45_cell(CellId cell, const Technology& tech) const {
    // A cell that cannot be flattened is reported as CellNotFound.
    auto flat = flatten(cell);
    if (!flat) return unexpected(Rot45Error(Rot45Error::CellNotFound{cell}));
    std::set<uint16_t> cuts;
    // Every via's cut layer number goes into the set, and shapes on those layers take the cut path
    // below.
    for (const auto& via : tech.iter_vias()) cuts.insert(via.cut.layer);
    Cell out(flat->name + "_rot45");
    out.meter_unit = flat->meter_unit;
    for (const auto& [lid, layer] : flat->layers) {
        // Only lid.layer is matched, so every datatype on a cut layer number is treated as a cut.
        const bool is_cut = !cuts.empty() && cuts.count(lid.layer) != 0;
        for (const auto& shape : layer.shapes) {
            if (is_cut) {
                const geo::Rectangle* r = shape.as_rectangle();
                // A cut layer must hold only rectangles, and a single other shape fails the whole
                // cell.
                if (!r) return unexpected(Rot45Error(Rot45Error::NonRectCut{lid}));
                int64_t x0 = r->lower_left.x, y0 = r->lower_left.y;
                int64_t x1 = r->upper_right.x, y1 = r->upper_right.y;
                // The centre must land on a whole coordinate. A cut from (0,0) to (3,2) has x0 +
                // x1 = 3, which is odd, so it is refused.
                if ((x0 + x1) % 2 != 0 || (y0 + y1) % 2 != 0) {
                    return unexpected(Rot45Error(Rot45Error::OffGridCutCenter{lid}));
                }
                // Only the centre is turned and the half-sizes stay the same. A 4x2 cut centred at
                // (5,3) has hw=2 and hh=1, lands centred at (2,8), and spans (0,7)-(4,9).
                int64_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
                int64_t hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
                int64_t llx = cx - cy - hw, lly = cx + cy - hh;
                if (!rot45::fits_i32(llx) || !rot45::fits_i32(lly)) {
                    return unexpected(Rot45Error(Rot45Error::CoordinateOverflow{llx, lly}));
                }
                int64_t urx = cx - cy + hw, ury = cx + cy + hh;
                if (!rot45::fits_i32(urx) || !rot45::fits_i32(ury)) {
                    return unexpected(Rot45Error(Rot45Error::CoordinateOverflow{urx, ury}));
                }
                out.add_shape_unchecked(lid, geo::Rectangle({int32_t(llx), int32_t(lly)},
                                                            {int32_t(urx), int32_t(ury)}));
                continue;
            }
            // Paths and other shapes are converted to polygons first, and a failed path conversion
            // is wrapped as Rot45Error::Path.
            auto polys = shape.to_polygons();
            if (!polys) return unexpected(Rot45Error(Rot45Error::Path{polys.error()}));
            for (const auto& p : *polys) {
                auto turned = rot45::rot45_polygon(p);
                // An overflow in any one polygon drops the whole cell.
                if (!turned) return unexpected(std::move(turned.error()));
                out.add_shape_unchecked(lid, geo::Shape(std::move(*turned)));
            }
        }
    }
    return out;
}

}  // namespace zor_core::library
