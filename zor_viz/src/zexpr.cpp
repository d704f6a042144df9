/*
 * Evaluates a height expression by recursive descent, computing the value while reading it. eval
 * builds a P over the text and calls sum, which reads products joined by + and -. product reads
 * unary terms joined by * and /, and unary handles negation, brackets, numbers and constant names.
 * Every step advances the shared `pos`. Both binary levels fold left, so "8 - 2 - 1" is (8 - 2) -
 * 1 = 5. Depth grows only at "-" and "(", and each error carries the whole text and the byte
 * position where reading stopped.
 */
#include "zexpr.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "zor_viz/expr.hpp"

namespace zor_viz::zexpr {

using zor_core::expected;
using zor_core::unexpected;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// IEEE division, spelled out for a zero divisor: C++ leaves x / 0.0 undefined even where the
// hardware gives the IEEE answer, and the language promises that answer (1/0 = +inf, 0/0 NaN).
double divide(double a, double b) {
    if (b != 0.0) return a / b;
    if (a == 0.0 || std::isnan(a)) return std::numeric_limits<double>::quiet_NaN();
    // Nonzero over zero takes the sign from the two sign bits: 1 / -0.0 and -1 / 0.0 both give
    // -inf. Zero or NaN over zero gives NaN.
    const bool negative = std::signbit(a) != std::signbit(b);
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// The evaluator state: the text, the position and the constants.
struct P {
    std::string_view text;
    size_t pos = 0;
    // Held by reference, so the map must outlive the P built in eval.
    const std::map<std::string, double>& constants;

    unexpected<VizError> err(size_t at, std::string message) const {
        return unexpected(VizError::syntax(std::string(text), at, std::move(message)));
    }
    void skip_space() {
        while (pos < text.size() && is_space(text[pos])) ++pos;
    }

    expected<double, VizError> sum(size_t depth) {
        auto left = product(depth);
        if (!left) return left;
        double v = *left;
        while (true) {
            skip_space();
            // Stops at any other character and leaves `pos` on it, so the caller decides whether
            // it is a ")" or trailing input.
            if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return v;
            const char op = text[pos++];
            auto right = product(depth);
            if (!right) return right;
            v = op == '+' ? v + *right : v - *right;
        }
    }

    expected<double, VizError> product(size_t depth) {
        auto left = unary(depth);
        if (!left) return left;
        double v = *left;
        while (true) {
            skip_space();
            if (pos >= text.size() || (text[pos] != '*' && text[pos] != '/')) return v;
            const char op = text[pos++];
            auto right = unary(depth);
            if (!right) return right;
            v = op == '*' ? v * *right : divide(v, *right);
        }
    }

    expected<double, VizError> unary(size_t depth) {
        skip_space();
        // Checked after skipping space so the error points at the token. "---1" reaches depth 3
        // before its number.
        if (depth > expr::kMaxDepth) return err(pos, "expression nested too deeply");
        if (pos < text.size() && text[pos] == '-') {
            ++pos;
            auto v = unary(depth + 1);
            if (!v) return v;
            // Negation binds tighter than * and /, so "-2*3" reads as (-2)*3, and "2*-3" is
            // accepted.
            return -*v;
        }
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            auto v = sum(depth + 1);
            if (!v) return v;
            skip_space();
            if (pos >= text.size() || text[pos] != ')') return err(pos, "expected `)`");
            ++pos;
            return v;
        }
        if (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) {
            const size_t start = pos;
            size_t points = 0;
            while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) points += text[pos++] == '.';
            const std::string_view run = text.substr(start, pos - start);
            if (points > 1 || run == ".") return err(pos, "malformed number");
            // from_chars wants a digit before the point and reads "1." only up to the point.
            std::string s(run);
            // ".5" becomes "0.5" and "5." becomes "5". A lone "." was rejected above, so `s` is
            // never empty here.
            if (s.front() == '.') s.insert(s.begin(), '0');
            if (s.back() == '.') s.pop_back();
            double v = 0.0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            // A run too large for a double, such as a 1 followed by 400 digits, gives +inf rather
            // than an error.
            if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return err(pos, "malformed number");
            return v;
        }
        // A name starts with a letter or underscore and continues with letters, digits and
        // underscores. It is looked up exactly, so case matters.
        if (pos < text.size() && (is_letter(text[pos]) || text[pos] == '_')) {
            const size_t start = pos;
            while (pos < text.size() && (is_letter(text[pos]) || is_digit(text[pos]) || text[pos] == '_')) ++pos;
            const std::string name(text.substr(start, pos - start));
            const auto it = constants.find(name);
            if (it == constants.end()) return err(pos, "`" + name + "` is not a [constants] name");
            return it->second;
        }
        return err(pos, "expected a number, [constants] name, `-` or `(`");
    }
};

}  // namespace

// Evaluation starts at depth 0. The whole text must be consumed afterwards, so "1 2" fails at the
// "2".
expected<double, VizError> eval(std::string_view text, const std::map<std::string, double>& constants) {
    P p{text, 0, constants};
    auto v = p.sum(0);
    if (!v) return v;
    p.skip_space();
    if (p.pos < text.size()) return p.err(p.pos, "unexpected trailing input");
    return v;
}

}  // namespace zor_viz::zexpr
