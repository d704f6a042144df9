/*
 * panic_report renders a report with the default theme and throws the text as an InvariantFailure.
 */
#include "zor_core/errors/convention.hpp"

namespace zor_core::errors {

void panic_text(std::string text) { throw InvariantFailure{std::move(text)}; }

void panic_report(const Report& report) { panic_text(render_default(report)); }

}  // namespace zor_core::errors
