#pragma once
// The process description: layers with their display style, abbreviation, purpose, kind and
// electrical parameters; the design rules with an enabled flag each; and the two unit settings.
// A technology is a plain owned value, copied whole wherever another holder needs one. Nothing is
// removed from it but the whole rule list at once (clear_rules); single rules are switched off
// instead. The layer table and the rule list are private so that their name indexes stay in step
// with them: they are read through layers() and rules() and changed only by the edits below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zor_core/drc/error.hpp"
#include "zor_core/drc/rules.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/library/layer_id.hpp"
#include "zor_core/tech/style.hpp"

namespace zor_core::project::technology {

using drc::error::DrcError;
using drc::rules::DRCRule;
using library::LayerId;
using style::LayerStyle;

enum class ElectricalKind : uint8_t { SheetResistance = 0, ContactResistance = 1 };

// "SheetResistance" / "ContactResistance".
std::string_view electrical_kind_name(ElectricalKind k);

struct ElectricalParam {
    ElectricalKind kind = ElectricalKind::SheetResistance;
    double value = 0.0;

    friend bool operator==(const ElectricalParam&, const ElectricalParam&) = default;
};

// A via (the layer itself is the cut between `bottom` and `top`) or a function text.
struct LayerKind {
    struct Via {
        LayerId bottom;
        LayerId top;
        friend bool operator==(const Via&, const Via&) = default;
    };
    struct Function {
        std::string text;
        friend bool operator==(const Function&, const Function&) = default;
    };
    std::variant<Via, Function> v;

    static LayerKind via(LayerId bottom, LayerId top) { return {Via{bottom, top}}; }
    static LayerKind function(std::string text) { return {Function{std::move(text)}}; }
    const Via* as_via() const { return std::get_if<Via>(&v); }
    const Function* as_function() const { return std::get_if<Function>(&v); }

    friend bool operator==(const LayerKind&, const LayerKind&) = default;
};

struct LayerDef {
    std::string name;
    LayerStyle style;

    friend bool operator==(const LayerDef&, const LayerDef&) = default;
};

struct LayerInfo {
    LayerDef def;
    std::optional<std::string> abbrev;
    std::optional<std::string> purpose;
    std::optional<LayerKind> kind;
    std::vector<ElectricalParam> electrical;

    friend bool operator==(const LayerInfo&, const LayerInfo&) = default;
};

struct RuleEntry {
    DRCRule rule;
    bool enabled = true;

    friend bool operator==(const RuleEntry&, const RuleEntry&) = default;
};

// What a layer look-up is given: a name (or abbreviation), or a GDSII layer number.
struct LayerLookup {
    struct Name {
        std::string text;
    };
    struct Number {
        uint16_t layer;
    };
    std::variant<Name, Number> v;

    static LayerLookup from(std::string_view text) { return {Name{std::string(text)}}; }
    static LayerLookup number(uint16_t n) { return {Number{n}}; }
};

struct ViaTriple {
    LayerId bottom;
    LayerId cut;
    LayerId top;
};

class Technology {
public:
    std::string name;
    uint32_t dbu_per_um = 1000;
    uint32_t drc_grid_dbu = 1;

    // Empty name, no layers or rules, 1000 DBU per micrometre, grid 1, rules version 0.
    Technology() = default;

    // The built-in demonstration technology, parsed afresh on every call and named "default"
    // (`default` itself is a C++ keyword). A built-in text that fails is a broken invariant.
    static Technology default_();

    // Stores the unit as it is, nothing else changed. On a technology that holds rules a change is
    // said in one warning: the thresholds and the DRC grid stay in database units, so each stands
    // for another size (the technology file, loaded at the unit, converts them instead).
    void set_dbu_per_um(uint32_t value);

    // --- layer table ---------------------------------------------------------------------------
    void add_layer_def(LayerId layer_id, std::string name, LayerStyle style);
    void set_layer_abbrev(LayerId layer_id, std::string abbrev);
    void set_layer_purpose(LayerId layer_id, std::string purpose);
    void set_layer_kind(LayerId layer_id, LayerKind kind);
    // Appends an electrical parameter to a registered layer; nothing for an unknown one.
    void add_electrical_param(LayerId layer_id, ElectricalParam param);

    const std::unordered_map<LayerId, LayerInfo>& layers() const { return layers_; }
    // The registered layers of each GDSII layer number, in registration order.
    const std::unordered_map<uint16_t, std::vector<LayerId>>& layers_by_number() const {
        return layers_by_number_;
    }

