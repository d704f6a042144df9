// The Python class Gap: how far a relatively placed shape or instance sits from its anchor.

#include "gap.hpp"

#include <string>

#include "convert.hpp"
#include "registry.hpp"

namespace zor_py {

using zor_core::drc::placement::Gap;

GapArg FromPy<GapArg>::convert(nb::handle h) {
    if (is_instance<PyGap>(h)) return {copy_of<PyGap>(h).gap};
    // Every integer argument takes what has __index__ (NumPy scalars, bool), so the gap does too.
    if (PyIndex_Check(h.ptr())) return {to_int<int32_t>(h)};
    const std::string t = type_name_of(h);
    raise_enum_failure("GapArg", {{"Gap", "expected Gap, got '" + t + "'"},
                                  {"Int", "expected int, got '" + t + "'"}});
}

namespace {

const Registrar gap_registrar("Gap", [](nb::module_& m) {
    ClassDef<PyGap>(nullptr,
                    "How far a relatively placed shape keeps from its anchor.\n\n"
                    "Construct with `Gap.from_aabb(g)` (g DBU from the anchor's bounding box) or\n"
                    "`Gap.from_drc(g)` (g DBU from the design-rule keep-out, reached by a slide).")
        .static_method<[](int32_t g) { return PyGap(Gap::from_aabb(g)); }>(
            "from_aabb(g)", "A gap measured from the anchor's bounding box.")
        .static_method<[](int32_t g) { return PyGap(Gap::from_drc(g)); }>(
            "from_drc(g)", "A gap measured from the design-rule keep-out, reached by a slide.")
        .repr<[](const PyGap& s) {
            return std::string(s.gap.kind == Gap::Kind::FromAabb ? "Gap.from_aabb(" : "Gap.from_drc(") +
                   std::to_string(s.gap.value) + ")";
        }>()
        .finish(m);
});

}  // namespace
}  // namespace zor_py
