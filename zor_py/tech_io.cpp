// The Python function load_tech_file.

#include <string>

#include "frame.hpp"
#include "registry.hpp"
#include "tech_types.hpp"
#include "zor_core/io/tech_file_reader.hpp"

namespace zor_py {

namespace {

const Registrar load_tech_file_registrar("load_tech_file", [](nb::module_& m) {
    def_function<[](PathArg path, uint32_t dbu_per_um) {
        // At 0 units per micrometre every value of the file would convert to nothing.
        if (dbu_per_um == 0) raise_value_error("load_tech_file: dbu_per_um must be at least 1, got 0");
        return PyTechnology(
            unwrap(zor_core::io::tech_file_reader::TechFileReader::read_file(path.path, dbu_per_um)));
    }>(m, "load_tech_file(path, dbu_per_um=1000)",
       "Load a Cadence Virtuoso `.tf` technology file and return a `Technology` object.\n\n"
       "Its micrometre values (rule thresholds, areas, grid) are converted to whole database units at\n"
       "`dbu_per_um` units per micrometre, the unit of the layouts it checks: 1000 for a 1 nm\n"
       "database unit, 4000 for a kit whose layouts count in 0.25 nm.");
});

}  // namespace

}  // namespace zor_py
