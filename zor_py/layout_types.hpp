#pragma once
// The binding types of the layout classes: Library, Cell, Instance and Design. Each holds its
// core value by value; a Cell may carry its own copy of a technology.

#include <optional>

#include "borrow.hpp"
#include "convert.hpp"
#include "zor_core/library/design.hpp"
#include "zor_core/library/library.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_py {

struct PyLibrary : Borrowable {
    static constexpr const char* py_name = "Library";
    zor_core::library::Library lib;
    PyLibrary() = default;
    explicit PyLibrary(zor_core::library::Library l) : lib(std::move(l)) {}
};

struct PyCell : Borrowable {
    static constexpr const char* py_name = "Cell";
    zor_core::library::Cell cell;
    std::optional<zor_core::project::technology::Technology> tech;
    bool auto_check = true;
    PyCell() = default;
    PyCell(zor_core::library::Cell c, std::optional<zor_core::project::technology::Technology> t,
           bool check)
        : cell(std::move(c)), tech(std::move(t)), auto_check(check) {}

    // The layer a LayerArg names: a LayerId as it is, a name through the bound technology.
    zor_core::library::LayerId resolve_layer(const LayerArg& arg) const;
    // The add behind add_shape; `check` unset means auto_check.
    void add_shape_inner(zor_core::library::LayerId layer, zor_core::geo::Shape shape,
                         std::optional<bool> check);
};

struct PyInstance : Borrowable {
    static constexpr const char* py_name = "Instance";
    zor_core::library::Instance instance;
    PyInstance() = default;
    explicit PyInstance(zor_core::library::Instance i) : instance(std::move(i)) {}
};

struct PyDesign : Borrowable {
    static constexpr const char* py_name = "Design";
    zor_core::project::design::Design design;
    PyDesign() = default;
    explicit PyDesign(zor_core::project::design::Design d) : design(std::move(d)) {}
};

}  // namespace zor_py
