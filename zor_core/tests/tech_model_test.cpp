// The technology and rule model: layer registration and look-ups, rule edits and the rules
// version, rule construction, and the texts of the DRC and file-format errors.

#include <gtest/gtest.h>

#include <utility>

#include "zor_core/drc/error.hpp"
#include "zor_core/drc/rules.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/io/error.hpp"
#include "zor_core/tech/technology.hpp"
#include "zor_core/text.hpp"

namespace {

using namespace zor_core;
using drc::error::DrcError;
using drc::rules::DRCRule;
using drc::rules::RuleKind;
using drc::rules::RuleScope;
using drc::rules::Severity;
using io::errors::IoError;
using library::LayerId;
using project::style::FillStyle;
using project::style::LayerStyle;
using project::technology::LayerKind;
using project::technology::LayerLookup;
using project::technology::Technology;

static_assert(errors::Diagnostic<DrcError> && errors::Debuggable<DrcError>);
static_assert(errors::Diagnostic<IoError> && errors::Debuggable<IoError>);

constexpr LayerId L1{1, 0};
constexpr LayerId L2{2, 0};

LayerStyle style(uint8_t r) { return LayerStyle{"s", r, 0, 0, 255, true, FillStyle::Solid}; }

DRCRule rule(std::string name, RuleKind kind, RuleScope scope) {
    return *DRCRule::create(std::move(name), kind, scope, Severity::Error);
}

TEST(Technology, NewIsEmptyWithDefaultUnits) {
    Technology t;
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.dbu_per_um, 1000u);
    EXPECT_EQ(t.drc_grid_dbu, 1u);
    EXPECT_EQ(t.rules_version(), 0u);
    EXPECT_TRUE(t.layers().empty());
    EXPECT_TRUE(t.rules().empty());
}

TEST(Technology, DuplicateRuleIsRefusedAndChangesNothing) {
    Technology t;
    ASSERT_TRUE(t.add_rule(rule("poly.w", RuleKind::min_width(100), RuleScope::intra(L1))));
    ASSERT_TRUE(t.disable_rule("poly.w"));
    const uint64_t version = t.rules_version();
    auto again = t.add_rule(rule("poly.w", RuleKind::min_width(7), RuleScope::intra(L2)));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "duplicate DRC rule name: 'poly.w'");
    EXPECT_EQ(again.error().code(), "drc::duplicate_rule_name");
    ASSERT_EQ(t.rules().size(), 1u);
    EXPECT_EQ(t.rules()[0].rule.kind, RuleKind::min_width(100));
    EXPECT_FALSE(t.rules()[0].enabled);
    EXPECT_EQ(t.rules_version(), version);

    // Names are looked up in an index; it follows edits of the list other than appends.
    ASSERT_TRUE(t.insert_rule_at(0, rule("direct", RuleKind::min_width(5), RuleScope::intra(L1))));
    EXPECT_FALSE(t.add_rule(rule("direct", RuleKind::min_width(6), RuleScope::intra(L1))));
    t.clear_rules();
    EXPECT_TRUE(t.add_rule(rule("poly.w", RuleKind::min_width(8), RuleScope::intra(L1))));
    EXPECT_TRUE(t.add_rule(rule("direct", RuleKind::min_width(6), RuleScope::intra(L1))));
    EXPECT_FALSE(t.add_rule(rule("direct", RuleKind::min_width(6), RuleScope::intra(L1))));
}

TEST(Technology, EnableAndDisableAlwaysRaiseTheRulesVersion) {
    Technology t;
    ASSERT_TRUE(t.add_rule(rule("a", RuleKind::min_width(100), RuleScope::intra(L1))));
    EXPECT_EQ(t.rules_version(), 1u);
    ASSERT_TRUE(t.disable_rule("a"));
    ASSERT_TRUE(t.disable_rule("a"));
    EXPECT_EQ(t.rules_version(), 3u);
    EXPECT_TRUE(t.iter_active_rules().empty());
    EXPECT_EQ(t.rules().size(), 1u);
    ASSERT_TRUE(t.enable_rule("a"));
    ASSERT_TRUE(t.enable_rule("a"));
    EXPECT_EQ(t.rules_version(), 5u);
    EXPECT_EQ(t.iter_active_rules().size(), 1u);

    auto unknown = t.enable_rule("A");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown DRC rule: 'A'");
    EXPECT_EQ(t.rules_version(), 5u);
}

