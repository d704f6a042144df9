#include "zor_core/library/error.hpp"

#include <cmath>
#include <cstdio>

#include "zor_core/library/unit.hpp"
#include "zor_core/overloaded.hpp"
#include "zor_core/text.hpp"

namespace zor_core::library::errors {
namespace {

constexpr std::string_view kCellNotFoundHelp =
    "The CellId does not refer to a cell in this library. Use the id returned by "
    "`Library::add_cell` / `Library::get_id_by_name`, and make sure the cell was not created in a "
    "different `Library`.";

// The file's unit as database units per micrometre: whole when it is one to within rounding.
std::string per_um_text(double meter_unit) {
    const double per_um = 1e-6 / meter_unit;
    const double whole = std::round(per_um);
    if (std::fabs(per_um - whole) <= 1e-9 * per_um) return text::fmt_plain(whole);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", per_um);
    return buf;
}

// A unit read from a GDS file as the messages give it: "N database units per µm (U m each, the unit
// of the GDS file <read_from>)".
std::string file_unit_text(double meter_unit, const char* read_from) {
    return text::format("{} database units per µm ({} m each, the unit of the GDS file {})", per_um_text(meter_unit),
                        text::fmt_short(meter_unit), read_from);
}

// The dbu_per_um that keeps the file's unit, when it is a whole number the technology can hold.
std::optional<uint32_t> matching_dbu_per_um(double meter_unit) {
    const double per_um = 1e-6 / meter_unit;
    const double whole = std::round(per_um);
    if (!(std::fabs(per_um - whole) <= 1e-9 * per_um) || whole < 1.0 || whole > 4294967295.0) return std::nullopt;
    return static_cast<uint32_t>(whole);
}

// How many times its size a coordinate counted in units of `from` metres comes out when its units
// are taken to be `to` metres.
std::string size_change(double from, double to) {
    const double factor = to / from;
    if (!(factor > 0.0) || !std::isfinite(factor)) return "every coordinate would stand for another size";
    return "every coordinate would come out " + text::fmt_short(factor) + " times its size";
}

// How a technology's lengths, counted in units of `technology` metres, come out when they are
// measured in units of `cell` metres.
std::string threshold_change(double technology, double cell) {
    const double factor = cell / technology;
    if (!(factor > 0.0) || !std::isfinite(factor)) return "every threshold, step and keep-out would stand for another size";
    return "every threshold, step and keep-out would stand for " + text::fmt_short(factor) + " times its size";
}

}  // namespace

std::string Rot45Error::message() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound& e) { return "cell not found: " + e.cell.debug(); },
            [](const NonRectCut& e) {
                return "cut-layer shape on layer " + e.layer.debug() + " is not a rectangle";
            },
            [](const OffGridCutCenter& e) {
                return "cut on layer " + e.layer.debug() + " has a non-integral center";
            },
            [](const CoordinateOverflow& e) {
                return "transformed coordinate (" + std::to_string(e.x) + ", " +
                       std::to_string(e.y) + ") overflows i32";
            },
            [](const Path& e) { return e.error.message(); },
        },
        v);
}

std::string Rot45Error::debug() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound& e) { return "CellNotFound(" + e.cell.debug() + ")"; },
            [](const NonRectCut& e) { return "NonRectCut { layer: " + e.layer.debug() + " }"; },
            [](const OffGridCutCenter& e) {
                return "OffGridCutCenter { layer: " + e.layer.debug() + " }";
            },
            [](const CoordinateOverflow& e) {
                return "CoordinateOverflow { x: " + std::to_string(e.x) +
                       ", y: " + std::to_string(e.y) + " }";
            },
            [](const Path& e) { return "Path(" + e.error.debug() + ")"; },
        },
        v);
}

std::string_view Rot45Error::code() const {
    return std::visit(zor_core::overloaded{
                          [](const CellNotFound&) -> std::string_view {
                              return "library::rot45::cell_not_found";
                          },
                          [](const NonRectCut&) -> std::string_view {
                              return "library::rot45::non_rect_cut";
                          },
                          [](const OffGridCutCenter&) -> std::string_view {
                              return "library::rot45::off_grid_cut_center";
                          },
                          [](const CoordinateOverflow&) -> std::string_view {
                              return "library::rot45::coordinate_overflow";
                          },
                          [](const Path& e) -> std::string_view { return e.error.code(); },
                      },
                      v);
}

