#pragma once
// The one error type of the visualisation library. Every stage that can fail returns it; the
// Python layer turns it into a ValueError through the diagnostic text (code, message, help).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "zor_core/geo/error.hpp"

namespace zor_viz::error {

struct VizError {
    struct Export {
        std::string kind;  // "svg", "pdf" or "png"
        std::string message;
    };
    struct Config {
        std::string message;
        // What to do, when the usual advice (fix the configuration) is not it.
        std::optional<std::string> help;
    };
    struct UnknownIdentifier {
        std::string identifier;
        std::string expression;
        std::string known;
    };
    struct Syntax {
        std::string expression;
        size_t offset = 0;
        std::string message;
    };
    struct ForwardReference {
        std::string solid;
        std::string identifier;
    };
    struct MissingLayer {
        std::string layer;
    };
    struct Path {
        std::string layer;
        std::string position;
    };
    struct NoLanding {
        std::string solid;
        double x = 0.0;
        double y = 0.0;
    };
    struct Boolean {
        zor_core::geo::BooleanError source;
        std::string solid;
    };
    struct CellNotFound {
        std::string cell;
    };

    std::variant<Export, Config, UnknownIdentifier, Syntax, ForwardReference, MissingLayer, Path,
                 NoLanding, Boolean, CellNotFound>
        kind;

    template <class V>
        requires std::is_constructible_v<decltype(kind), V&&> && (!std::is_same_v<std::decay_t<V>, VizError>)
    VizError(V&& v) : kind(std::forward<V>(v)) {}

    static VizError config(std::string message) { return Config{std::move(message), std::nullopt}; }
    static VizError config(std::string message, std::string help) { return Config{std::move(message), std::move(help)}; }
    static VizError syntax(std::string expression, size_t offset, std::string message) {
        return Syntax{std::move(expression), offset, std::move(message)};
    }

    std::string message() const;
    std::string_view code() const;
    std::optional<std::string> help() const;

    template <class V>
    const V* as() const {
        return std::get_if<V>(&kind);
    }
};

}  // namespace zor_viz::error

namespace zor_viz {
using error::VizError;
}
