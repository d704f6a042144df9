// Technology reports and the boxed rule table: exact bytes of the summary, the report with and
// without colour, and the rule table, for the demonstration technology and small fixtures.

#include <gtest/gtest.h>

#include "zor_core/drc/rules.hpp"
#include "zor_core/tech/report.hpp"
#include "zor_core/tech/technology.hpp"

namespace {

using namespace zor_core;
using drc::rules::DRCRule;
using drc::rules::RuleKind;
using drc::rules::RuleScope;
using drc::rules::Severity;
using library::LayerId;
using project::report::format_rules_table;
using project::style::FillStyle;
using project::style::LayerStyle;
using project::technology::ElectricalKind;
using project::technology::LayerKind;
using project::technology::Technology;

// Every fixture layer gets this one style. None of the expected texts in this file has a style
// column, so its fields never appear in a compared string.
const LayerStyle kStyle{"s", 1, 2, 3, 255, true, FillStyle::Solid};

// Builds a rule and registers it, with Error as the default severity, so the Sev column shows E. A
// failing ASSERT here returns only from this helper, so the test goes on and its later
// expectations report the missing rule.
void add(Technology& t, std::string name, RuleKind kind, RuleScope scope,
         Severity severity = Severity::Error) {
    ASSERT_TRUE(t.add_rule(*DRCRule::create(std::move(name), kind, scope, severity)));
}

// Keys names by layer number only and drops the datatype, which is the map format_rules_table
// takes. When several datatypes share a number, the entry iterated last overwrites the others, so
// tests with shared numbers pass their own map instead.
std::unordered_map<uint16_t, std::string> names_of(const Technology& t) {
    std::unordered_map<uint16_t, std::string> names;
    for (const auto& [id, info] : t.iter_layer_info()) names[id.layer] = info->def.name;
    return names;
}

// Copies the enabled rules in the order the technology yields them. The rule table sorts by rule
// name itself, so this order never reaches a golden.
std::vector<DRCRule> active(const Technology& t) {
    std::vector<DRCRule> out;
    for (const DRCRule* r : t.iter_active_rules()) out.push_back(*r);
    return out;
}

// Compares texts line by line, so that a failure names the first line that differs rather than
// printing two whole reports.
void expect_same_text(std::string_view actual, std::string_view expected) {
    // Counts lines from 1 for the failure message. Each pass compares one line, then drops it and
    // its '\n' from both views.
    size_t line = 1;
    while (true) {
        const size_t a = actual.find('\n');
        const size_t e = expected.find('\n');
        ASSERT_EQ(actual.substr(0, a), expected.substr(0, e)) << "line " << line;
        if (a == std::string_view::npos || e == std::string_view::npos) {
            ASSERT_EQ(a, e) << "line " << line << ": one text ends here";
            return;
        }
        actual.remove_prefix(a + 1);
        expected.remove_prefix(e + 1);
        ++line;
    }
}

// The summary is the header line plus one count line per part, with no line break at the end. The
// report below starts with the same six lines.
constexpr std::string_view kDefaultSummary = R"(Technology("default")  [1 DBU = 1 nm | drcGrid: 5 DBU (0.0050 µm)]
    10  layers                    → .layers
     2  via stacks                → iter_vias()
    10  layer kinds               → .layers[n].kind
    32  active DRC rules          → .active_rules
     5  electrical params         → iter_electrical_params())";

// The report starts with a line break and ends with the double rule, without a line break.
constexpr std::string_view kDefaultReport = R"(
Technology("default")  [1 DBU = 1 nm | drcGrid: 5 DBU (0.0050 µm)]
    10  layers                    → .layers
     2  via stacks                → iter_vias()
    10  layer kinds               → .layers[n].kind
    32  active DRC rules          → .active_rules
     5  electrical params         → iter_electrical_params()

tech.layers  (10)
────────────────────────────────────────────────────────────────────────────────
    ID  Name    Abbrev  Kind
  ────  ──────  ────────────  ──────────────
     1  NWELL   NW            nwell
     2  DIFF    OD            diff
     3  POLY    PO            poly
     4  PIMP    PP            pimplant
     5  NIMP    NP            nimplant
     6  CONT    CO            via
     7  METAL1  M1            metal
     8  VIA1    V1            via
     9  METAL2  M2            metal
    10  RPO     RPO           other

