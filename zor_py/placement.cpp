// The Python placement functions: the interaction-cache rebuild and the two queries against it.

#include <cmath>
#include <limits>

#include "convert.hpp"
#include "frame.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "shapes.hpp"
#include "tech_types.hpp"
#include "zor_core/drc/interaction.hpp"
#include "zor_core/drc/placement.hpp"
#include "zor_core/library/technology_unit.hpp"

namespace zor_py {
namespace {

// Docstring for rebuild_interaction_cache. The ValueError it promises comes from raise_error,
// which picks the Python exception kind by the core error's type.
constexpr const char* kRebuildDoc =
    "Rebuild the interaction cache for all stale layers in `cell`.\n\n"
    "The cache encodes per-layer forbidden / required regions derived from the\n"
    "technology's DRC rules. It is used by `is_legal_placement` and\n"
    "`max_legal_translation`. Call this after adding shapes to a cell and\n"
    "before running placement queries.\n\n"
    "Subsequent calls are no-ops when neither the technology rules nor the cell\n"
    "geometry have changed (version-counter lazy).\n\n"
    "Raises `ValueError` when a rule grows or shrinks outlines so far beyond\n"
    "their size that drawing them would take minutes; the cell's cache is then\n"
    "left as it was.";

constexpr const char* kLegalDoc =
    "Return `True` if placing `footprint` with its lower-left corner at\n"
    "`position` on `layer_id` in `cell` satisfies every cached DRC constraint.\n\n"
    "The footprint must not intersect any forbidden region and must fully cover\n"
    "every required region (enclosure rules). Returns `True` when the layer has\n"
    "no interaction cache (unconstrained layer).";

constexpr const char* kTravelDoc =
    "Return the maximum integer distance (DBU) that `footprint` can travel from\n"
    "`start` in direction `(dx, dy)` before entering a forbidden region on\n"
    "`layer_id`.\n\n"
    "Returns 0 if `start` is already inside a forbidden region.\n"
    "Returns `I32_MAX` when the layer has no constraint in the given direction.\n"
    "Only axis-aligned directions (one of dx/dy must dominate) are fully accurate.";

// The largest int32 value. max_legal_translation returns it when no blocker limits the travel, and
// it caps every finite travel it returns.
constexpr int64_t kI32Max = 2147483647;

// Turns a position argument into a pure translation with orientation R0, so the footprint's local
// origin lands on the given point without rotation or mirroring.
zor_core::geo::Translate at(const VertexArg& p) { return {p.point, zor_core::geo::Orientation::R0}; }

const Registrar rebuild_registrar("rebuild_interaction_cache", [](nb::module_& m) {
    def_function<[](Mut<PyCell> cell, Ref<PyTechnology> tech) {
        // The technology-unit check runs first, and unwrap raises its error. A failing check
        // therefore stops before any rebuild is tried.
        unwrap(zor_core::library::check_technology_unit(cell->cell, tech->tech));
        // A failed rebuild is raised through raise_error. The docstring states that the cell's
        // cache is then left as it was.
        auto rebuilt = zor_core::drc::interaction::try_rebuild_interaction_cache(cell->cell, tech->tech);
        if (!rebuilt) raise_error(rebuilt.error());
    }>(m, "rebuild_interaction_cache(cell, tech)", kRebuildDoc);
});

const Registrar legal_registrar("is_legal_placement", [](nb::module_& m) {
    def_function<[](Ref<PyPolygon> footprint, VertexArg position, Ref<PyCell> cell,
                    PyLayerId layer_id) {
        // The polygon footprint is passed as a generic Shape, and layer_id.value is the core layer
        // id behind the Python argument.
        return zor_core::drc::placement::is_legal_placement(
            zor_core::geo::Shape(footprint->polygon), at(position), cell->cell, layer_id.value);
    }>(m, "is_legal_placement(footprint, position, cell, layer_id)", kLegalDoc);
});

const Registrar travel_registrar("max_legal_translation", [](nb::module_& m) {
    def_function<[](Ref<PyPolygon> footprint, VertexArg start, double dx, double dy,
                    Ref<PyCell> cell, PyLayerId layer_id) -> int64_t {
        const zor_core::geo::Shape shape(footprint->polygon);
        const auto t = at(start);
        // A start that is already illegal answers 0 before any travel is computed.
        if (!zor_core::drc::placement::is_legal_placement(shape, t, cell->cell, layer_id.value))
            return 0;
        const auto p =
            zor_core::drc::placement::max_legal_translation(shape, t, cell->cell, layer_id.value);
        // A result that is not separated also answers 0, so reach is only read from a separated
        // result.
        if (!p.is_separated()) return 0;
        // The nearest obstacle in the asked direction: one signed travel per axis cannot say
        // that a blocker lies on the other side.
        const bool use_x = std::fabs(dx) >= std::fabs(dy);
        // A NaN dy asks for the negative direction, as a failed "dy >= 0" test would.
        const double travel = use_x ? p.reach(0, !(dx < 0)) : p.reach(1, dy >= 0);
        // A finite positive reach is floored and capped. For example, 12.7 gives 12, and 3e9 gives
        // 2147483647. An infinite reach, meaning nothing blocks that side, falls through to
        // kI32Max.
        if (std::isfinite(travel) && (travel > 0.0))
            return std::min<int64_t>(int64_t(std::floor(std::min(travel, double(kI32Max)))), kI32Max);
        return kI32Max;
    }>(m, "max_legal_translation(footprint, start, dx, dy, cell, layer_id)", kTravelDoc);
});

}  // namespace
}  // namespace zor_py