    const LayerDef* get_layer_def(LayerId layer_id) const;
    const std::string* layer_abbrev(LayerId layer_id) const;
    const LayerInfo* layer_info(LayerId layer_id) const;
    // The registered name (even when empty), else "L{layer}:{datatype}".
    std::string layer_label(LayerId layer_id) const;
    std::optional<LayerId> layer_id(const LayerLookup& lookup) const;
    std::optional<LayerId> layer_id(std::string_view name) const {
        return layer_id(LayerLookup::from(name));
    }

    // Every layer in LayerId order (layer number, then datatype).
    std::vector<std::pair<LayerId, const LayerInfo*>> iter_layer_info() const;
    std::vector<std::pair<LayerId, const LayerDef*>> iter_layer_defs() const;
    std::vector<ViaTriple> iter_vias() const;
    std::vector<std::pair<LayerId, ElectricalParam>> iter_electrical_params() const;

    // --- rules ---------------------------------------------------------------------------------
    // Every rule in order, enabled or not.
    const std::vector<RuleEntry>& rules() const { return rules_; }
    // Each takes the rule as given (DRCRule::create is where a rule is checked) and refuses a
    // duplicate name; `insert_rule_at` puts it before the entry at `index` (appends past the end).
    expected<void, DrcError> add_rule(DRCRule rule);
    expected<void, DrcError> insert_rule(DRCRule rule);
    expected<void, DrcError> insert_rule_at(size_t index, DRCRule rule);
    // Removes every rule.
    void clear_rules();
    expected<void, DrcError> enable_rule(std::string_view name);
    expected<void, DrcError> disable_rule(std::string_view name);
    std::vector<const DRCRule*> iter_active_rules() const;
    std::vector<const DRCRule*> active_rules_for_layer(LayerId layer_id) const;
    uint64_t rules_version() const { return rules_version_; }
    // Names the rules of this object: a new technology gets a number no other has had, every
    // rule edit takes another, and a copy keeps its source's number for as long as neither is
    // edited. Caches derived from the rules carry it, so that a cache built for one technology is
    // never taken as current for another that has made as many rule edits.
    uint64_t rules_identity() const { return identity_.value; }

    // --- rule thresholds (tech/rule_query.cpp) -------------------------------------------------
    // The largest threshold (DBU) among the enabled rules of a kind whose scope matches; none when
    // no enabled rule matches. Every caller that needs a rule value asks here, so the bindings,
    // the library's keep-out growth and the checks agree on which rules count.
    //
    // Any rule of `kind` whose scope names `layer` (intra on it, or inter with it on either side).
    std::optional<uint32_t> largest_threshold(drc::rules::RuleKind::Tag kind, LayerId layer) const;
    // MinWidth rules naming the layer.
    std::optional<uint32_t> min_width(LayerId layer) const;
    // MinSpacing of the pair: for a == b the intra-layer rules of a and the inter-layer rules
    // naming a on both sides; otherwise the inter-layer rules naming a and b, in either order.
    std::optional<uint32_t> min_spacing(LayerId a, LayerId b) const;
    // MinEnclosure with exactly this outer and inner layer.
    std::optional<uint32_t> min_enclosure(LayerId outer, LayerId inner) const;

    // --- reports (tech/report.cpp) --------------------------------------------------------------
    std::string summary() const;
    std::string report(bool color) const;

    friend bool operator==(const Technology&, const Technology&) = default;

private:
    std::unordered_map<LayerId, LayerInfo> layers_;
    std::vector<RuleEntry> rules_;
    std::unordered_map<uint16_t, std::vector<LayerId>> layers_by_number_;
    // Name and abbreviation indexes of `layers_`, kept in step by add_layer_def and
    // set_layer_abbrev; read through layer_id.
    std::unordered_map<std::string, LayerId> layer_by_name;
    std::unordered_map<std::string, LayerId> layer_by_abbrev;

    expected<void, DrcError> set_enabled(std::string_view name, bool enabled);
    // Brings the name index up to `rules_` and refuses a rule whose name is taken.
    expected<void, DrcError> check_new_name(DRCRule& rule);
    uint64_t rules_version_ = 0;
    // Not part of the value: two technologies with the same rules compare equal whatever their
    // histories.
    struct Identity {
        uint64_t value = fresh();
        static uint64_t fresh();
        friend bool operator==(const Identity&, const Identity&) { return true; }
    };
    Identity identity_;
    // Every edit of the rule list ends here.
    void rules_changed() {
        ++rules_version_;
        identity_.value = Identity::fresh();
    }
    // The first `rule_names_count_` entries of `rules_` by the hash of their name, so that a file
    // of many rules is not checked for duplicates rule against rule; rebuilt when an edit other
    // than an append has left it behind.
    std::unordered_multimap<size_t, size_t> rule_names_;
    size_t rule_names_count_ = 0;
};

}  // namespace zor_core::project::technology