tech.via_layers  (2)
────────────────────────────────────────────────────────────────────────────────
  Bottom          Cut             Top
  ──────────────  ──────────────  ──────────────
  POLY            CONT            METAL1
  METAL1          VIA1            METAL2

tech.active_rules  (32)
────────────────────────────────────────────────────────────────────────────────

  MinArea  (1)
  Rule name                            Layer         Other         Value  Sev
  ────────────────────────────  ────────────  ────────────  ────────────  ───
  M1.A.1                              METAL1             —   100000 DBU²  E

  MinEnclosure  (8)
  Rule name                            Layer         Other         Value  Sev
  ────────────────────────────  ────────────  ────────────  ────────────  ───
  M1.E.1                              METAL1          CONT        50 DBU  E
  M1.E.2                              METAL1          VIA1        50 DBU  E
  M2.E.1                              METAL2          VIA1        50 DBU  E
  NP.E.1                                NIMP          DIFF       200 DBU  E
  NW.E.1                               NWELL          DIFF       300 DBU  E
  OD.E.1                                DIFF          CONT        50 DBU  E
  PO.E.1                                POLY          CONT        50 DBU  E
  PP.E.1                                PIMP          DIFF       200 DBU  E

  MinNotch  (2)
  Rule name                            Layer         Other         Value  Sev
  ────────────────────────────  ────────────  ────────────  ────────────  ───
  M1.N.1                              METAL1             —       250 DBU  E
  OD.N.1                                DIFF             —       300 DBU  E

  MinSpacing  (11)
  Rule name                            Layer         Other         Value  Sev
  ────────────────────────────  ────────────  ────────────  ────────────  ───
  CO.S.1                                CONT             —       250 DBU  E
  M1.S.1                              METAL1             —       250 DBU  E
  M2.S.1                              METAL2             —       300 DBU  E
  NP.S.1                                NIMP             —       400 DBU  E
  NW.S.1                               NWELL             —       800 DBU  E
  OD.S.1                                DIFF             —       300 DBU  E
  PO.C.1                                POLY          DIFF       100 DBU  E
  PO.S.1                                POLY             —       250 DBU  E
  PP.S.1                                PIMP             —       400 DBU  E
  RPO.S.1                                RPO             —       400 DBU  E
  V1.S.1                                VIA1             —       300 DBU  E

  MinWidth  (10)
  Rule name                            Layer         Other         Value  Sev
  ────────────────────────────  ────────────  ────────────  ────────────  ───
  CO.W.1                                CONT             —       200 DBU  E
  M1.W.1                              METAL1             —       250 DBU  E
  M2.W.1                              METAL2             —       300 DBU  E
  NP.W.1                                NIMP             —       400 DBU  E
  NW.W.1                               NWELL             —       800 DBU  E
  OD.W.1                                DIFF             —       300 DBU  E
  PO.W.1                                POLY             —       200 DBU  E
  PP.W.1                                PIMP             —       400 DBU  E
  RPO.W.1                                RPO             —       400 DBU  E
  V1.W.1                                VIA1             —       250 DBU  E

tech.electrical_parameters  (5)
────────────────────────────────────────────────────────────────────────────────
  Kind                  Layer           Value
  ────────────────────  ──────────────  ────────────
  SheetResistance       POLY            8
  ContactResistance     CONT            9
  SheetResistance       METAL1          0.08
  ContactResistance     VIA1            4
  SheetResistance       METAL2          0.06

════════════════════════════════════════════════════════════════════════════════)";

