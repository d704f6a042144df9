// The Python class Technology.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "ids.hpp"
#include "registry.hpp"
#include "tech_types.hpp"
#include "zor_core/tech/report.hpp"
#include "zor_core/text.hpp"

namespace zor_py {

using zor_core::drc::rules::DRCRule;
using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

namespace {

constexpr const char* kDefaultDoc =
    "The built-in demonstration technology: the embedded `demo.tf` fake PDK\n"
    "(NWELL/DIFF/POLY/PIMP/NIMP/CONT/METAL1/VIA1/METAL2/RPO, 5 DBU grid).\n"
    "Lets examples use layer names without loading a foundry file.";

PyLayerDef layer_def_of(const Technology& tech, LayerId id,
                        const zor_core::project::technology::LayerInfo& info) {
    PyLayerDef d;
    d.name = info.def.name;
    if (const std::string* abbrev = tech.layer_abbrev(id)) d.abbrev = *abbrev;
    d.fill = std::string(zor_core::project::style::fill_name(info.def.style.fill));
    d.layer = id.layer;
    d.datatype = id.datatype;
    d.visible = info.def.style.visible;
    d.r = info.def.style.r;
    d.g = info.def.style.g;
    d.b = info.def.style.b;
    return d;
}

const Registrar technology_registrar("Technology", [](nb::module_& m) {
    ClassDef<PyTechnology>("()", "")
        .static_method<[]() { return PyTechnology(Technology::default_()); }>("default()", kDefaultDoc)
        .method<[](PyTechnology& self, PyLayerId layer_id, std::string name, PyLayerStyle style) {
            self.tech.add_layer_def(layer_id.value, std::move(name), style.style);
        }>("add_layer_def($self, layer_id, name, style)")
        .property_rw<[](const PyTechnology& s) { return s.tech.dbu_per_um; },
                     [](PyTechnology& s, uint32_t v) { s.tech.set_dbu_per_um(v); }>("dbu_per_um")
        .property<[](const PyTechnology& s) { return s.tech.drc_grid_dbu; }>("drc_grid_dbu")
        .property<[](const PyTechnology& s) { return s.tech.name; }>("name")
        .method<[](const PyTechnology& self, PyLayerId layer) {
            return self.tech.min_width(layer.value);
        }>("min_width($self, layer)",
           "Largest `MinWidth` rule (DBU) on `layer`, or `None` if the tech has\n"
           "none. Thin lookup over `active_rules_for_layer` so scripts can pull\n"
           "the value straight from the tech instead of hardcoding it.")
        .method<[](const PyTechnology& self, PyLayerId a, PyLayerId b) {
            return self.tech.min_spacing(a.value, b.value);
        }>("min_spacing($self, a, b)",
           "Largest `MinSpacing` rule (DBU) that applies to the pair `(a, b)`.\n"
           "When `a == b`, matches intra-layer spacing; otherwise inter-layer.")
        .method<[](const PyTechnology& self, PyLayerId outer, PyLayerId inner) {
            return self.tech.min_enclosure(outer.value, inner.value);
        }>("min_enclosure($self, outer, inner)",
           "Largest `MinEnclosure` rule (DBU) where `outer` encloses `inner`.")
        .property<[](const PyTechnology& s) {
            std::vector<PyLayerDef> out;
            for (const auto& [id, info] : s.tech.iter_layer_info()) out.push_back(layer_def_of(s.tech, id, *info));
            std::stable_sort(out.begin(), out.end(), [](const PyLayerDef& a, const PyLayerDef& b) {
                return std::pair(a.layer, a.datatype) < std::pair(b.layer, b.datatype);
            });
            return out;
        }>("layers", "All registered layers as `LayerDef` objects.")
        .property<[](const PyTechnology& s) {
            std::vector<PyViaLayer> out;
            for (const auto& v : s.tech.iter_vias()) {
                PyViaLayer via;
                via.bottom = v.bottom.layer;
                via.cut = v.cut.layer;
                via.top = v.top.layer;
                out.push_back(via);
            }
            return out;
        }>("via_layers")
        .property<[](const PyTechnology& s) {
            std::vector<PyElectricalParameter> out;
            for (const auto& [id, p] : s.tech.iter_electrical_params()) {
                PyElectricalParameter e;
                e.kind = std::string(zor_core::project::technology::electrical_kind_name(p.kind));
                e.layer = id.layer;
                e.value = p.value;
                out.push_back(std::move(e));
            }
            return out;
        }>("electrical_parameters")
        .property<[](const PyTechnology& s) {
            PyRuleList list;
            for (const DRCRule* r : s.tech.iter_active_rules()) list.rules.push_back(*r);
            for (const auto& [id, info] : s.tech.iter_layer_info()) list.layer_names[id.layer] = info->def.name;
            return list;
        }>("active_rules")
        .method<[](const PyTechnology& self, PyLayerId layer_id) -> std::optional<std::string> {
            if (const std::string* abbrev = self.tech.layer_abbrev(layer_id.value)) return *abbrev;
            return std::nullopt;
        }>("layer_abbrev($self, layer_id)")
        .method<[](const PyTechnology& self) {
            std::vector<std::pair<PyDrcRule, bool>> out;
            for (const auto& entry : self.tech.rules()) out.emplace_back(PyDrcRule(entry.rule), entry.enabled);
            return out;
        }>("all_rules($self)")
        .method<[](PyTechnology& self, PyDrcRule rule) {
            unwrap(self.tech.add_rule(std::move(rule.rule)));
        }>("add_rule($self, rule)",
           "Add a DRC rule to this technology.\n\n"
           "Use the static constructors on `DrcRule` (e.g. `DrcRule.min_spacing_intra`,\n"
           "`DrcRule.min_enclosure`) to build a rule, then pass it here.")
        .method<[](PyTechnology& self, std::string name) {
            unwrap(self.tech.disable_rule(name));
        }>("disable_rule($self, name)")
        .method<[](PyTechnology& self, std::string name) {
            unwrap(self.tech.enable_rule(name));
        }>("enable_rule($self, name)")
        .method<[](const PyTechnology& self, bool color) { return self.tech.report(color); }>(
            "report($self, color=True)",
            "Full detailed report — all sections, aligned tables, optional ANSI colour.\n\n"
            "This is what `print(tech)` produces. Pass `color=False` for plain-text output.")
        .method<[](const PyTechnology& self) { return self.tech.summary(); }>(
            "summary($self)", "Compact one-page summary: counts per section with property hints.")
        .constructor<[]() { return PyTechnology(); }>()
        .str<[](const PyTechnology& s) { return s.tech.report(true); }>()
        .repr<[](const PyTechnology& s) { return "Technology(" + zor_core::text::quoted_debug(s.tech.name) + ")"; }>()
        .finish(m);
});

}  // namespace

}  // namespace zor_py
