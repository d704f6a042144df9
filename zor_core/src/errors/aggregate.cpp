/*
 * Gives the aggregate Error the diagnostic interface by visiting whichever domain error the
 * variant holds and forwarding each call to it.
 */
#include "zor_core/errors/aggregate.hpp"

#include "zor_core/overloaded.hpp"

namespace zor_core::errors {

// The visited message is turned into an owned string, so the result does not depend on the
// alternative it came from.
std::string Error::message() const {
    return std::visit([](const auto& e) { return std::string(e.message()); }, v);
}

// Each alternative is wrapped in its domain name, e.g. a design-rule error prints as "Drc(...)"
// around its own debug form.
std::string Error::debug() const {
    return std::visit(
        overloaded{
            [](const io::errors::IoError& e) { return "Io(" + e.debug() + ")"; },
            [](const library::errors::LibraryError& e) { return "Library(" + e.debug() + ")"; },
            [](const drc::error::DrcError& e) { return "Drc(" + e.debug() + ")"; },
            // The geometry aggregate has no debug form of its own; its message stands in.
            [](const geo::GeoError& e) { return "Geo(" + e.message() + ")"; },
            [](const legalize::error::LegalizeError& e) { return "Legalize(" + e.debug() + ")"; },
        },
        v);
}

std::string_view Error::code() const {
    return std::visit([](const auto& e) { return std::string_view(e.code()); }, v);
}

std::optional<std::string> Error::help() const {
    return std::visit([](const auto& e) { return std::optional<std::string>(e.help()); }, v);
}

}  // namespace zor_core::errors