TEST(Technology, ReRegisteringKeepsAbbrevPurposeKindAndBothNames) {
    Technology t;
    const LayerId id{5, 0};
    t.add_layer_def(id, "metal1", style(1));
    t.set_layer_abbrev(id, "M1x");
    t.set_layer_purpose(id, "drawing");
    t.set_layer_kind(id, LayerKind::function("metal"));
    t.add_layer_def(id, "M1", style(2));
    EXPECT_EQ(t.layer_id("metal1"), id);
    EXPECT_EQ(t.layer_id("M1"), id);
    const auto* info = t.layer_info(id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->def.name, "M1");
    EXPECT_EQ(info->def.style.r, 2);
    EXPECT_EQ(info->abbrev, "M1x");
    EXPECT_EQ(info->purpose, "drawing");
    EXPECT_EQ(info->kind, LayerKind::function("metal"));
    EXPECT_EQ(t.layers_by_number().at(5), std::vector<LayerId>{id});
}

TEST(Technology, ANameGivenToASecondLayerFindsTheSecond) {
    Technology t;
    t.add_layer_def({5, 0}, "same", style(1));
    t.add_layer_def({5, 1}, "same", style(1));
    EXPECT_EQ(t.layer_id("same"), (LayerId{5, 1}));
    EXPECT_EQ(t.layers_by_number().at(5), (std::vector<LayerId>{{5, 0}, {5, 1}}));
}

TEST(Technology, LookUps) {
    Technology t;
    t.add_layer_def(L1, "POLY", style(1));
    t.add_layer_def(L2, "METAL", style(1));
    t.set_layer_abbrev(L2, "POLY");  // one layer's name is another's abbreviation
    t.add_layer_def({7, 1}, "X", style(1));
    EXPECT_EQ(t.layer_id("POLY"), L1);
    EXPECT_EQ(t.layer_id("poly"), std::nullopt);
    EXPECT_EQ(t.layer_id(LayerLookup::number(7)), std::nullopt);
    EXPECT_EQ(t.layer_id(LayerLookup::number(1)), L1);
    EXPECT_EQ(t.layer_label({63, 2}), "L63:2");
    EXPECT_EQ(t.layer_label(L2), "METAL");
    EXPECT_EQ(*t.layer_abbrev(L2), "POLY");
    EXPECT_EQ(t.layer_abbrev(L1), nullptr);

    const Technology before = t;
    t.set_layer_abbrev({9, 9}, "Z");
    t.set_layer_purpose({9, 9}, "Z");
    t.set_layer_kind({9, 9}, LayerKind::function("Z"));
    EXPECT_EQ(t, before);
}

TEST(Technology, ActiveRulesForALayer) {
    Technology t;
    ASSERT_TRUE(t.add_rule(rule("inter", RuleKind::min_spacing(1), RuleScope::inter(L2, L1))));
    ASSERT_TRUE(t.add_rule(rule("intra", RuleKind::min_width(1), RuleScope::intra(L1))));
    ASSERT_TRUE(t.add_rule(rule("other", RuleKind::min_width(1), RuleScope::intra(L2))));
    ASSERT_TRUE(t.disable_rule("intra"));
    auto rules = t.active_rules_for_layer(L1);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->name, "inter");
}

TEST(Technology, ViasAndElectricalParamsAreListedFromTheLayerTable) {
    Technology t;
    t.add_layer_def(L1, "A", style(1));
    t.add_layer_def(L2, "B", style(1));
    t.add_layer_def({3, 0}, "V", style(1));
    t.set_layer_kind({3, 0}, LayerKind::via(L1, L2));
    t.add_electrical_param(L1, {project::technology::ElectricalKind::SheetResistance, 2.5});
    auto vias = t.iter_vias();
    ASSERT_EQ(vias.size(), 1u);
    EXPECT_EQ(vias[0].bottom, L1);
    EXPECT_EQ(vias[0].cut, (LayerId{3, 0}));
    EXPECT_EQ(vias[0].top, L2);
    auto params = t.iter_electrical_params();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].first, L1);
    EXPECT_EQ(params[0].second.value, 2.5);
}

