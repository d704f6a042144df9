#pragma once
// What a design-rule run returns: the findings in the order the driver produced them and the
// enabled rules it could not run, each with the reason.

#include <cstddef>
#include <string>
#include <vector>

#include "zor_core/drc/rules.hpp"
#include "zor_core/drc/violation.hpp"

namespace zor_core::drc::checks {

using rules::DRCRule;
using violation::Violation;

struct SkippedRule {
    DRCRule rule;
    std::string reason;
    friend bool operator==(const SkippedRule&, const SkippedRule&) = default;
};

struct DrcResult {
    std::vector<Violation> violations;
    std::vector<SkippedRule> skipped;
    // For a cell with instances, the line saying their shapes were not checked (empty otherwise);
    // the report's summary carries it.
    std::string instances_note;
    // The line counting the paths with round ends the checks left out (empty when none was); the
    // report's summary carries it too.
    std::string left_out_note;

    size_t error_count() const;
    size_t warning_count() const;
    // Warnings alone pass; any finding of severity Error fails.
    bool passed() const { return error_count() == 0; }

    friend bool operator==(const DrcResult&, const DrcResult&) = default;
};

}  // namespace zor_core::drc::checks
