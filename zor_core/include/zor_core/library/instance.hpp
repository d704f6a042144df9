#pragma once
// The instance: a named placement of a cell. The placement itself (Orientation, Translate) is
// geometry and lives in geo/transform.hpp.

#include <string>

#include "zor_core/geo/transform.hpp"
#include "zor_core/library/cell_id.hpp"

namespace zor_core::library {

// Placements are geometry; the library names them as its own.
using geo::compose;
using geo::debug;
using geo::kAllOrientations;
using geo::map_point;
using geo::Orientation;
using geo::orientation_from_u8;
using geo::orientation_name;
using geo::Translate;

// A named placement of another cell. Nothing requires the master to exist.
struct Instance {
    std::string name;
    CellId master;
    Translate transform;
};

}  // namespace zor_core::library
