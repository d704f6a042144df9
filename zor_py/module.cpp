// The module entry: adds every registered function and class in the module's fixed order.

#include <nanobind/nanobind.h>

#include <array>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frame.hpp"
#include "py_errors.hpp"
#include "registry.hpp"
#include "zor_core/errors/convention.hpp"

namespace zor_py {
namespace {

// The order in which the module promises its names; entries whose code has not landed yet are
// simply absent, and __all__ lists what is present in this relative order.
constexpr std::array<std::string_view, 55> kOrder = {
    // functions
    "launch_viewer", "check_min_width_morphological", "check_min_width_cell", "read_gds_file",
    "viz_render_svg", "viz_render_glb", "viz_render_pdf", "viz_svg_to_png", "viz_toml_to_json",
    "viz_validate_config", "viz_required_layers", "write_gds_file", "enable_profiling",
    "profile_begin", "profile_end", "load_tech_file", "run_drc", "legalize_polygon",
    "legalize_cell_layer", "union", "difference", "intersection", "xor", "legalize_polygons",
    "rebuild_interaction_cache", "is_legal_placement", "max_legal_translation",
    // constant
    "I32_MAX",
    // classes
    "Vertex", "LayerId", "CellId", "Orientation", "EndStyle", "FillStyle", "LayerStyle",
    "Technology", "Library", "Cell", "Rectangle", "Polygon", "Path", "Shape", "Instance", "Gap",
    "Design", "SourceContext", "DrcViolation", "DrcReport", "DrcResult", "LayerDef", "ViaLayer",
    "ElectricalParameter", "DrcRule", "RuleList", "LegalizeConfig",
};

std::map<std::string, RegisterFn, std::less<>>& registry() {
    static std::map<std::string, RegisterFn, std::less<>> r;
    return r;
}

}  // namespace

Registrar::Registrar(std::string_view name, RegisterFn fn) {
    registry().emplace(std::string(name), std::move(fn));
}

}  // namespace zor_py

namespace zor_py {
namespace {

// The first module object built in this process and the interpreter it belongs to. Types and
// functions are built once per process; a later execution in the same interpreter (a reload)
// shares them, another interpreter is refused.
PyObject* g_first_module = nullptr;
PyInterpreterState* g_first_interpreter = nullptr;

void populate(nb::module_& m) {
    nb::list all;
    m.attr("__all__") = all;
    for (std::string_view name : kOrder) {
        if (name != "I32_MAX" && registry().find(name) == registry().end()) continue;
        all.append(nb::str(name.data(), name.size()));
        if (name == "I32_MAX") {
            m.attr("I32_MAX") = 2147483647;
            continue;
        }
        registry().find(name)->second(m);
        if (!nb::hasattr(m, nb::str(name.data(), name.size())))
            throw std::runtime_error("registration did not create " + std::string(name));
    }
    // Test hook, present only when the process asks for it: drives the core's invariant exit
    // through a real entry point so the tests can check what Python receives. Not a registered
    // name and absent from ordinary imports.
    if (std::getenv("ZOR_PUX_TEST_HOOKS") != nullptr) {
        def_function<[](std::string message) { zor_core::errors::panic_text(std::move(message)); }>(
            m, "_raise_internal_failure(message)", "Stops through the core's invariant exit (for tests).");
    }
    for (const auto& [name, fn] : registry()) {
        bool known = false;
        for (std::string_view k : kOrder) known = known || k == name;
        if (!known) throw std::runtime_error("unordered registration: " + name);
    }
}

}  // namespace
}  // namespace zor_py

// Single-phase initialisation, so that a second initialisation in the same interpreter hands back
// the very same module object and one from another interpreter is refused.
extern "C" NB_EXPORT PyObject* PyInit__core(void);
extern "C" PyObject* PyInit__core(void) {
    using namespace zor_py;
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (g_first_module) {
        if (interp != g_first_interpreter) {
            PyErr_SetString(PyExc_ImportError, "zor_pux._core cannot be loaded into more than one interpreter");
            return nullptr;
        }
        return Py_NewRef(g_first_module);
    }
    static PyModuleDef def = {PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    PyObject* m = PyModule_Create(&def);
    if (!m) return nullptr;
    if (!nb::register_module(m)) {
        Py_DECREF(m);
        return nullptr;
    }
    try {
        // Class attributes and type objects live as long as the process; they are not leaks.
        nb::set_leak_warnings(false);
        nb::module_ mod = nb::borrow<nb::module_>(m);
        populate(mod);
    } catch (...) {
        set_error_from_current_exception();
        Py_DECREF(m);
        return nullptr;
    }
    g_first_module = Py_NewRef(m);
    g_first_interpreter = interp;
    return m;
}
