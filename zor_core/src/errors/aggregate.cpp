#include "zor_core/errors/aggregate.hpp"

namespace zor_core::errors {

std::string Error::message() const {
    return std::visit([](const auto& e) { return std::string(e.message()); }, v);
}

std::string Error::debug() const {
    switch (v.index()) {
        case 0: return "Io(" + std::get<0>(v).debug() + ")";
        case 1: return "Library(" + std::get<1>(v).debug() + ")";
        case 2: return "Drc(" + std::get<2>(v).debug() + ")";
        // The geometry aggregate has no debug form of its own; its message stands in.
        case 3: return "Geo(" + std::get<3>(v).message() + ")";
        default: return "Legalize(" + std::get<4>(v).debug() + ")";
    }
}

std::string_view Error::code() const {
    return std::visit([](const auto& e) { return std::string_view(e.code()); }, v);
}

std::optional<std::string> Error::help() const {
    return std::visit([](const auto& e) { return std::optional<std::string>(e.help()); }, v);
}

}  // namespace zor_core::errors
