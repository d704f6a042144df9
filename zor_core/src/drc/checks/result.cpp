/*
 * Counts the result's violations by the severity of the rule each one broke. A violation whose
 * severity is neither Error nor Warning adds to neither count.
 */
#include "zor_core/drc/checks/result.hpp"

#include <algorithm>

namespace zor_core::drc::checks {

size_t DrcResult::error_count() const {
    return static_cast<size_t>(std::count_if(violations.begin(), violations.end(), [](const Violation& v) {
        return v.rule.severity == rules::Severity::Error;
    }));
}

size_t DrcResult::warning_count() const {
    return static_cast<size_t>(std::count_if(violations.begin(), violations.end(), [](const Violation& v) {
        return v.rule.severity == rules::Severity::Warning;
    }));
}

}  // namespace zor_core::drc::checks
