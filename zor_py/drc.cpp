// The Python DRC functions: a full run of a technology's rules, the single-rule width check of
// one layer with script locations, and the width test of one polygon.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drc_note.hpp"
#include "drc_types.hpp"
#include "frame.hpp"
#include "ids.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "tech_types.hpp"
#include "vertex.hpp"
#include "zor_core/drc/checks/driver.hpp"
#include "zor_core/drc/checks/shared.hpp"
#include "zor_core/drc/checks/min_width.hpp"
#include "zor_core/library/technology_unit.hpp"

namespace zor_py {
namespace {

using zor_core::drc::rules::DRCRule;
using zor_core::drc::rules::RuleKind;
using zor_core::drc::rules::RuleScope;
using zor_core::drc::rules::Severity;

constexpr const char* kRunDrcDoc =
    "Run all active DRC rules from a Technology against a Cell.\n\n"
    "Returns a `DrcResult` with all violations and a list of skipped rules: minimum-area\n"
    "rules (MinArea, whose check is not implemented), and rules of a scope their check does\n"
    "not take (an intra-layer MinEnclosure, an inter-layer MinNotch).\n\n"
    "Paths with round ends have no polygon form: the width, spacing, notch and enclosure\n"
    "checks leave them out, and the report's summary says how many on which layer.\n\n"
    "A cell taken out of a library read from a GDSII file counts in that file's unit: a\n"
    "technology of another dbu_per_um is refused (`ValueError`, `library::unit_mismatch`).\n"
    "Raises ValueError when an edge-pair check's threshold reaches across so much of a\n"
    "layer of many-vertex shapes that its facing edge pairs would not fit in memory.";

constexpr const char* kMorphDoc =
    "Check minimum width of a single polygon.\n\n"
    "`vertices` accepts a `Polygon`, a numpy `(N, 2)` integer array, or a list\n"
    "of `Vertex` / `(x, y)` pairs.\n"
    "Returns `(passed, violations)` where `violations` is a list of violation\n"
    "polygons, each represented as a list of `Vertex` objects.";

using zor_core::drc::checks::shared::unchecked_instances_note;

PyDrcViolation wrap(zor_core::drc::violation::Violation v) { return PyDrcViolation(std::move(v)); }

const Registrar run_drc_registrar("run_drc", [](nb::module_& m) {
    def_function<[](Ref<PyCell> cell, Ref<PyTechnology> tech, bool use_edge_pair) {
        unwrap(zor_core::library::check_technology_unit(cell->cell, tech->tech));
        PyDrcResult r;
        {
            const DrcNoteCatcher quiet(unchecked_instances_note(cell->cell));
            auto found = zor_core::drc::checks::try_run_drc(cell->cell, tech->tech, use_edge_pair);
            if (!found) raise_error(found.error());
            auto& core = *found;
            r.violations.reserve(core.violations.size());
            for (auto& v : core.violations) r.violations.push_back(wrap(std::move(v)));
            for (auto& s : core.skipped) {
                r.skipped_names.push_back(std::move(s.rule.name));
                r.skipped_reasons.push_back(std::move(s.reason));
            }
            r.instances_note = std::move(core.instances_note);
            r.left_out_note = std::move(core.left_out_note);
        }
        if (!r.instances_note.empty()) warn_user(r.instances_note);
        return r;
    }>(m, "run_drc(cell, tech, use_edge_pair=True)", kRunDrcDoc);
});

const Registrar min_width_cell_registrar("check_min_width_cell", [](nb::module_& m) {
    def_function<[](Ref<PyCell> cell, PyLayerId layer_id, uint32_t min_width_dbu,
                    std::optional<std::string> rule_name, std::optional<PySourceContext> check_ctx,
                    std::optional<std::vector<std::optional<PySourceContext>>> creation_contexts) {
        const auto layer = layer_id.value;
        DRCRule rule{rule_name ? std::move(*rule_name) : "min_width_" + std::to_string(min_width_dbu),
                     RuleKind::min_width(min_width_dbu), RuleScope::intra(layer), Severity::Error};
        PyDrcReport report;
        report.instances_note = unchecked_instances_note(cell->cell);
        report.left_out_note = zor_core::drc::checks::shared::left_out_paths_note(cell->cell, layer.layer);
        auto found = unwrap(zor_core::drc::checks::min_width::check_min_width_bounded(
            cell->cell, layer, rule, min_width_dbu, zor_core::drc::checks::kMostCrossings));
        report.violations.reserve(found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            PyDrcViolation v = wrap(std::move(found[i]));
            if (creation_contexts && i < creation_contexts->size() && (*creation_contexts)[i])
                v.source = (*creation_contexts)[i]->ctx;
            report.violations.push_back(std::move(v));
        }
        if (check_ctx) report.check_ctx = check_ctx->ctx;
        if (!report.instances_note.empty()) warn_user(report.instances_note);
        return report;
    }>(m,
       "check_min_width_cell(cell, layer_id, min_width_dbu, rule_name=None, check_ctx=None, "
       "creation_contexts=None)",
       "Run minimum-width DRC check on a cell and return a DrcReport.");
});

const Registrar morphological_registrar("check_min_width_morphological", [](nb::module_& m) {
    def_function<[](VertexList vertices, uint32_t min_width_dbu) {
        std::vector<zor_core::geo::PolygonF64> polys{zor_core::geo::PolygonF64::from_vertex_list(vertices.points)};
        auto rings = zor_core::drc::checks::min_width::check_min_width_poly(polys, min_width_dbu);
        std::vector<std::vector<PyVertex>> out;
        out.reserve(rings.size());
        for (const auto& ring : rings) {
            std::vector<PyVertex> pts;
            for (const auto& p : ring.to_vertex_list()) pts.push_back(PyVertex{p});
            out.push_back(std::move(pts));
        }
        const bool passed = out.empty();
        return std::make_pair(passed, std::move(out));
    }>(m, "check_min_width_morphological(vertices, min_width_dbu)", kMorphDoc);
});

}  // namespace
}  // namespace zor_py