// The table has one row per active rule, sorted by rule name across all kinds, unlike the report's
// per-kind groups, and two-layer rules show "Layer / Other". Each column is its widest cell plus
// one space on each side, counted in characters. Value's widest cell, "100000 DBU²", is 11
// characters in 12 bytes, so its border is 13 wide; Layer's "METAL1 / CONT" gives 15. Values are
// right-aligned and the other cells left-aligned.
constexpr std::string_view kDefaultRuleTable = R"(┌─────────┬──────────────┬───────────────┬─────────────┬─────┐
│ Rule    ┆ Kind         ┆ Layer         ┆ Value       ┆ Sev │
╞═════════╪══════════════╪═══════════════╪═════════════╪═════╡
│ CO.S.1  ┆ MinSpacing   ┆ CONT          ┆     250 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ CO.W.1  ┆ MinWidth     ┆ CONT          ┆     200 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M1.A.1  ┆ MinArea      ┆ METAL1        ┆ 100000 DBU² ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M1.E.1  ┆ MinEnclosure ┆ METAL1 / CONT ┆      50 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M1.E.2  ┆ MinEnclosure ┆ METAL1 / VIA1 ┆      50 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M1.N.1  ┆ MinNotch     ┆ METAL1        ┆     250 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M1.S.1  ┆ MinSpacing   ┆ METAL1        ┆     250 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M1.W.1  ┆ MinWidth     ┆ METAL1        ┆     250 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M2.E.1  ┆ MinEnclosure ┆ METAL2 / VIA1 ┆      50 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M2.S.1  ┆ MinSpacing   ┆ METAL2        ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ M2.W.1  ┆ MinWidth     ┆ METAL2        ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ NP.E.1  ┆ MinEnclosure ┆ NIMP / DIFF   ┆     200 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ NP.S.1  ┆ MinSpacing   ┆ NIMP          ┆     400 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ NP.W.1  ┆ MinWidth     ┆ NIMP          ┆     400 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ NW.E.1  ┆ MinEnclosure ┆ NWELL / DIFF  ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ NW.S.1  ┆ MinSpacing   ┆ NWELL         ┆     800 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ NW.W.1  ┆ MinWidth     ┆ NWELL         ┆     800 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ OD.E.1  ┆ MinEnclosure ┆ DIFF / CONT   ┆      50 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ OD.N.1  ┆ MinNotch     ┆ DIFF          ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ OD.S.1  ┆ MinSpacing   ┆ DIFF          ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ OD.W.1  ┆ MinWidth     ┆ DIFF          ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PO.C.1  ┆ MinSpacing   ┆ POLY / DIFF   ┆     100 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PO.E.1  ┆ MinEnclosure ┆ POLY / CONT   ┆      50 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PO.S.1  ┆ MinSpacing   ┆ POLY          ┆     250 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PO.W.1  ┆ MinWidth     ┆ POLY          ┆     200 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PP.E.1  ┆ MinEnclosure ┆ PIMP / DIFF   ┆     200 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PP.S.1  ┆ MinSpacing   ┆ PIMP          ┆     400 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ PP.W.1  ┆ MinWidth     ┆ PIMP          ┆     400 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ RPO.S.1 ┆ MinSpacing   ┆ RPO           ┆     400 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ RPO.W.1 ┆ MinWidth     ┆ RPO           ┆     400 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ V1.S.1  ┆ MinSpacing   ┆ VIA1          ┆     300 DBU ┆ E   │
├╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤
│ V1.W.1  ┆ MinWidth     ┆ VIA1          ┆     250 DBU ┆ E   │
└─────────┴──────────────┴───────────────┴─────────────┴─────┘)";

TEST(TechReport, DemonstrationTechnologyGoldens) {
    // All three renderings of the built-in technology must match byte for byte before the coloured
    // report is checked.
    const Technology t = Technology::default_();
    expect_same_text(t.summary(), kDefaultSummary);
    expect_same_text(t.report(false), kDefaultReport);
    expect_same_text(format_rules_table(active(t), names_of(t), false), kDefaultRuleTable);

    // Colour adds escapes and nothing else: 2 resets in the header line, 1 per count line, per
    // section title, per table header outside the rules and per rule group (its title and header).
    std::string coloured = t.report(true);
    // Removes each escape, from ESC to the next 'm', until none is left, and counts the ones that
    // are exactly a reset. What remains must equal the plain golden.
    size_t resets = 0;
    for (size_t p; (p = coloured.find('\x1b')) != std::string::npos;) {
        const size_t end = coloured.find('m', p);
        if (coloured.compare(p, end - p + 1, "\x1b[0m") == 0) ++resets;
        coloured.erase(p, end - p + 1);
    }
    expect_same_text(coloured, kDefaultReport);
    // The total is 2 + 5 + 4 + 3 + 10 = 24. That is four section titles (layers, via stacks,
    // rules, electrical), three tables besides the rules, and five rule groups with two resets
    // each.
    EXPECT_EQ(resets, 2u + 5u + 4u + 3u + 2u * 5u);
}

