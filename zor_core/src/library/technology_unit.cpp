/*
 * Checks that a cell's stored meter unit, if it has one, matches the unit implied by the
 * technology's dbu_per_um, and otherwise reports CellTechnologyMismatch.
 */
#include "zor_core/library/technology_unit.hpp"

#include "zor_core/library/unit.hpp"

namespace zor_core::library {

expected<void, errors::LibraryError> check_technology_unit(const Cell& cell,
                                                           const project::technology::Technology& tech) {
    // A cell without a unit passes against any technology.
    if (!cell.meter_unit) return {};
    // A dbu_per_um of 0 counts in no unit at all.
    if (tech.dbu_per_um != 0 && same_unit(*cell.meter_unit, meter_unit_of(tech.dbu_per_um))) return {};
    return unexpected(errors::LibraryError(
        errors::LibraryError::CellTechnologyMismatch{cell.name, *cell.meter_unit, tech.dbu_per_um}));
}

}  // namespace zor_core::library
