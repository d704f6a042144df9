// The text a core error carries into Python as ValueError: "[code] message" and a help line.
// The composition is plain C++ (the binding only wraps it in the exception), so it is checked here
// without an interpreter, including the error shapes no core type produces (no code, no help).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "../../zor_py/diagnostic_text.hpp"

namespace {

// An error whose code and help are chosen per case: an empty code means "no code".
struct FakeError {
    std::string msg;
    std::string_view c;
    std::optional<std::string> h;
    std::string message() const { return msg; }
    std::string_view code() const { return c; }
    std::optional<std::string> help() const { return h; }
};
static_assert(zor_core::errors::Diagnostic<FakeError>);

TEST(DiagnosticText, CodeMessageAndHelpInTheirPlaces) {
    const struct {
        FakeError err;
        const char* text;
    } cases[] = {
        {{"M", "library::cell_not_found", "H"}, "[library::cell_not_found] M\n  help: H"},
        {{"M", "", "H"}, "M\n  help: H"},
        {{"M", "a::b", std::nullopt}, "[a::b] M"},
        {{"M", "", std::nullopt}, "M"},
        // A help of two lines: the second line is not indented.
        {{"M", "a::b", "first\nsecond"}, "[a::b] M\n  help: first\nsecond"},
        // An empty help is still a help line.
        {{"M", "a::b", ""}, "[a::b] M\n  help: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zor_py::diagnostic_text(c.err), c.text);
    }
}

}  // namespace