TEST(TechReport, ColouredReportPutsEscapesWhereTheLayoutSays) {
    // The technology is small enough to spell out its whole coloured report. A has abbreviation
    // "a", V is a via from A up to B, and A carries one sheet resistance and one warning-level
    // width rule.
    Technology t;
    t.name = "c";
    t.add_layer_def({1, 0}, "A", kStyle);
    t.add_layer_def({2, 0}, "B", kStyle);
    t.add_layer_def({3, 0}, "V", kStyle);
    t.set_layer_abbrev({1, 0}, "a");
    // Only V gets a kind, so the summary counts 1 layer kind. A and B show an empty Kind cell that
    // is still preceded by the padded Abbrev column and its separator.
    t.set_layer_kind({3, 0}, LayerKind::via({1, 0}, {2, 0}));
    t.add_electrical_param({1, 0}, {ElectricalKind::SheetResistance, 0.5});
    // Warning makes the Sev column read W instead of E.
    add(t, "w", RuleKind::min_width(10), RuleScope::intra({1, 0}), Severity::Warning);
    std::string L, D;
    // L is the 80-character single rule under each section title, and D is the double rule that
    // closes the report. Each box character is 3 bytes in UTF-8, so both are built by appending
    // strings rather than repeating a char.
    for (int i = 0; i < 80; ++i) L += "─", D += "═";
    // The header has a bold name and dim units, count lines have dim arrows, section titles are
    // bold cyan, table headers are bold and rule-group titles are yellow bold. Separator and data
    // rows stay plain. A new technology's grid is 1 DBU, shown as 0.0010 µm.
    const std::string expected =
        "\n"
        "\x1b[1mTechnology(\"c\")\x1b[0m  \x1b[2m[1 DBU = 1 nm | drcGrid: 1 DBU (0.0010 µm)]\x1b[0m\n"
        "     3  layers                    \x1b[2m→ .layers\x1b[0m\n"
        "     1  via stacks                \x1b[2m→ iter_vias()\x1b[0m\n"
        "     1  layer kinds               \x1b[2m→ .layers[n].kind\x1b[0m\n"
        "     1  active DRC rules          \x1b[2m→ .active_rules\x1b[0m\n"
        "     1  electrical params         \x1b[2m→ iter_electrical_params()\x1b[0m\n"
        "\n"
        "\x1b[1m\x1b[36mtech.layers  (3)\x1b[0m\n" + L + "\n"
        "\x1b[1m    ID  Name  Abbrev  Kind\x1b[0m\n"
        "  ────  ────  ────────────  ──────────────\n"
        "     1  A     a             \n"
        "     2  B                   \n"
        "     3  V                   via\n"
        "\n"
        "\x1b[1m\x1b[36mtech.via_layers  (1)\x1b[0m\n" + L + "\n"
        "\x1b[1m  Bottom          Cut             Top\x1b[0m\n"
        "  ──────────────  ──────────────  ──────────────\n"
        "  A               V               B\n"
        "\n"
        "\x1b[1m\x1b[36mtech.active_rules  (1)\x1b[0m\n" + L + "\n"
        "\n"
        "  \x1b[33m\x1b[1mMinWidth  (1)\x1b[0m\n"
        "\x1b[1m  Rule name                            Layer         Other         Value  Sev\x1b[0m\n"
        "  ────────────────────────────  ────────────  ────────────  ────────────  ───\n"
        "  w                                        A             —        10 DBU  W\n"
        "\n"
        "\x1b[1m\x1b[36mtech.electrical_parameters  (1)\x1b[0m\n" + L + "\n"
        "\x1b[1m  Kind                  Layer           Value\x1b[0m\n"
        "  ────────────────────  ──────────────  ────────────\n"
        "  SheetResistance       A               0.5\n"
        "\n" + D;
    expect_same_text(t.report(true), expected);
    // The plain text comes from deleting the five escape codes used above. That checks that
    // report(false) differs from report(true) by those escapes only.
    std::string plain = expected;
    for (const char* esc : {"\x1b[0m", "\x1b[1m", "\x1b[2m", "\x1b[33m", "\x1b[36m"}) {
        for (size_t p; (p = plain.find(esc)) != std::string::npos;) plain.erase(p, std::string_view(esc).size());
    }
    expect_same_text(t.report(false), plain);
    // This catches any other escape sequence that the list above would not remove.
    EXPECT_EQ(t.report(false).find('\x1b'), std::string::npos);
}

