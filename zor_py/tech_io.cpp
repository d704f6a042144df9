// The Python function load_tech_file.

#include <string>

#include "frame.hpp"
#include "registry.hpp"
#include "tech_types.hpp"
#include "zor_core/io/tech_file_reader.hpp"

namespace zor_py {

namespace {

const Registrar load_tech_file_registrar("load_tech_file", [](nb::module_& m) {
    def_function<[](PathArg path) {
        return PyTechnology(unwrap(zor_core::io::tech_file_reader::TechFileReader::read_file(path.path)));
    }>(m, "load_tech_file(path)",
       "Load a Cadence Virtuoso `.tf` technology file and return a `Technology` object.");
});

}  // namespace

}  // namespace zor_py
