// The module functions read_gds_file and write_gds_file.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "frame.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "zor_core/io/gds_reader.hpp"
#include "zor_core/io/gds_writer.hpp"

namespace zor_py {
namespace {

// Registers the module function read_gds_file, which reads the file with the interpreter lock
// released and converts the outcome back into Python objects once the lock is held again.
const Registrar read_registrar("read_gds_file", [](nb::module_& m) {
    def_function<[](PathArg path) {
        // Declared outside the unlocked block so the read result outlives it; the optional stays
        // empty until read_file fills it.
        std::optional<zor_core::io::gds_reader::ReadResult> result;
        {
            // Reading touches no Python object: other threads run meanwhile.
            nb::gil_scoped_release unlocked;
            // The string_view points into path.path, which lives for the whole lambda, so it stays
            // valid throughout the read.
            result.emplace(zor_core::io::gds_reader::GdsReader::read_file(std::string_view(path.path)));
        }
        // Runs with the lock held again; a failed read turns into the OSError the docstring
        // describes here, not inside the unlocked block.
        auto [lib, units] = unwrap(std::move(*result));
        // Python receives this as the tuple (library, dbu_per_metre), with the library moved into
        // the new PyLibrary.
        return std::tuple<PyLibrary, uint32_t>{PyLibrary(std::move(lib)), units};
    }>(m, "read_gds_file(path)",
       "Read a GDSII stream file into a new `Library`.\n\n"
       "`path` is a `str` or any `os.PathLike`. Returns `(library, dbu_per_metre)`: the library\n"
       "holds every structure of the file as a cell, with no technology bound, and\n"
       "`dbu_per_metre` is the number of database units per metre the file records\n"
       "(1000000000 for a 1 nm unit). The library keeps the file's unit, and so do the cells\n"
       "taken out of it: a `Design` of it needs a technology whose `dbu_per_um` is that unit\n"
       "(`load_tech_file(path, dbu_per_um=...)` loads one), and a library of another unit refuses\n"
       "its cells. Raises `OSError` when the file cannot be read or is no valid GDSII, `TypeError`\n"
       "for a path of another type.");
});

const Registrar write_registrar("write_gds_file", [](nb::module_& m) {
    // A missing or None `layers` arrives as an empty optional.
    def_function<[](Ref<PyDesign> design, PathArg path, std::optional<std::vector<uint32_t>> layers) {
        // Left empty when layers is None, which the writer receives as "write every layer";
        // otherwise the list's numbers fill the LayerSet.
        std::optional<zor_core::io::gds_writer::LayerSet> set;
        if (layers) set.emplace(layers->begin(), layers->end());
        auto r = zor_core::io::gds_writer::GdsWriter::write_file_filtered(design->design,
                                                                          std::string_view(path.path), set);
        // The success value is discarded; only a failure matters, and it raises.
        unwrap(std::move(r));
    }>(m, "write_gds_file(design, path, layers=None)",
       "Write a `Design` to a GDSII stream file, replacing any file at `path`.\n\n"
       "`path` is a `str` or any `os.PathLike`; the database unit comes from the design's\n"
       "technology (`dbu_per_um`). `layers`, a list of GDSII layer numbers, writes only the\n"
       "shapes on those layers (every datatype); `None` writes all. Returns `None`. Raises\n"
       "`OSError` when the layout cannot be converted or the file cannot be written,\n"
       "`TypeError` for arguments of another type.");
});

}  // namespace
}  // namespace zor_py