TEST(TechReport, NewTechnology) {
    const Technology t;
    // The summary keeps the layer count even at 0 and drops every other count line. The report
    // below shows no count line and no section at all, only the header and the closing double
    // rule.
    EXPECT_EQ(t.summary(),
              "Technology(\"<unnamed>\")  [1 DBU = 1 nm | drcGrid: 1 DBU (0.0010 µm)]\n"
              "     0  layers                    → .layers");
    std::string D;
    for (int i = 0; i < 80; ++i) D += "═";
    EXPECT_EQ(t.report(false),
              "\nTechnology(\"<unnamed>\")  [1 DBU = 1 nm | drcGrid: 1 DBU (0.0010 µm)]\n\n" + D);
    // With no rules, the table is the header row alone, each column two wider than its label
    // ("Rule" gives 6). The bottom border follows the header directly, with no double line.
    EXPECT_EQ(format_rules_table({}, {}, false),
              "┌──────┬──────┬───────┬───────┬─────┐\n"
              "│ Rule ┆ Kind ┆ Layer ┆ Value ┆ Sev │\n"
              "└──────┴──────┴───────┴───────┴─────┘");
}

TEST(TechReport, UnitsInTheHeader) {
    struct Case {
        uint32_t dbu_per_um;
        uint32_t grid;
        const char* header;
    };
    // With 1000 DBU per µm, 1 DBU is 1000 / 1000 = 1 nm and the grid is 5 / 1000 = 0.0050 µm. With
    // 3, 1 DBU is 1000 / 3 nm at full double precision and the grid is 1 / 3 µm rounded to four
    // places, 0.3333. With 2000, the values are 0.5 nm and 0.0005 µm. The quote in the name is
    // escaped with a backslash.
    const Case cases[] = {
        {1000, 5, "Technology(\"q\\\"n\")  [1 DBU = 1 nm | drcGrid: 5 DBU (0.0050 µm)]"},
        {3, 1, "Technology(\"q\\\"n\")  [1 DBU = 333.3333333333333 nm | drcGrid: 1 DBU (0.3333 µm)]"},
        {2000, 1, "Technology(\"q\\\"n\")  [1 DBU = 0.5 nm | drcGrid: 1 DBU (0.0005 µm)]"},
        // 0 stays settable, and is shown as stored: nothing is divided by it.
        {0, 0, "Technology(\"q\\\"n\")  [dbu_per_um = 0 | drcGrid: 0 DBU]"},
        {0, 5, "Technology(\"q\\\"n\")  [dbu_per_um = 0 | drcGrid: 5 DBU]"},
    };
    for (const Case& c : cases) {
        Technology t;
        t.name = "q\"n";
        t.dbu_per_um = c.dbu_per_um;
        t.drc_grid_dbu = c.grid;
        const std::string summary = t.summary();
        // The summary's header is its first line.
        EXPECT_EQ(summary.substr(0, summary.find('\n')), c.header);
        const std::string report = t.report(false);
        // The report opens with a line break, so its header runs from index 1 up to the next
        // break, a length of that position minus 1.
        EXPECT_EQ(report.substr(1, report.find('\n', 1) - 1), c.header);
    }
}

