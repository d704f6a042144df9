#pragma once
// The small identifier and enumeration classes: LayerId, CellId, Orientation, EndStyle.

#include <cstdint>
#include <string>

#include "borrow.hpp"
#include "zor_core/geo/end_style.hpp"
#include "zor_core/library/cell.hpp"
#include "zor_core/library/instance.hpp"
#include "zor_core/library/layer.hpp"

namespace zor_py {

struct PyLayerId : Borrowable {
    static constexpr const char* py_name = "LayerId";
    zor_core::library::LayerId value;
    PyLayerId() = default;
    explicit PyLayerId(zor_core::library::LayerId v) : value(v) {}
};

// The library that handed a cell id out. Ids are numbered per library from 0, so an id carried to
// another library would name whatever cell has that number there; the origin lets the receiving
// library refuse it. An id a script makes by number has no origin and is taken by every library.
struct CellIdOrigin {
    uint64_t library = 0;      // the identity of the library that made the id; 0: made by number
    std::string library_name;  // its name when it made the id, for the refusal
};

struct PyCellId : Borrowable {
    static constexpr const char* py_name = "CellId";
    zor_core::library::CellId value;
    CellIdOrigin origin;
    PyCellId() = default;
    explicit PyCellId(zor_core::library::CellId v, CellIdOrigin o = {}) : value(v), origin(std::move(o)) {}
};

struct PyOrientation : Borrowable {
    static constexpr const char* py_name = "Orientation";
    zor_core::geo::Orientation value = zor_core::geo::Orientation::R0;
    PyOrientation() = default;
    explicit PyOrientation(zor_core::geo::Orientation v) : value(v) {}
};

struct PyEndStyle : Borrowable {
    static constexpr const char* py_name = "EndStyle";
    zor_core::geo::EndStyle value = zor_core::geo::EndStyle::Butt;
    PyEndStyle() = default;
    explicit PyEndStyle(zor_core::geo::EndStyle v) : value(v) {}
};

}  // namespace zor_py
