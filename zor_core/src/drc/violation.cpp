/*
 * Text forms of a violation: the name of its geometry kind and a one-line display of severity,
 * rule, kind, cell, layer and message.
 */
#include "zor_core/drc/violation.hpp"

#include <string>

#include "zor_core/overloaded.hpp"

namespace zor_core::drc::violation {

// One name for each geometry alternative the variant can hold.
std::string_view ViolationGeometry::kind() const {
    return std::visit(zor_core::overloaded{
                          [](const Point&) -> std::string_view { return "point"; },
                          [](const Line&) -> std::string_view { return "line"; },
                          [](const Area&) -> std::string_view { return "area"; },
                      },
                      v);
}

// E.g. "[error] M1.W — minimum width (50 DBU) in cell 'top' on layer 3: too narrow".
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
