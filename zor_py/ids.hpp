#pragma once
// The small identifier and enumeration classes: LayerId, CellId, Orientation, EndStyle.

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

struct PyCellId : Borrowable {
    static constexpr const char* py_name = "CellId";
    zor_core::library::CellId value;
    PyCellId() = default;
    explicit PyCellId(zor_core::library::CellId v) : value(v) {}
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
