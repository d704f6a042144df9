// The height language: values, the order of operations, and the failures with their positions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zor_core/text.hpp"
#include "zexpr.hpp"

namespace {

using zor_viz::VizError;

// Reduces an evaluation result to "byte N: message", or to "value" when evaluation succeeds. The
// EXPECT_NE check flags any error that is not a Syntax error.
std::string failure(const std::string& text, const std::map<std::string, double>& constants = {}) {
    auto r = zor_viz::zexpr::eval(text, constants);
    if (r) return "value";
    const auto* s = r.error().as<VizError::Syntax>();
    EXPECT_NE(s, nullptr);
    return "byte " + std::to_string(s->offset) + ": " + s->message;
}

TEST(ZExpr, Values) {
    const std::map<std::string, double> c{{"h", 2.5}, {"t_ox", 0.1}};
    // These cases pin down associativity and precedence. "1 - 2 - 3" is (1-2)-3 = -4, not 2, and
    // "8 / 2 / 2" is 2. Unary minus stacks ("- -2" is 2). Form feed, CR, tab and newline all count
    // as whitespace.
    const std::pair<const char*, double> cases[] = {
        {"1 - 2 - 3", -4}, {"8 / 2 / 2", 2}, {"2 * -3", -6},  {"-2 * 3", -6},      {"2 - -3", 5},
        {"1 + 2 * 3", 7},  {"(1 + 2) * 3", 9}, {".5", 0.5},   {"1.", 1},           {"- -2", 2},
        {"h*2", 5},        {"\f(h\r-\tt_ox)\n/ 2 ", (2.5 - 0.1) / 2},
    };
    for (const auto& [text, value] : cases) {
        auto r = zor_viz::zexpr::eval(text, c);
        ASSERT_TRUE(r) << text;
        // The comparison is exact, so the evaluator must perform the same double operations in the
        // same order as the expected expression.
        EXPECT_EQ(*r, value) << text;
    }
}

// Division by zero yields +inf or NaN as ordinary results. Rejecting them is left to callers such
// as endpoint_height.
TEST(ZExpr, DivisionByZeroIsAValueNotAnError) {
    auto inf = zor_viz::zexpr::eval("1/0", {});
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf(*inf) && *inf > 0);
    auto nan = zor_viz::zexpr::eval("0/0", {});
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ZExpr, Failures) {
    // Offsets mark where parsing stopped. For "   " that is byte 3, past the spaces, and for "2 3"
    // it is byte 2, where the "3" begins. "1e3" stops at the 'e', so exponents are not accepted.
    // "\v1" fails at byte 0, so vertical tab is not whitespace. With only "h" defined, "H" is
    // unknown, so names are case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {"", "byte 0: expected a number, [constants] name, `-` or `(`"},
        {"   ", "byte 3: expected a number, [constants] name, `-` or `(`"},
        {"1.2.3", "byte 5: malformed number"},
        {".", "byte 1: malformed number"},
        {"H*2", "byte 1: `H` is not a [constants] name"},
        {"(1", "byte 2: expected `)`"},
        {"2 3", "byte 2: unexpected trailing input"},
        {"2 +", "byte 3: expected a number, [constants] name, `-` or `(`"},
        {"2 # 3", "byte 2: unexpected trailing input"},
        {"1e3", "byte 1: unexpected trailing input"},
        {"\v1", "byte 0: expected a number, [constants] name, `-` or `(`"},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(failure(text, {{"h", 2.5}}), result) << text;
}

// Input 100000 levels deep, made of parentheses or unary minuses, must produce a nesting error
// instead of unbounded recursion.
TEST(ZExpr, DeepNestingIsRefusedNotOverflowed) {
    EXPECT_NE(failure(std::string(100000, '(') + "1").find("expression nested too deeply"), std::string::npos);
    std::string minus;
    for (int k = 0; k < 100000; ++k) minus += "-";
    EXPECT_NE(failure(minus + "1").find("expression nested too deeply"), std::string::npos);
}

}  // namespace

#include "derive/heights.hpp"

namespace {

// Only finite heights pass: with h=2, "h / 4" gives 0.5. Inf and NaN become config errors that
// name the solid, while syntax errors keep their own code.
TEST(EndpointHeight, NonFiniteHeightsAreRefusedNamingTheSolid) {
    const std::map<std::string, double> c{{"h", 2.0}};
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"h / 4", "0.5"},
        {"1/0", "viz::config::invalid: config: solid `cap`: height `1/0` is inf, not a finite number"},
        {"-h/0", "viz::config::invalid: config: solid `cap`: height `-h/0` is -inf, not a finite number"},
        {"0/0", "viz::config::invalid: config: solid `cap`: height `0/0` is NaN, not a finite number"},
        {"h +", "viz::expr::syntax: syntax error in `h +` at byte 3: expected a number, [constants] name, `-` or `(`"},
    };
    for (const auto& k : cases) {
        auto r = zor_viz::derive::endpoint_height("cap", k.text, c);
        // Failures are rendered as "code: message" so both the error category and its text are
        // compared.
        const std::string got = r ? zor_core::text::fmt_plain(*r)
                                  : std::string(r.error().code()) + ": " + r.error().message();
        EXPECT_EQ(got, k.result) << k.text;
    }
}

}  // namespace
