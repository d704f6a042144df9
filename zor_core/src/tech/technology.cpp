/*
 * Holds a technology's layer table and its ordered list of DRC rules. Layers live in layers_ keyed
 * by LayerId, and the name, abbreviation and per-number indexes are kept beside it. The setters
 * for abbrev, purpose, kind and electrical parameters do nothing for a layer that add_layer_def
 * has not created. Rules are RuleEntry values in insertion order, each with an enabled flag. A
 * hash index from rule name to list position rejects duplicate names and is rebuilt lazily
 * whenever its recorded count no longer matches the list size. Every change to the rules calls
 * rules_changed.
 */
#include "zor_core/tech/technology.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "zor_core/errors/warning.hpp"
#include "zor_core/library/unit.hpp"
#include "zor_core/text.hpp"

namespace zor_core::project::technology {

// fetch_add gives each call a distinct number, even across threads, and the first number is 1. The
// counter is shared by all Technology objects.
uint64_t Technology::Identity::fresh() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::string_view electrical_kind_name(ElectricalKind k) {
    return k == ElectricalKind::ContactResistance ? "ContactResistance" : "SheetResistance";
}

void Technology::set_dbu_per_um(uint32_t value) {
    const uint32_t before = std::exchange(dbu_per_um, value);
    // The new value is stored before any warning. No warning is issued when the value is unchanged
    // or there are no rules, since then no rule threshold changes meaning.
    if (value == before || rules_.empty()) return;
    const size_t n = rules_.size();
    const bool one = n == 1;
    std::string line = text::format(
        "technology '{}': dbu_per_um set from {} to {}, but its {} {} {} {} (and the DRC grid) in database units, "
        "so {} now ",
        text::escape_controls(name), before, value, n, one ? "rule" : "rules", one ? "keeps" : "keep",
        one ? "its threshold" : "their thresholds", one ? "it" : "each");
    if (before != 0 && value != 0) {
        // Going from 1000 to 2000 DBU per µm gives a ratio of 0.5, so each threshold now stands
        // for 0.5 times the size it had.
        line += text::format("stands for {} times the size it had", text::fmt_short(double(before) / double(value)));
        line += "; " + library::load_tech_file_call(value) + " converts a technology file at that unit";
    } else {
        // When either value is 0, no ratio can be formed.
        line += "stands for another size";
    }
    errors::warn("library", line);
}

void Technology::add_layer_def(LayerId layer_id, std::string layer_name, LayerStyle style) {
    auto it = layers_.find(layer_id);
    // A new layer starts from an empty LayerInfo. An existing layer keeps its abbrev, purpose,
    // kind and electrical parameters, and only its definition is replaced below.
    if (it == layers_.end()) {
        LayerInfo fresh;
        fresh.def.style = style;
        it = layers_.emplace(layer_id, std::move(fresh)).first;
    }
    // The name now maps to this layer, even if another layer held it before.
    layer_by_name.insert_or_assign(layer_name, layer_id);
    it->second.def = LayerDef{std::move(layer_name), std::move(style)};
    // layers_by_number_ lists each LayerId once under its layer number, whatever its datatype.
    auto& same_number = layers_by_number_[layer_id.layer];
    if (std::find(same_number.begin(), same_number.end(), layer_id) == same_number.end()) {
        same_number.push_back(layer_id);
    }
}

void Technology::set_layer_abbrev(LayerId layer_id, std::string abbrev) {
    auto it = layers_.find(layer_id);
    if (it == layers_.end()) return;
    // The layer that most recently took an abbreviation owns it.
    layer_by_abbrev.insert_or_assign(abbrev, layer_id);
    it->second.abbrev = std::move(abbrev);
}

void Technology::set_layer_purpose(LayerId layer_id, std::string purpose) {
    auto it = layers_.find(layer_id);
    if (it == layers_.end()) return;
    it->second.purpose = std::move(purpose);
}

void Technology::add_electrical_param(LayerId layer_id, ElectricalParam param) {
    auto it = layers_.find(layer_id);
    if (it == layers_.end()) return;
    it->second.electrical.push_back(param);
}

void Technology::set_layer_kind(LayerId layer_id, LayerKind kind) {
    auto it = layers_.find(layer_id);
    if (it == layers_.end()) return;
    it->second.kind = std::move(kind);
}

const LayerInfo* Technology::layer_info(LayerId layer_id) const {
    auto it = layers_.find(layer_id);
    return it == layers_.end() ? nullptr : &it->second;
}

const LayerDef* Technology::get_layer_def(LayerId layer_id) const {
    const LayerInfo* info = layer_info(layer_id);
    return info ? &info->def : nullptr;
}

const std::string* Technology::layer_abbrev(LayerId layer_id) const {
    const LayerInfo* info = layer_info(layer_id);
    // Returns null when the layer is unknown or has no abbreviation.
    return info && info->abbrev ? &*info->abbrev : nullptr;
}

std::string Technology::layer_label(LayerId layer_id) const {
    if (const LayerDef* def = get_layer_def(layer_id)) return def->name;
    // A layer without a definition reads as L<layer>:<datatype>, for example "L5:2".
    std::string label = "L";
    label.append(std::to_string(layer_id.layer)).append(":").append(std::to_string(layer_id.datatype));
    return label;
}

std::optional<LayerId> Technology::layer_id(const LayerLookup& lookup) const {
    if (const auto* number = std::get_if<LayerLookup::Number>(&lookup.v)) {
        // A numeric look-up only finds the layer with datatype 0.
        LayerId id{number->layer, 0};
        if (layers_.count(id)) return id;
        return std::nullopt;
    }
    const std::string& text = std::get<LayerLookup::Name>(lookup.v).text;
    // Names are tried before abbreviations, so when a text is both, the name wins.
    if (auto it = layer_by_name.find(text); it != layer_by_name.end()) return it->second;
    if (auto it = layer_by_abbrev.find(text); it != layer_by_abbrev.end()) return it->second;
    return std::nullopt;
}

// The layer table is walked in LayerId order: any order would do for the callers, and a fixed
// one keeps reports and listings the same from run to run and build to build.
std::vector<std::pair<LayerId, const LayerInfo*>> Technology::iter_layer_info() const {
    std::vector<std::pair<LayerId, const LayerInfo*>> out;
    out.reserve(layers_.size());
    for (const auto& [id, info] : layers_) out.emplace_back(id, &info);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.layer, a.first.datatype) < std::pair(b.first.layer, b.first.datatype);
    });
    return out;
}

