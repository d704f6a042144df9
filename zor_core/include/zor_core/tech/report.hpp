#pragma once
// Text renderings of technology content besides Technology::summary and ::report (which are
// defined beside these in report.cpp): the boxed rule table.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zor_core/drc/rules.hpp"

namespace zor_core::project::report {

// The group name a rule kind is listed under: the variant name, "MinAngle" for Angle.
std::string_view kind_group_name(const drc::rules::RuleKind& kind);

// "100 DBU", "45°", "2500 DBU²".
std::string rule_value_text(const drc::rules::RuleKind& kind);

// A boxed table of the rules sorted by name: Rule, Kind, Layer, Value, Sev.
std::string format_rules_table(const std::vector<drc::rules::DRCRule>& rules,
                               const std::unordered_map<uint16_t, std::string>& layer_names,
                               bool color);

}  // namespace zor_core::project::report