TEST(RuleModel, IntraLayerEnclosureIsRefusedEverythingElseBuilds) {
    auto bad = DRCRule::create("e", RuleKind::min_enclosure(120), RuleScope::intra(L1), Severity::Error);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "The rule type 'MinEnclosure(120)' cannot be applied to the scope "
              "'IntraLayer(LayerId { layer: 1, datatype: 0 })'");
    EXPECT_EQ(bad.error().code(), "drc::scope_mismatch");
    for (RuleKind k : {RuleKind::min_width(1), RuleKind::min_spacing(1), RuleKind::grid_alignment(5),
                       RuleKind::angle(45), RuleKind::min_notch(1), RuleKind::min_area(9)}) {
        EXPECT_TRUE(DRCRule::create("r", k, RuleScope::intra(L1), Severity::Warning));
        EXPECT_TRUE(DRCRule::create("r", k, RuleScope::inter(L1, L2), Severity::Warning));
    }
    EXPECT_TRUE(DRCRule::create("e", RuleKind::min_enclosure(1), RuleScope::inter(L1, L2), Severity::Error));
}

TEST(RuleModel, DisplayAndDebugTexts) {
    struct Case {
        RuleKind kind;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {RuleKind::min_width(100), "minimum width (100 DBU)", "MinWidth(100)"},
        {RuleKind::min_spacing(4294967295u), "minimum spacing (4294967295 DBU)", "MinSpacing(4294967295)"},
        {RuleKind::min_enclosure(120), "minimum enclosure (120 DBU)", "MinEnclosure(120)"},
        {RuleKind::grid_alignment(5), "grid alignment (5 DBU)", "GridAlignment { grid_dbu: 5 }"},
        {RuleKind::angle(45), "angle (45° multiples)", "Angle { multiple: 45 }"},
        {RuleKind::min_notch(100), "minimum notch (100 DBU)", "MinNotch(100)"},
        {RuleKind::min_area(2500), "minimum area (2500 DBU²)", "MinArea(2500)"},
        {RuleKind::min_area(18446744073709551615ull), "minimum area (18446744073709551615 DBU²)",
         "MinArea(18446744073709551615)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.kind.display(), c.display);
        EXPECT_EQ(c.kind.debug(), c.debug);
    }
    EXPECT_EQ(RuleScope::inter({1, 0}, {2, 3}).debug(),
              "InterLayer { layer: LayerId { layer: 1, datatype: 0 }, other: LayerId { layer: 2, "
              "datatype: 3 } }");
    EXPECT_EQ(drc::rules::severity_text(Severity::Warning), "warning");
    EXPECT_EQ(drc::rules::severity_text(Severity::Error), "error");
}

TEST(DrcErrorTexts, EveryVariant) {
    using namespace drc::error;
    struct Case {
        DrcError error;
        const char* message;
        const char* code;
        bool help;
    };
    const Case cases[] = {
        {ScopeMismatch{RuleKind::min_enclosure(120), RuleScope::intra(L1)},
         "The rule type 'MinEnclosure(120)' cannot be applied to the scope 'IntraLayer(LayerId { "
         "layer: 1, datatype: 0 })'",
         "drc::scope_mismatch", false},
        {MissingField{"r", "layer"}, "Cannot create rule 'r': the field 'layer' is required",
         "drc::missing_field", false},
        {LayerNotFound{"top", L1},
         "Cell 'top' cannot be checked: layer LayerId { layer: 1, datatype: 0 } contains no geometry",
         "drc::layer_not_found", false},
        {DuplicateRuleName{"poly.w"}, "duplicate DRC rule name: 'poly.w'", "drc::duplicate_rule_name",
         false},
        {UnknownRule{"x"}, "unknown DRC rule: 'x'", "drc::unknown_rule", false},
        {InternalInvariant{"group_by_overlap produced an empty group"},
         "DRC internal invariant violated: group_by_overlap produced an empty group",
         "drc::internal_invariant", true},
        {ShapeRejected{"top", L1},
         "shape rejected on layer LayerId { layer: 1, datatype: 0 } in cell 'top': violates DRC "
         "constraints",
         "drc::shape_rejected", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.help().has_value(), c.help) << c.code;
    }
    EXPECT_EQ(*DrcError(InternalInvariant{"group_by_overlap produced an empty group"}).help(),
              "This is a bug in the DRC engine, not your layout or rules.\n"
              "Context: group_by_overlap produced an empty group");
    const std::string help = *DrcError(ShapeRejected{"top", L1}).help();
    // The help names the real Python call, with keywords of its signature (the Python tests bind
    // the example to it); nothing it names may be missing from the module.
    EXPECT_NE(help.find("\n  cell.place_relative(anchor="), std::string::npos) << help;
    for (const char* absent : {"add_shape_relative", "Side.", "Align."})
        EXPECT_EQ(help.find(absent), std::string::npos) << absent;
    // The help does not depend on the cell or the layer.
    EXPECT_EQ(DrcError(ShapeRejected{"other", L2}).help(), help);
    EXPECT_EQ(DrcError(DuplicateRuleName{"a\"b"}).debug(), "DuplicateRuleName { name: \"a\\\"b\" }");
}

TEST(IoErrorTexts, MessagesCodesAndHelp) {
    struct Case {
        IoError error;
        const char* message;
        const char* code;
        const char* help_start;
    };
    const Case cases[] = {
        {IoError::read_failed(""), "GDS read failed: ", "io::gds::read_failed", "Check that the file exists"},
        {IoError::write_failed("x"), "GDS write failed: x", "io::gds::write_failed",
         "Check that the target directory"},
        {IoError::conversion_failed("x"), "GDS conversion error: x", "io::gds::conversion_failed",
         "The file parsed as GDSII"},
        {IoError::tech_file_read_failed("p: e"), "tech file read failed: p: e", "io::tech_file::read_failed",
         "Check that the .tf file path"},
        {IoError::tech_file_parse_error(12, "abc"), "tech file parse error at line 12: abc",
         "io::tech_file::parse_error", "The tech file contains a construct"},
        {IoError::tech_file_invalid_rule("x"), "invalid tech file entry: x", "io::tech_file::invalid_rule",
         "The entry parsed but"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.code(), c.code);
        ASSERT_TRUE(c.error.help());
        EXPECT_EQ(c.error.help()->rfind(c.help_start, 0), 0u) << *c.error.help();
    }
    const std::pair<IoError, const char*> helps[] = {
        {IoError::read_failed(""),
         "Check that the file exists, is readable, and is a valid GDSII stream file (binary, not "
         "gzipped — decompress .gds.gz first)."},
        {IoError::write_failed(""),
         "Check that the target directory exists and is writable, and that the design contains at "
         "least one cell with valid geometry."},
        {IoError::conversion_failed(""),
         "The file parsed as GDSII but could not be converted into the design database — usually a "
         "structure reference to a missing cell or degenerate geometry. Inspect the named element in "
         "the source file."},
        {IoError::tech_file_read_failed(""),
         "Check that the .tf file path is correct and the file is readable."},
        {IoError::tech_file_parse_error(0, ""),
         "The tech file contains a construct the parser does not recognize at the reported line. Fix "
         "the syntax, or remove the offending section if it is not needed for DRC."},
        {IoError::tech_file_invalid_rule(""),
         "The entry parsed but its value is out of range or inconsistent (e.g. a non-integer DBU "
         "conversion or a negative rule value). Check the units block and the named rule in the "
         "tech file."},
    };
    for (const auto& [error, help] : helps) EXPECT_EQ(error.help(), help) << error.debug();
    EXPECT_EQ(IoError::tech_file_parse_error(0, "").message(), "tech file parse error at line 0: ");
    EXPECT_EQ(IoError::tech_file_invalid_rule("").message(), "invalid tech file entry: ");
    EXPECT_EQ(IoError::write_failed("a").help(), IoError::write_failed("other").help());
    EXPECT_EQ(IoError::tech_file_parse_error(3, "m").debug(),
              "TechFileParseError { line: 3, message: \"m\" }");
    EXPECT_EQ(IoError::read_failed("x\ty").debug(), "ReadFailed(\"x\\ty\")");
}

}  // namespace
