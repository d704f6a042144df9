// The Python class Library: the layout database's face to scripts.

#include <string>

#include "frame.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "shapes.hpp"
#include "tech_types.hpp"

namespace zor_py {
namespace {

using zor_core::library::CellId;

PyCell cell_out(zor_core::library::Cell c, const zor_core::library::Library& lib) {
    return PyCell(std::move(c), lib.technology, false);
}

const Registrar library_registrar("Library", [](nb::module_& m) {
    ClassDef<PyLibrary>("(name)")
        .constructor<[](std::string name) { return PyLibrary(zor_core::library::Library(std::move(name))); }>()
        .static_method<[](std::string name, Ref<PyTechnology> tech) {
            return PyLibrary(zor_core::library::Library::with_technology(std::move(name), tech->tech));
        }>("with_technology(name, tech)", "An empty library bound to a copy of the technology.")
        .method<[](PyLibrary& s, Ref<PyTechnology> tech) { s.lib.set_technology(tech->tech); }>(
            "set_technology($self, tech)", "Bind a copy of the technology; nothing is rebuilt.")
        .method<[](PyLibrary& s, std::string name) { return PyCellId(unwrap(s.lib.create_cell(name))); }>(
            "create_cell($self, name)", "Create an empty cell under the next id.")
        .method<[](PyLibrary& s, Ref<PyCell> cell) { return PyCellId(unwrap(s.lib.add_cell(cell->cell))); }>(
            "add_cell($self, cell)", "Register a copy of the cell and return its id.")
        .method<[](const PyLibrary& s, std::string name) -> std::optional<PyCellId> {
            auto id = s.lib.get_id_by_name(name);
            if (!id) return std::nullopt;
            return PyCellId(*id);
        }>("get_id_by_name($self, name)", "The id registered under the name, or None.")
        .method<[](const PyLibrary& s, std::string name) -> std::optional<PyCell> {
            const auto* c = s.lib.get_cell_by_name(name);
            if (!c) return std::nullopt;
            return cell_out(*c, s.lib);
        }>("get_cell_by_name($self, name)", "A copy of the cell registered under the name, or None.")
        .method<[](const PyLibrary& s, std::string name) -> std::optional<PyLayerId> {
            auto id = s.lib.layer_id_by_name(name);
            if (!id) return std::nullopt;
            return PyLayerId(*id);
        }>("layer_id_by_name($self, name)", "The layer the technology gives the name, or None.")
        .method<[](PyLibrary& s, Ref<PyCellId> cell_id, Ref<PyLayerId> layer_id, Ref<PyShape> shape) {
            unwrap(s.lib.add_shape_to_cell(cell_id->value, layer_id->value, shape->shape));
        }>("add_shape_to_cell($self, cell_id, layer_id, shape)",
           "Add a shape after testing it against the cell's interaction cache.")
        .method<[](PyLibrary& s, Ref<PyCellId> cell_id, Ref<PyLayerId> layer_id, Ref<PyShape> shape) {
            unwrap(s.lib.add_shape_to_cell_unchecked(cell_id->value, layer_id->value, shape->shape));
        }>("add_shape_to_cell_unchecked($self, cell_id, layer_id, shape)",
           "Add a shape without the legality test, keeping caches and keep-outs current.")
        .method<[](PyLibrary& s, Ref<PyCellId> parent_id, Ref<PyCellId> child_id, Ref<PyInstance> instance) {
            unwrap(s.lib.add_instance_to_cell(parent_id->value, child_id->value, instance->instance));
        }>("add_instance_to_cell($self, parent_id, child_id, instance)",
           "Place an instance of the child in the parent and carry its keep-out up.")
        .method<[](const PyLibrary& s, Ref<PyCellId> cell_id) -> std::optional<PyCell> {
            auto flat = s.lib.flatten(cell_id->value);
            if (!flat) return std::nullopt;
            return cell_out(std::move(*flat), s.lib);
        }>("flatten($self, cell_id)", "The cell with every nested shape moved into place, or None.")
        .method<[](const PyLibrary& s, Ref<PyCellId> cell_id, Ref<PyTechnology> tech) {
            auto out = unwrap(s.lib.rot45_cell(cell_id->value, tech->tech));
            return PyCell(std::move(out), tech->tech, false);
        }>("rot45_cell($self, cell_id, tech)", "The flattened cell turned by 45 degrees.")
        .method<[](const PyLibrary& s, std::string name) -> std::optional<std::tuple<int32_t, int32_t, int32_t, int32_t>> {
            auto id = s.lib.get_id_by_name(name);
            if (!id) return std::nullopt;
            auto b = s.lib.hierarchical_aabb(*id);
            if (b.max.x < b.min.x || b.max.y < b.min.y) return std::nullopt;
            return std::tuple<int32_t, int32_t, int32_t, int32_t>{b.min.x, b.min.y, b.max.x, b.max.y};
        }>("cell_bounds($self, name)", "(min_x, min_y, max_x, max_y) of the cell hierarchy, or None.")
        .method<[](PyLibrary& s, Ref<PyCellId> cell_id) { s.lib.rebuild_cache_for_cell(cell_id->value); }>(
            "rebuild_cache_for_cell($self, cell_id)", "Rebuild the cell's interaction cache and keep-out.")
        .method<[](PyLibrary& s, Ref<PyLibrary> other, Ref<PyCellId> cell_id) {
            return PyCellId(zor_core::library::copy_cell_from(s.lib, other->lib, cell_id->value));
        }>("copy_cell_from($self, other, cell_id)",
           "Copy a cell of another library, with every master it places, into this one.")
        .finish(m);
});

}  // namespace
}  // namespace zor_py