std::optional<std::string> Rot45Error::help() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound&) -> std::optional<std::string> {
                return std::string(kCellNotFoundHelp);
            },
            [](const NonRectCut&) -> std::optional<std::string> {
                return std::string(
                    "Cuts do not rotate in the fab: rot45 re-stamps them axis-aligned at the "
                    "transformed center, which is only defined for Rectangle shapes. Replace the "
                    "offending shape with one or more rectangles.");
            },
            [](const OffGridCutCenter&) -> std::optional<std::string> {
                return std::string(
                    "Re-stamping a cut at the transformed center (cx−cy, cx+cy) requires an exact "
                    "integer center: both x0+x1 and y0+y1 must be even. Use even cut "
                    "widths/heights so the center is integral.");
            },
            [](const CoordinateOverflow&) -> std::optional<std::string> {
                return std::string(
                    "(x, y) → (x−y, x+y) scales the design by √2; keep input extents within "
                    "roughly i32::MAX / 2 so the result stays representable.");
            },
            [](const Path& e) -> std::optional<std::string> { return e.error.help(); },
        },
        v);
}

std::string LibraryError::message() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound& e) { return "cell not found: " + e.cell.debug(); },
            [](const DanglingReference& e) {
                return "instance contains a dangling reference to " + e.cell.debug();
            },
            [](const Rot45& e) { return e.error.message(); },
            [](const CyclicInstance& e) {
                return "placing " + e.child.debug() + " into " + e.parent.debug() +
                       " would make the cell hierarchy cyclic";
            },
            [](const IdSpaceExhausted&) {
                return std::string("cell id space exhausted: every 32-bit CellId is in use");
            },
            [](const UnitMismatch& e) {
                std::string out = text::format(
                    "the library counts in {}, but the technology has dbu_per_um {}: at that unit {}",
                    file_unit_text(e.file_meter_unit, "its cells were read from"), e.dbu_per_um,
                    size_change(e.file_meter_unit, meter_unit_of(e.dbu_per_um)));
                if (auto keep = matching_dbu_per_um(e.file_meter_unit)) {
                    out += "; load the technology at the file's unit: " + load_tech_file_call(*keep);
                } else {
                    out += "; no whole dbu_per_um keeps the file's unit";
                }
                return out;
            },
            [](const CellUnitMismatch& e) {
                std::string out = text::format("cell '{}' counts in {}, but library '{}' counts in ",
                                               text::escape_controls(e.cell),
                                               file_unit_text(e.cell_meter_unit, "it was read from"),
                                               text::escape_controls(e.library));
                double library_unit = e.library_meter_unit;
                if (e.technology_dbu_per_um) {
                    out += text::format("{} database units per µm (its technology's dbu_per_um)",
                                        *e.technology_dbu_per_um);
                    library_unit = meter_unit_of(*e.technology_dbu_per_um);
                } else {
                    out += file_unit_text(e.library_meter_unit, "its cells were read from");
                }
                out += ": stored there, " + size_change(e.cell_meter_unit, library_unit);
                if (auto keep = matching_dbu_per_um(e.cell_meter_unit)) {
                    out += "; a technology loaded with " + load_tech_file_call(*keep) + " counts in the cell's unit";
                } else {
                    out += "; no whole dbu_per_um counts in the cell's unit";
                }
                return out;
            },
            [](const CellTechnologyMismatch& e) {
                std::string out = text::format(
                    "cell '{}' counts in {}, but the technology has dbu_per_um {}: measured in the cell's units, {}",
                    text::escape_controls(e.cell), file_unit_text(e.cell_meter_unit, "it was read from"), e.dbu_per_um,
                    threshold_change(meter_unit_of(e.dbu_per_um), e.cell_meter_unit));
                if (auto keep = matching_dbu_per_um(e.cell_meter_unit)) {
                    out += "; load the technology at the cell's unit: " + load_tech_file_call(*keep);
                } else {
                    out += "; no whole dbu_per_um counts in the cell's unit";
                }
                return out;
            },
        },
        v);
}

std::string LibraryError::debug() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound& e) { return "CellNotFound(" + e.cell.debug() + ")"; },
            [](const DanglingReference& e) { return "DanglingReference(" + e.cell.debug() + ")"; },
            [](const Rot45& e) { return "Rot45(" + e.error.debug() + ")"; },
            [](const CyclicInstance& e) {
                return "CyclicInstance { parent: " + e.parent.debug() +
                       ", child: " + e.child.debug() + " }";
            },
            [](const IdSpaceExhausted&) { return std::string("IdSpaceExhausted"); },
            [](const UnitMismatch& e) {
                return "UnitMismatch { file_meter_unit: " + text::fmt_debug(e.file_meter_unit) +
                       ", dbu_per_um: " + std::to_string(e.dbu_per_um) + " }";
            },
            [](const CellUnitMismatch& e) {
                return "CellUnitMismatch { cell: " + text::quoted_debug(e.cell) +
                       ", cell_meter_unit: " + text::fmt_debug(e.cell_meter_unit) +
                       ", library: " + text::quoted_debug(e.library) +
                       ", library_meter_unit: " + text::fmt_debug(e.library_meter_unit) +
                       ", technology_dbu_per_um: " +
                       (e.technology_dbu_per_um ? "Some(" + std::to_string(*e.technology_dbu_per_um) + ")"
                                                : std::string("None")) +
                       " }";
            },
            [](const CellTechnologyMismatch& e) {
                return "CellTechnologyMismatch { cell: " + text::quoted_debug(e.cell) +
                       ", cell_meter_unit: " + text::fmt_debug(e.cell_meter_unit) +
                       ", dbu_per_um: " + std::to_string(e.dbu_per_um) + " }";
            },
        },
        v);
}

