#pragma once
// The error convention of the core: every recoverable failure is a value (an enumeration-like
// error type with a message, a diagnostic code and usually a help text), returned through
// zor_core::expected. A broken internal invariant is not a value: it leaves through
// errors::panic_with / or_panic as an InvariantFailure, which deliberately does not derive
// from std::exception so that no generic catch inside the core can swallow it.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"

namespace zor_core::errors {

// What every core error type offers. Types with labels, sources or related diagnostics
// (design-rule reports) build a full report through the renderer instead.
template <class E>
concept Diagnostic = requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
    { e.debug() } -> std::convertible_to<std::string>;
    { e.code() } -> std::convertible_to<std::string_view>;
    { e.help() } -> std::convertible_to<std::optional<std::string>>;
};

// Thrown only for broken internal invariants; carries the rendered diagnostic.
struct InvariantFailure {
    std::string message;
};

}  // namespace zor_core::errors