std::vector<std::pair<LayerId, const LayerDef*>> Technology::iter_layer_defs() const {
    std::vector<std::pair<LayerId, const LayerDef*>> out;
    for (const auto& [id, info] : iter_layer_info()) out.emplace_back(id, &info->def);
    return out;
}

std::vector<ViaTriple> Technology::iter_vias() const {
    std::vector<ViaTriple> out;
    for (const auto& [id, info] : iter_layer_info()) {
        if (!info->kind) continue;
        // The via's cut is the layer that carries the kind. Bottom and top come from the kind
        // itself.
        if (const auto* via = info->kind->as_via()) out.push_back({via->bottom, id, via->top});
    }
    return out;
}

std::vector<std::pair<LayerId, ElectricalParam>> Technology::iter_electrical_params() const {
    std::vector<std::pair<LayerId, ElectricalParam>> out;
    for (const auto& [id, info] : iter_layer_info()) {
        for (const ElectricalParam& p : info->electrical) out.emplace_back(id, p);
    }
    return out;
}

expected<void, DrcError> Technology::check_new_name(DRCRule& rule) {
    const std::hash<std::string> hash;
    // The index maps each rule's name hash to its position. When its count differs from the list
    // size, it is rebuilt from scratch.
    if (rule_names_count_ != rules_.size()) {
        rule_names_.clear();
        for (size_t i = 0; i < rules_.size(); ++i) rule_names_.emplace(hash(rules_[i].rule.name), i);
        rule_names_count_ = rules_.size();
    }
    const size_t h = hash(rule.name);
    // Hashes can collide, so each candidate's stored name is compared before the name counts as
    // taken.
    for (auto [it, end] = rule_names_.equal_range(h); it != end; ++it) {
        if (rules_[it->second].rule.name == rule.name) {
            // The name is moved into the error, which leaves the caller's rule without its name.
            return unexpected(DrcError(drc::error::DuplicateRuleName{std::move(rule.name)}));
        }
    }
    return {};
}

expected<void, DrcError> Technology::insert_rule(DRCRule rule) {
    if (auto fresh = check_new_name(rule); !fresh) return fresh;
    // The new entry's position is rules_.size() before the push, which keeps the index in step
    // without a rebuild.
    rule_names_.emplace(std::hash<std::string>{}(rule.name), rules_.size());
    ++rule_names_count_;
    rules_.push_back(RuleEntry{std::move(rule), true});
    rules_changed();
    return {};
}

expected<void, DrcError> Technology::insert_rule_at(size_t index, DRCRule rule) {
    // An index at or past the end appends the rule, just as add_rule does.
    if (index >= rules_.size()) return insert_rule(std::move(rule));
    if (auto fresh = check_new_name(rule); !fresh) return fresh;
    rules_.insert(rules_.begin() + std::ptrdiff_t(index), RuleEntry{std::move(rule), true});
    // The entries behind `index` moved: the index is rebuilt by the next look-up.
    rule_names_.clear();
    rule_names_count_ = 0;
    rules_changed();
    return {};
}

void Technology::clear_rules() {
    rules_.clear();
    rule_names_.clear();
    rule_names_count_ = 0;
    rules_changed();
}

expected<void, DrcError> Technology::add_rule(DRCRule rule) { return insert_rule(std::move(rule)); }

expected<void, DrcError> Technology::set_enabled(std::string_view rule_name, bool enabled) {
    for (RuleEntry& entry : rules_) {
        // Names are unique, so the first match is the only one.
        if (entry.rule.name == rule_name) {
            entry.enabled = enabled;
            // Raised even when the flag does not change: every such call makes the
            // interaction caches stale.
            rules_changed();
            return {};
        }
    }
    // An unknown name leaves every flag as it was, and rules_changed is not called.
    return unexpected(DrcError(drc::error::UnknownRule{std::string(rule_name)}));
}

expected<void, DrcError> Technology::enable_rule(std::string_view rule_name) {
    return set_enabled(rule_name, true);
}

expected<void, DrcError> Technology::disable_rule(std::string_view rule_name) {
    return set_enabled(rule_name, false);
}

// The pointers point into rules_ and stay valid only until the rule list next changes.
std::vector<const DRCRule*> Technology::iter_active_rules() const {
    std::vector<const DRCRule*> out;
    for (const RuleEntry& entry : rules_) {
        if (entry.enabled) out.push_back(&entry.rule);
    }
    return out;
}

std::vector<const DRCRule*> Technology::active_rules_for_layer(LayerId layer_id) const {
    std::vector<const DRCRule*> out;
    for (const RuleEntry& entry : rules_) {
        // Rules come out in list order, like iter_active_rules, but only those whose scope
        // mentions the layer.
        if (entry.enabled && entry.rule.scope.mentions(layer_id)) out.push_back(&entry.rule);
    }
    return out;
}

}  // namespace zor_core::project::technology