std::string_view LibraryError::code() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound&) -> std::string_view { return "library::cell_not_found"; },
            [](const DanglingReference&) -> std::string_view {
                return "library::dangling_reference";
            },
            [](const Rot45& e) -> std::string_view { return e.error.code(); },
            [](const CyclicInstance&) -> std::string_view { return "library::cyclic_instance"; },
            [](const IdSpaceExhausted&) -> std::string_view {
                return "library::id_space_exhausted";
            },
            [](const UnitMismatch&) -> std::string_view { return "library::unit_mismatch"; },
            [](const CellUnitMismatch&) -> std::string_view { return "library::unit_mismatch"; },
            [](const CellTechnologyMismatch&) -> std::string_view { return "library::unit_mismatch"; },
        },
        v);
}

std::optional<std::string> LibraryError::help() const {
    return std::visit(
        zor_core::overloaded{
            [](const CellNotFound&) -> std::optional<std::string> {
                return std::string(kCellNotFoundHelp);
            },
            [](const DanglingReference&) -> std::optional<std::string> {
                return std::string(
                    "The instance's master CellId is not present in this library. Add the master "
                    "cell before instancing it — a child must be fully built before it is placed "
                    "into a parent.");
            },
            [](const Rot45& e) -> std::optional<std::string> { return e.error.help(); },
            [](const CyclicInstance&) -> std::optional<std::string> {
                return std::string(
                    "A cell cannot contain itself, directly or through the cells it places. Place "
                    "the child into a cell that is not one of its own descendants.");
            },
            [](const IdSpaceExhausted&) -> std::optional<std::string> {
                return std::string(
                    "A library hands out at most 2^32 cell ids. Build the design in a fresh "
                    "`Library` instead of registering further cells here.");
            },
            [](const UnitMismatch& e) -> std::optional<std::string> {
                if (auto keep = matching_dbu_per_um(e.file_meter_unit)) {
                    return text::format(
                        "Coordinates are whole database units: build the Design with a technology of the file's "
                        "unit. Loaded with {}, a technology file has its rules converted at that unit too; "
                        "setting tech.dbu_per_um alone keeps every rule threshold in database units of the old "
                        "size, which suits only a technology without rules.",
                        load_tech_file_call(*keep));
                }
                return std::string(
                    "Coordinates are whole database units, and the file's unit is no whole number of "
                    "units per micrometre, so no technology writes this layout at its size.");
            },
            [](const CellUnitMismatch& e) -> std::optional<std::string> {
                std::string out =
                    "Coordinates are whole database units and are not converted on the way, which would round "
                    "them. Move the cell only into a library of its own unit: one read from a GDS file of that "
                    "unit, one with neither a technology nor a file unit (it takes the unit of the first cell "
                    "moved in)";
                if (auto keep = matching_dbu_per_um(e.cell_meter_unit)) {
                    out += ", or one whose technology was loaded with " + load_tech_file_call(*keep);
                }
                return out + ".";
            },
            [](const CellTechnologyMismatch& e) -> std::optional<std::string> {
                if (auto keep = matching_dbu_per_um(e.cell_meter_unit)) {
                    return text::format(
                        "Coordinates are whole database units of the cell's file and a technology's thresholds "
                        "whole units of its own: design-rule checks, legalization and the placement cache compare "
                        "them as they stand. Give the cell a technology of its unit: loaded with {}, a technology "
                        "file has its rules converted at that unit; setting tech.dbu_per_um alone keeps every rule "
                        "threshold in database units of the old size, which suits only a technology without "
                        "rules. A cell built in code has no unit and meets any technology.",
                        load_tech_file_call(*keep));
                }
                return std::string(
                    "Coordinates are whole database units of the cell's file, and its unit is no whole number of "
                    "units per micrometre, so no technology counts in it. A cell built in code has no unit and "
                    "meets any technology.");
            },
        },
        v);
}

}  // namespace zor_core::library::errors
