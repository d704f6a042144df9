#pragma once
// The text of every diagnostic ValueError, kept free of Python so it can be tested on its own:
// "[code] message" (the bracketed part only when there is a code), then "\n  help: " and the
// help text when there is help. A help text of several lines keeps its own line breaks; its later
// lines are not indented.

#include <optional>
#include <string>
#include <string_view>

#include "zor_core/errors/convention.hpp"

namespace zor_py {

inline std::string compose_diagnostic_text(std::string_view message, std::string_view code,
                                           const std::optional<std::string>& help) {
    std::string text;
    if (!code.empty()) {
        text += '[';
        text += code;
        text += "] ";
    }
    text += message;
    if (help) {
        text += "\n  help: ";
        text += *help;
    }
    return text;
}

template <class E>
    requires zor_core::errors::Diagnostic<E>
std::string diagnostic_text(const E& e) {
    const std::string message(e.message());
    return compose_diagnostic_text(message, std::string_view(e.code()), e.help());
}

}  // namespace zor_py
