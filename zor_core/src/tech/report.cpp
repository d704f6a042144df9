/*
 * Turns a technology's layers, via stacks, DRC rules and electrical parameters into text for
 * people to read. format_rules_table builds one row per rule, sorted by name, and hands the rows
 * to table::render. Technology::summary prints a header line with the name and units, followed by
 * a few counts. Technology::report adds one fixed-width section per non-empty table, coloured with
 * ANSI escapes when asked. Layer numbers are shown through their layer names, with "?" for numbers
 * that have none. Both summary and report take their numbers from the same count pass and label
 * them from the same CountLine list.
 */
#include "zor_core/tech/report.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "zor_core/table.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace zor_core::project::report {

using drc::rules::DRCRule;
using drc::rules::RuleKind;
using drc::rules::Severity;

// Angle rules are grouped under the fixed label "MinAngle". Every other kind uses its own name,
// and report groups rules on this label.
std::string_view kind_group_name(const RuleKind& kind) {
    return kind.tag == RuleKind::Tag::Angle ? std::string_view("MinAngle") : kind.name();
}

// Appends a unit chosen by kind: "°" for angles, " DBU²" for areas and " DBU" for everything else.
// A MinArea rule of 400 reads "400 DBU²".
std::string rule_value_text(const RuleKind& kind) {
    const std::string v = std::to_string(kind.value);
    if (kind.tag == RuleKind::Tag::Angle) return v + "°";
    if (kind.tag == RuleKind::Tag::MinArea) return v + " DBU²";
    return v + " DBU";
}

namespace {

std::string_view severity_letter(Severity s) { return s == Severity::Error ? "E" : "W"; }

// A layer number with no entry reads as "?" instead of failing.
std::string name_of(const std::unordered_map<uint16_t, std::string>& names, uint16_t n) {
    auto it = names.find(n);
    return it == names.end() ? std::string("?") : it->second;
}

// Sorted references to the rules, by name byte-wise, stable.
template <class Ptrs>
void sort_by_name(Ptrs& rules) {
    std::stable_sort(rules.begin(), rules.end(),
                     [](const DRCRule* a, const DRCRule* b) { return a->name < b->name; });
}

}  // namespace

std::string format_rules_table(const std::vector<DRCRule>& rules,
                               const std::unordered_map<uint16_t, std::string>& layer_names,
                               bool color) {
    // Pointers into `rules` are sorted, so the caller's vector keeps its order. The pointers must
    // not outlive that vector.
    std::vector<const DRCRule*> sorted;
    sorted.reserve(rules.size());
    for (const DRCRule& r : rules) sorted.push_back(&r);
    sort_by_name(sorted);

    using table::Align;
    using table::Cell;
    std::vector<std::vector<Cell>> rows;
    rows.reserve(sorted.size());
    for (const DRCRule* r : sorted) {
        // Only the layer number is looked up, so the datatype of the scope's LayerId has no effect
        // on the name. For an inter-layer scope the cell reads "first / other".
        std::string layer = name_of(layer_names, r->scope.layer.layer);
        if (r->scope.is_inter()) layer += " / " + name_of(layer_names, r->scope.other.layer);
        rows.push_back({
            Cell{r->name, Align::Left},
            Cell{std::string(kind_group_name(r->kind)), Align::Left},
            Cell{std::move(layer), Align::Left},
            Cell{rule_value_text(r->kind), Align::Right},
            Cell{std::string(severity_letter(r->severity)), Align::Left},
        });
    }
    // `color` becomes the table's bold_header flag, which is the only styling format_rules_table
    // applies.
    return table::render(
        table::make_table({"Rule", "Kind", "Layer", "Value", "Sev"}, std::move(rows), color));
}

}  // namespace zor_core::project::report

// --- Technology::summary and Technology::report ------------------------------------------------

