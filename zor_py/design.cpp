// The Python class Design: a library bound to a technology, fixed once built.

#include <algorithm>
#include <string>
#include <vector>

#include "frame.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "tech_types.hpp"

namespace zor_py {
namespace {

const Registrar design_registrar("Design", [](nb::module_& m) {
    ClassDef<PyDesign>("(tech, lib)")
        .constructor<[](Ref<PyTechnology> tech, Ref<PyLibrary> lib) {
            return PyDesign(zor_core::project::design::Design::new_(tech->tech, lib->lib));
        }>()
        .method<[](const PyDesign& s) {
            std::vector<std::string> names;
            names.reserve(s.design.lib.cell_count());
            for (const auto& [id, cell] : s.design.lib.cells()) names.push_back(cell.name);
            std::stable_sort(names.begin(), names.end());
            return names;
        }>("cell_names($self)", "Sorted names of every cell in the design's library.")
        .method<[](const PyDesign& s, std::string name) -> std::optional<PyCell> {
            auto id = s.design.lib.get_id_by_name(name);
            if (!id) return std::nullopt;
            auto flat = s.design.lib.flatten(*id);
            if (!flat) return std::nullopt;
            return PyCell(std::move(*flat), s.design.technology(), false);
        }>("flattened_cell($self, name)", "The named cell flattened, or None.")
        .property<[](const PyDesign& s) { return PyTechnology(s.design.technology()); }>(
            "technology", "The design's technology (layer styles + DRC rules).")
        .finish(m);
});

}  // namespace
}  // namespace zor_py
