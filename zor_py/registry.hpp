#pragma once
// Registration of the module's functions and classes. Each binding file registers its own
// entries with a static Registrar; module.cpp adds them to the module in the one fixed order
// the module promises (functions, I32_MAX, classes), whatever order the files were linked in.

#include <nanobind/nanobind.h>

#include <functional>
#include <string_view>

namespace zor_py {

namespace nb = nanobind;

using RegisterFn = std::function<void(nb::module_&)>;

// `name` is the registered Python name; the callback must create exactly that attribute.
struct Registrar {
    Registrar(std::string_view name, RegisterFn fn);
};

}  // namespace zor_py