namespace zor_core::project::technology {

namespace {

using text::pad_left;
using text::pad_right;

// Totals gathered in one pass over the layers and one over the rules. kinds counts layers that
// have any kind set, vias counts those whose kind is a via, and electrical counts every parameter
// of every layer.
struct Counts {
    size_t layers = 0;
    size_t vias = 0;
    size_t kinds = 0;
    size_t active_rules = 0;
    size_t electrical = 0;
};

Counts count(const Technology& t) {
    Counts c;
    c.layers = t.layers().size();
    for (const auto& [id, info] : t.layers()) {
        if (info.kind) {
            ++c.kinds;
            if (info.kind->as_via()) ++c.vias;
        }
        c.electrical += info.electrical.size();
    }
    // Disabled rules are in rules() but are not counted here.
    for (const RuleEntry& e : t.rules()) c.active_rules += e.enabled ? 1 : 0;
    return c;
}

struct CountLine {
    size_t count;
    std::string_view label;
    std::string_view hint;
};

// The order here is the order the lines print in. summary treats the first entry (layers)
// specially.
std::vector<CountLine> count_lines(const Counts& c) {
    return {
        {c.layers, "layers", ".layers"},
        {c.vias, "via stacks", "iter_vias()"},
        {c.kinds, "layer kinds", ".layers[n].kind"},
        {c.active_rules, "active DRC rules", ".active_rules"},
        {c.electrical, "electrical params", "iter_electrical_params()"},
    };
}

std::string quoted_name(const Technology& t) {
    return text::quoted_debug(t.name.empty() ? std::string_view("<unnamed>") : t.name);
}

// The bracketed units of the header. A dbu_per_um of 0 is accepted as set (nothing may divide by
// it), so then the stored value is shown instead of the sizes derived from it.
std::string units(const Technology& t) {
    if (t.dbu_per_um == 0) {
        return "[dbu_per_um = 0 | drcGrid: " + std::to_string(t.drc_grid_dbu) + " DBU]";
    }
    // With dbu_per_um 1000 and drc_grid_dbu 5, nm is 1 and grid_um is 0.005, giving "[1 DBU = 1 nm
    // | drcGrid: 5 DBU (0.0050 µm)]".
    const double nm = 1000.0 / static_cast<double>(t.dbu_per_um);
    const double grid_um = static_cast<double>(t.drc_grid_dbu) / static_cast<double>(t.dbu_per_um);
    return "[1 DBU = " + text::fmt_plain(nm) + " nm | drcGrid: " + std::to_string(t.drc_grid_dbu) +
           " DBU (" + text::fmt_fixed(grid_um, 4) + " µm)]";
}

// Repeats whole strings, so multi-byte glyphs such as the rule characters stay intact. The reserve
// is counted in bytes.
std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// (layer number, layer name) of every layer, by number; entries sharing a number keep the
// table's iteration order.
std::vector<std::pair<uint16_t, std::string>> names_by_number(const Technology& t) {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const auto& [id, info] : t.iter_layer_info()) out.emplace_back(id.layer, info->def.name);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace

std::string Technology::summary() const {
    const Counts c = count(*this);
    std::string out = "Technology(" + quoted_name(*this) + ")  " + units(*this) + "\n";
    bool first = true;
    for (const CountLine& line : count_lines(c)) {
        // The first count line (layers) is printed even when it is zero, and later zero lines are
        // skipped. A technology with 3 layers and nothing else prints the header and a single "3
        // layers" line.
        if (!first && line.count == 0) continue;
        first = false;
        // Each line ends in "\n". The loop after the list strips the last newline and any trailing
        // spaces, so the summary ends at its last hint.
        out += "  " + pad_left(std::to_string(line.count), 4) + "  " + pad_right(line.label, 24) +
               "  → " + std::string(line.hint) + "\n";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string Technology::report(bool color) const {
    // With color off every escape is empty, so the same concatenations produce plain text.
    const std::string_view BOLD = color ? "\x1b[1m" : "";
    const std::string_view DIM = color ? "\x1b[2m" : "";
    const std::string_view CYAN = color ? "\x1b[36m" : "";
    const std::string_view YELLOW = color ? "\x1b[33m" : "";
    const std::string_view RESET = color ? "\x1b[0m" : "";
    const std::string light = repeat("─", 80);
    const std::string heavy = repeat("═", 80);
    const std::string S = "  ";

    const auto names = names_by_number(*this);
    // Returns the first name with a matching number. Given names_by_number's order, that is the
    // layer with the lowest datatype. Each call scans the list linearly.
    auto name_of = [&](uint16_t n) -> std::string {
        for (const auto& [number, layer_name] : names) {
            if (number == n) return layer_name;
        }
        return "?";
    };

    std::string out;
    // The report starts with a blank line and ends with the heavy rule, with no final newline.
    out += "\n";
    out += std::string(BOLD) + "Technology(" + quoted_name(*this) + ")" + std::string(RESET);
    out += S + std::string(DIM) + units(*this) + std::string(RESET) + "\n";

    const Counts c = count(*this);
    for (const CountLine& line : count_lines(c)) {
        // Unlike summary, every zero count is left out here, the layer count included.
        if (line.count == 0) continue;
        out += S + pad_left(std::to_string(line.count), 4) + S + pad_right(line.label, 24) + S +
               std::string(DIM) + "→ " + std::string(line.hint) + std::string(RESET) + "\n";
    }

    auto section = [&](std::string_view title, size_t n) {
        out += "\n" + std::string(BOLD) + std::string(CYAN) + std::string(title) + "  (" +
               std::to_string(n) + ")" + std::string(RESET) + "\n" + light + "\n";
    };
    auto header = [&](const std::string& h) {
        out += std::string(BOLD) + h + std::string(RESET) + "\n";
    };

    // Layers.
    if (c.layers > 0) {
        section("tech.layers", c.layers);
        // The Name column is at least 4 wide, the width of "Name", and widens to the longest layer
        // name measured in bytes.
        size_t w = 4;
        for (const auto& [id, info] : layers_) w = std::max(w, info.def.name.size());
        header(S + pad_left("ID", 4) + S + pad_right("Name", w) + "  Abbrev  Kind");
        out += S + repeat("─", 4) + S + repeat("─", w) + S + repeat("─", 12) + S +
               repeat("─", 14) + "\n";
        for (const auto& [number, layer_name] : names) {
            std::string abbrev;
            std::string kind;
            // Abbrev and kind are read from the layer with this number and datatype 0. When no
            // such layer exists, both cells stay empty.
            if (const LayerInfo* info = layer_info(LayerId{number, 0})) {
                if (info->abbrev) abbrev = *info->abbrev;
                if (info->kind) {
                    if (info->kind->as_via()) {
                        kind = "via";
                    } else {
                        // A kind that is not a via is read as a function kind, and its text is
                        // shown.
                        kind = info->kind->as_function()->text;
                    }
                }
            }
            out += S + pad_left(std::to_string(number), 4) + S + pad_right(layer_name, w) + S +
                   pad_right(abbrev, 12) + S + kind + "\n";
        }
    }

    // Via stacks.
    const std::vector<ViaTriple> vias = iter_vias();
    if (!vias.empty()) {
        section("tech.via_layers", vias.size());
        header(S + pad_right("Bottom", 14) + S + pad_right("Cut", 14) + "  Top");
        out += S + repeat("─", 14) + S + repeat("─", 14) + S + repeat("─", 14) + "\n";
        for (const ViaTriple& v : vias) {
            out += S + pad_right(name_of(v.bottom.layer), 14) + S +
                   pad_right(name_of(v.cut.layer), 14) + S + name_of(v.top.layer) + "\n";
        }
    }

    // Active rules, grouped by kind; groups and rules by name.
    if (c.active_rules > 0) {
        section("tech.active_rules", c.active_rules);
        // std::map orders the groups by label, byte-wise.
        std::map<std::string_view, std::vector<const DRCRule*>> groups;
        for (const DRCRule* r : iter_active_rules()) {
            groups[report::kind_group_name(r->kind)].push_back(r);
        }
        for (auto& [group, members] : groups) {
            // Within a group, rules are sorted by name, and rules with equal names keep their
            // order from the rule list.
            std::stable_sort(members.begin(), members.end(),
                             [](const DRCRule* a, const DRCRule* b) { return a->name < b->name; });
            out += "\n" + S + std::string(YELLOW) + std::string(BOLD) + std::string(group) + "  (" +
                   std::to_string(members.size()) + ")" + std::string(RESET) + "\n";
            header(S + pad_right("Rule name", 28) + S + pad_left("Layer", 12) + S +
                   pad_left("Other", 12) + S + pad_left("Value", 12) + "  Sev");
            out += S + repeat("─", 28) + S + repeat("─", 12) + S + repeat("─", 12) + S +
                   repeat("─", 12) + S + repeat("─", 3) + "\n";
            for (const DRCRule* r : members) {
                // Intra-layer rules show "—" in the Other column.
                const std::string other = r->scope.is_inter() ? name_of(r->scope.other.layer) : "—";
                out += S + pad_right(r->name, 28) + S + pad_left(name_of(r->scope.layer.layer), 12) +
                       S + pad_left(other, 12) + S + pad_left(report::rule_value_text(r->kind), 12) +
                       S + (r->severity == drc::rules::Severity::Error ? "E" : "W") + "\n";
            }
        }
    }

    // Electrical parameters.
    const auto params = iter_electrical_params();
    if (!params.empty()) {
        section("tech.electrical_parameters", params.size());
        header(S + pad_right("Kind", 20) + S + pad_right("Layer", 14) + "  Value");
        out += S + repeat("─", 20) + S + repeat("─", 14) + S + repeat("─", 12) + "\n";
        for (const auto& [id, p] : params) {
            out += S + pad_right(electrical_kind_name(p.kind), 20) + S +
                   pad_right(name_of(id.layer), 14) + S + text::fmt_plain(p.value) + "\n";
        }
    }

    // The heavy rule closes the report.
    out += "\n" + heavy;
    return out;
}

}  // namespace zor_core::project::technology
