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

const Registrar read_registrar("read_gds_file", [](nb::module_& m) {
    def_function<[](std::string path) {
        std::optional<zor_core::io::gds_reader::ReadResult> result;
        {
            // Reading touches no Python object: other threads run meanwhile.
            nb::gil_scoped_release unlocked;
            result.emplace(zor_core::io::gds_reader::GdsReader::read_file(std::string_view(path)));
        }
        auto [lib, units] = unwrap(std::move(*result));
        return std::tuple<PyLibrary, uint32_t>{PyLibrary(std::move(lib)), units};
    }>(m, "read_gds_file(path)");
});

const Registrar write_registrar("write_gds_file", [](nb::module_& m) {
    def_function<[](Ref<PyDesign> design, std::string path, std::optional<std::vector<uint32_t>> layers) {
        std::optional<zor_core::io::gds_writer::LayerSet> set;
        if (layers) set.emplace(layers->begin(), layers->end());
        auto r = zor_core::io::gds_writer::GdsWriter::write_file_filtered(design->design,
                                                                          std::string_view(path), set);
        unwrap(std::move(r));
    }>(m, "write_gds_file(design, path, layers=None)");
});

}  // namespace
}  // namespace zor_py
