#include "zor_viz/error.hpp"

#include "zor_core/overloaded.hpp"
#include "zor_core/text.hpp"

namespace zor_viz::error {

namespace {
using zor_core::overloaded;
using zor_core::text::format;
}  // namespace

std::string VizError::message() const {
    return std::visit(
        overloaded{
            [](const Export& e) { return format("{} export failed: {}", e.kind, e.message); },
            [](const Config& e) { return format("config: {}", e.message); },
            [](const UnknownIdentifier& e) {
                return format("unknown identifier `{}` in `{}`", e.identifier, e.expression);
            },
            [](const Syntax& e) {
                return format("syntax error in `{}` at byte {}: {}", e.expression, e.offset, e.message);
            },
            [](const ForwardReference& e) {
                return format("solid `{}` references `{}`, which is defined later or not at all", e.solid,
                              e.identifier);
            },
            [](const MissingLayer& e) {
                return format("layer `{}` expected by the config is missing from the technology", e.layer);
            },
            [](const Path& e) { return format("path on layer {} at {} cannot be rendered", e.layer, e.position); },
            [](const NoLanding& e) {
                return format("solid `{}`: lands_on found no overlapping solid at ({}, {}) um", e.solid,
                              zor_core::text::fmt_fixed(e.x, 3), zor_core::text::fmt_fixed(e.y, 3));
            },
            [](const Boolean& e) { return format("boolean operation failed in solid `{}`", e.solid); },
            [](const CellNotFound& e) { return format("cell `{}` not found", e.cell); },
        },
        kind);
}

std::string_view VizError::code() const {
    return std::visit(overloaded{
                          [](const Export&) { return std::string_view("viz::export::failed"); },
                          [](const Config&) { return std::string_view("viz::config::invalid"); },
                          [](const UnknownIdentifier&) { return std::string_view("viz::expr::unknown_identifier"); },
                          [](const Syntax&) { return std::string_view("viz::expr::syntax"); },
                          [](const ForwardReference&) { return std::string_view("viz::config::forward_reference"); },
                          [](const MissingLayer&) { return std::string_view("viz::tech::missing_layer"); },
                          [](const Path&) { return std::string_view("viz::geometry::path"); },
                          [](const NoLanding&) { return std::string_view("viz::z::no_landing"); },
                          [](const Boolean&) { return std::string_view("viz::geometry::boolean"); },
                          [](const CellNotFound&) { return std::string_view("viz::cell::not_found"); },
                      },
                      kind);
}

std::optional<std::string> VizError::help() const {
    using R = std::optional<std::string>;
    return std::visit(
        overloaded{
            [](const Export&) -> R { return "the SVG itself rendered; write `.svg` to inspect it"; },
            [](const Config& e) -> R {
                if (e.help) return e.help;
                return "the config is validated before any geometry is touched; fix the TOML and re-run";
            },
            [](const UnknownIdentifier& e) -> R { return "known identifiers: " + e.known; },
            [](const Syntax&) -> R { return std::nullopt; },
            [](const ForwardReference& e) -> R {
                return format("[[solid]] entries are evaluated in order; move `{}` above `{}`", e.identifier,
                              e.solid);
            },
            [](const MissingLayer&) -> R {
                return "this config is tied to a techfile; set tech.on_missing_layer = \"warn\" to render anyway";
            },
            [](const Path&) -> R { return std::nullopt; },
            [](const NoLanding&) -> R { return "add the solid that sits under this polygon to the lands_on list"; },
            [](const Boolean&) -> R { return std::nullopt; },
            [](const CellNotFound&) -> R { return std::nullopt; },
        },
        kind);
}

}  // namespace zor_viz::error
