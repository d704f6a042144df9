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
#include <utility>

#include "zor_core/errors/report.hpp"
#include "zor_core/expected.hpp"

namespace zor_core::errors {

// What every core error type offers: its one-line message (display form), its diagnostic code
// and its help text (absent for variants without help). The remaining diagnostic items
// (severity, link, source text, labels, related, underlying) are absent for every core error;
// types that carry them (design-rule reports) build a full Report for the renderer instead.
template <class E>
concept Diagnostic = requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
    { e.code() } -> std::convertible_to<std::string_view>;
    { e.help() } -> std::convertible_to<std::optional<std::string>>;
};

// Error types that also have a debug form (variant name and fields).
template <class E>
concept Debuggable = requires(const E& e) {
    { e.debug() } -> std::convertible_to<std::string>;
};

// Thrown only for broken internal invariants; carries the rendered diagnostic.
struct InvariantFailure {
    std::string message;
};

// The renderer's report object for a core error: message, code and help.
template <Diagnostic E>
Report to_report(const E& e) {
    Report r{std::string(e.message())};
    const std::string_view code = e.code();
    if (!code.empty()) r.code = std::string(code);  // an empty code means "no code"
    r.help = e.help();
    return r;
}

// Stops the operation with an already-rendered text (the unreachable-code exits use it).
[[noreturn]] void panic_text(std::string text);

// Stops the operation with a rendered report.
[[noreturn]] void panic_report(const Report& report);

// The invariant exit: renders the error's diagnostic in the default report form (code, message,
// help) and stops the operation with that text. Never returns.
template <Diagnostic E>
[[noreturn]] void panic_with(const E& e) {
    panic_report(to_report(e));
}

// Unwraps a result whose failure can only mean a broken invariant.
template <class T, class E>
    requires Diagnostic<E>
T or_panic(expected<T, E>&& r) {
    if (!r.has_value()) panic_report(to_report(r.error()));
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class T, class E>
    requires Diagnostic<E>
T or_panic(const expected<T, E>& r) {
    if (!r.has_value()) panic_report(to_report(r.error()));
    if constexpr (!std::is_void_v<T>) return *r;
}

}  // namespace zor_core::errors
