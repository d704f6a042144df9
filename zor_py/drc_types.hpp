#pragma once
// The binding types of the design-rule result classes: a script location, one finding, the
// findings of a single-rule check and the findings and skipped rules of a full run.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "borrow.hpp"
#include "zor_core/drc/reporting.hpp"
#include "zor_core/drc/violation.hpp"

namespace zor_py {

struct PySourceContext : Borrowable {
    static constexpr const char* py_name = "SourceContext";
    zor_core::drc::reporting::SourceContext ctx;
};

struct PyDrcViolation : Borrowable {
    static constexpr const char* py_name = "DrcViolation";
    zor_core::drc::violation::Violation violation;
    std::optional<zor_core::drc::reporting::SourceContext> source;  // where the shape was made
    explicit PyDrcViolation(zor_core::drc::violation::Violation v) : violation(std::move(v)) {}
};

struct PyDrcReport : Borrowable {
    static constexpr const char* py_name = "DrcReport";
    std::vector<PyDrcViolation> violations;
    std::optional<zor_core::drc::reporting::SourceContext> check_ctx;
    std::string instances_note;  // the summary's line on unchecked instances, or empty
    std::string left_out_note;   // its line on paths with round ends left out, or empty
};

struct PyDrcResult : Borrowable {
    static constexpr const char* py_name = "DrcResult";
    std::vector<PyDrcViolation> violations;
    std::vector<std::string> skipped_names;
    std::vector<std::string> skipped_reasons;  // parallel to skipped_names
    std::string instances_note;                // the summary's line on unchecked instances, or empty
    std::string left_out_note;                 // its line on paths with round ends left out, or empty
};

}  // namespace zor_py
