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

// The library of a new design: a Library object, or the package's wrapper (zor_pux.Library)
// through the Library in its `_inner`, like the library arguments of the Cell methods. Anything
// else is a TypeError that names both, since the two classes print the same name.
struct DesignLibrary {
    Ref<PyLibrary> lib;
};

}  // namespace

template <>
struct FromPy<DesignLibrary> {
    static DesignLibrary convert(nb::handle h) {
        if (is_instance<PyLibrary>(h)) return {ref_of<PyLibrary>(h)};
        nb::object inner = nb::steal(PyObject_GetAttrString(h.ptr(), "_inner"));
        if (!inner.is_valid()) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_from_python();
            PyErr_Clear();
        } else if (is_instance<PyLibrary>(inner)) {
            return {ref_of<PyLibrary>(inner)};
        }
        raise_type_error("expected a Library (zor_pux.Library or zor_pux._core.Library), got '" +
                         type_name_of(h) + "'" + (inner.is_valid() ? " whose _inner is no Library" : ""));
    }
};

namespace {

const Registrar design_registrar("Design", [](nb::module_& m) {
    ClassDef<PyDesign>("(tech, lib)")
        .constructor<[](Ref<PyTechnology> tech, DesignLibrary lib) {
            // A library read from a file keeps that file's unit: another would scale the layout.
            return PyDesign(unwrap(zor_core::project::design::Design::checked(tech->tech, lib.lib->lib)));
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
        }>("flattened_cell($self, name)",
           "The named cell flattened: a new Cell with every shape of its hierarchy moved into place.\n\n"
           "Returns None when no cell of the design has that name: a lookup by name answers absence\n"
           "with None, as Library.get_cell_by_name does. cell_names() lists the names there are.")
        .property<[](const PyDesign& s) { return PyTechnology(s.design.technology()); }>(
            "technology", "The design's technology (layer styles + DRC rules).")
        .finish(m);
});

}  // namespace
}  // namespace zor_py
