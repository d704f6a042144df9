#pragma once
// Whether a cell and a technology count in one database unit. A cell read from a GDSII file keeps
// that file's unit, and a technology's thresholds, steps and keep-outs are whole units of its
// dbu_per_um: design-rule checks, legalization and the placement cache compare the two as they
// stand, so they may meet only at one unit.

#include "zor_core/expected.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/library/error.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::library {

// CellTechnologyMismatch when the cell carries a file's unit that is not the technology's
// dbu_per_um (to within 1e-9 of it, as units read back from a file are); a cell without a unit
// (made in code) meets any technology.
expected<void, errors::LibraryError> check_technology_unit(const Cell& cell,
                                                           const project::technology::Technology& tech);

}  // namespace zor_core::library
