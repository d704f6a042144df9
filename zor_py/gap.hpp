#pragma once
// The Python class Gap and the GapArg argument form of relative placement.

#include <variant>

#include "borrow.hpp"
#include "frame.hpp"
#include "zor_core/drc/relative.hpp"

namespace zor_py {

struct PyGap : Borrowable {
    static constexpr const char* py_name = "Gap";
    zor_core::drc::placement::Gap gap;
    PyGap() = default;
    explicit PyGap(zor_core::drc::placement::Gap g) : gap(g) {}
};

// A Gap object (its value copied) or an integer (a gap from the anchor's box).
struct GapArg {
    std::variant<zor_core::drc::placement::Gap, int32_t> value;
};
template <>
struct FromPy<GapArg> {
    static GapArg convert(nb::handle h);
};

}  // namespace zor_py
