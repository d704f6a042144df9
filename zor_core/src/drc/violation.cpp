#include "zor_core/drc/violation.hpp"

#include <string>

namespace zor_core::drc::violation {

std::string_view ViolationGeometry::kind() const {
    switch (v.index()) {
        case 0: return "point";
        case 1: return "line";
        default: return "area";
    }
}

std::string Violation::display() const {
    std::string out = "[";
    out.append(rules::severity_text(rule.severity))
        .append("] ")
        .append(rule.name)
        .append(" — ")
        .append(rule.kind.display())
        .append(" in cell '")
        .append(location.cell_name)
        .append("' on layer ")
        .append(std::to_string(location.layer_id.layer))
        .append(": ")
        .append(message);
    return out;
}

}  // namespace zor_core::drc::violation
