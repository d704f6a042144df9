// The Python class Instance: a named placement of a master cell, fixed once built.

#include <string>

#include "frame.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"

namespace zor_py {
namespace {

const Registrar instance_registrar("Instance", [](nb::module_& m) {
    ClassDef<PyInstance>("(name, cell_id, x, y, orientation)")
        .constructor<[](std::string name, Ref<PyCellId> cell_id, int32_t x, int32_t y,
                        PyOrientation orientation) {
            return PyInstance(zor_core::library::Instance{std::move(name), cell_id->value,
                                                          zor_core::geo::Translate{{x, y}, orientation.value}},
                              cell_id->origin);
        }>()
        .property<[](const PyInstance& s) { return s.instance.name; }>("name", "The instance name.")
        .property<[](const PyInstance& s) { return s.instance.transform.offset.x; }>(
            "x", "X component of the instance's translation offset (DBU).")
        .property<[](const PyInstance& s) { return s.instance.transform.offset.y; }>(
            "y", "Y component of the instance's translation offset (DBU).")
        .finish(m);
});

}  // namespace
}  // namespace zor_py