TEST(TechReport, SharedLayerNumbersUnknownLayersAndDisabledRules) {
    Technology t;
    // Two datatypes share layer number 5, and the abbreviation and kind are set on (5, 0) only.
    t.add_layer_def({5, 0}, "FIVE", kStyle);
    t.add_layer_def({5, 1}, "FIVE_PIN", kStyle);
    t.set_layer_abbrev({5, 0}, "F");
    t.set_layer_kind({5, 0}, LayerKind::function("metal"));
    // Layer 9 is never defined, so this rule's second layer has no name.
    add(t, "s", RuleKind::min_spacing(7), RuleScope::inter({5, 1}, {9, 0}));
    add(t, "off", RuleKind::min_width(7), RuleScope::intra({5, 0}));
    add(t, "ang", RuleKind::angle(45), RuleScope::intra({5, 0}));
    add(t, "grid", RuleKind::grid_alignment(5), RuleScope::intra({5, 0}));
    // The disabled rule must appear nowhere in the report, not even by name.
    ASSERT_TRUE(t.disable_rule("off"));
    const std::string report = t.report(false);
    // Both datatypes of layer 5 are listed with ID 5 and the abbreviation and kind of (5, 0).
    EXPECT_NE(report.find("     5  FIVE      F             metal\n     5  FIVE_PIN  F             metal\n"),
              std::string::npos)
        << report;
    // Four rules were added and one disabled, which leaves 3 active.
    EXPECT_NE(report.find("     3  active DRC rules"), std::string::npos);
    EXPECT_EQ(report.find("off"), std::string::npos);
    // A rule on an unregistered layer number shows "?"; layer numbers name the first entry.
    EXPECT_NE(report.find("  s                                     FIVE             ?         7 DBU  E\n"),
              std::string::npos)
        << report;
    // Angle rules are grouped under MinAngle; groups come in byte order.
    const size_t grid = report.find("  GridAlignment  (1)");
    const size_t angle = report.find("  MinAngle  (1)");
    const size_t spacing = report.find("  MinSpacing  (1)");
    // "G" sorts before "M", and "MinA" before "MinS".
    EXPECT_LT(grid, angle);
    EXPECT_LT(angle, spacing);
    // Angle values print in degrees with ° rather than DBU, and an intra rule shows — in Other.
    EXPECT_NE(report.find("  ang                                   FIVE             —           45°  E\n"), std::string::npos);

    // The map names only number 5, so layer 9 shows ? after the slash. Rows come sorted by rule
    // name: ang, grid, s.
    const std::string table = format_rules_table(active(t), {{5, "FIVE"}}, false);
    expect_same_text(table,
              "┌──────┬───────────────┬──────────┬───────┬─────┐\n"
              "│ Rule ┆ Kind          ┆ Layer    ┆ Value ┆ Sev │\n"
              "╞══════╪═══════════════╪══════════╪═══════╪═════╡\n"
              "│ ang  ┆ MinAngle      ┆ FIVE     ┆   45° ┆ E   │\n"
              "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌┤\n"
              "│ grid ┆ GridAlignment ┆ FIVE     ┆ 5 DBU ┆ E   │\n"
              "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌┤\n"
              "│ s    ┆ MinSpacing    ┆ FIVE / ? ┆ 7 DBU ┆ E   │\n"
              "└──────┴───────────────┴──────────┴───────┴─────┘");
}

TEST(TechReport, NameColumnIsAsWideAsTheLongestNameInBytes) {
    // Three scalar values, six bytes: the column takes six, and the padding counts scalar values.
    Technology t;
    t.add_layer_def({1, 0}, "µµµ", kStyle);
    const std::string report = t.report(false);
    // The Name column is 6 wide, so "Name" gets 2 padding spaces before the separator. µµµ is
    // followed by 3 spaces to reach 6 scalar values, then 2 separator spaces and the empty 12-wide
    // Abbrev cell.
    EXPECT_NE(report.find("    ID  Name    Abbrev  Kind\n"
                          "  ────  ──────  ────────────  ──────────────\n"
                          "     1  µµµ                   \n"),
              std::string::npos)
        << report;
}

TEST(TechReport, RuleTableColourBoldsTheHeaderOnlyAndSortsStably) {
    // The rules are given in the order b, a, and the table's sort by name puts a first.
    std::vector<DRCRule> rules = {
        *DRCRule::create("b", RuleKind::min_area(2500), RuleScope::intra({1, 0}), Severity::Warning),
        *DRCRule::create("a", RuleKind::min_notch(3), RuleScope::intra({2, 0}), Severity::Error),
    };
    // Only the five header labels are wrapped in bold and reset, with the padding outside the
    // escapes, so widths come from visible text. "µm-layer" is 8 characters in 9 bytes and its
    // column is 10 wide. Layer 2 has no name in the map, so its rule shows ?, and area values
    // carry DBU².
    expect_same_text(format_rules_table(rules, {{1, "µm-layer"}}, true),
              "┌──────┬──────────┬──────────┬───────────┬─────┐\n"
              "│ \x1b[1mRule\x1b[0m ┆ \x1b[1mKind\x1b[0m     ┆ \x1b[1mLayer\x1b[0m    ┆ \x1b[1mValue\x1b[0m     ┆ \x1b[1mSev\x1b[0m │\n"
              "╞══════╪══════════╪══════════╪═══════════╪═════╡\n"
              "│ a    ┆ MinNotch ┆ ?        ┆     3 DBU ┆ E   │\n"
              "├╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌┤\n"
              "│ b    ┆ MinArea  ┆ µm-layer ┆ 2500 DBU² ┆ W   │\n"
              "└──────┴──────────┴──────────┴───────────┴─────┘");
}

}  // namespace
