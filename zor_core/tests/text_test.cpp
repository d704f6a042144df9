// The float text forms, string escaping and field padding used inside every message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "zor_core/text.hpp"

using namespace zor_core::text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
    double v;
    const char* plain;
    const char* debug;
};

TEST(FloatText, PlainAndDebugFormsAreShortestRoundTrip) {
    const FloatCase cases[] = {
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {1.0, "1", "1.0"},
        {-3.0, "-3", "-3.0"},
        {0.5, "0.5", "0.5"},
        {1000.0 / 3.0, "333.3333333333333", "333.3333333333333"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e-7, "0.0000001", "1e-7"},
        {1e-5, "0.00001", "1e-5"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {0.0001, "0.0001", "0.0001"},
        {1.5e16, "15000000000000000", "1.5e16"},
        {1e16, "10000000000000000", "1e16"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {1e20, "100000000000000000000", "1e20"},
        {2147483647.0, "2147483647", "2147483647.0"},
        {-2147483648.0, "-2147483648", "-2147483648.0"},
        {123.456, "123.456", "123.456"},
        {5e-324, nullptr, "5e-324"},
        {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
        {kNaN, "NaN", "NaN"},
        {kInf, "inf", "inf"},
        {-kInf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        if (c.plain) {
            EXPECT_EQ(fmt_plain(c.v), c.plain);
        }
        EXPECT_EQ(fmt_debug(c.v), c.debug);
    }
    // Extremes have no exponent in the plain form and still round-trip.
    const std::string tiny = fmt_plain(5e-324);
    EXPECT_EQ(tiny.find('e'), std::string::npos);
    EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), 5e-324);
    const std::string huge = fmt_plain(1.7976931348623157e308);
    EXPECT_EQ(huge.size(), 309u);
    EXPECT_EQ(std::strtod(huge.c_str(), nullptr), 1.7976931348623157e308);
}

TEST(FloatText, FixedDecimalsRoundTheExactBinaryValue) {
    struct Case {
        double v;
        int n;
        const char* out;
    } cases[] = {
        {99.6, 0, "100"},
        {0.5, 0, "0"},     // exactly representable tie: to even
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {1.005, 2, "1.00"},  // 1.005 is 1.00499999999999989...
        {2.675, 2, "2.67"},
        {-0.4, 0, "-0"},
        {3.0, 3, "3.000"},
        {-1.25, 1, "-1.2"},
        {1e20, 1, "100000000000000000000.0"},
        {kNaN, 2, "NaN"},
        {kInf, 0, "inf"},
        {-kInf, 3, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(fmt_fixed(c.v, c.n), c.out);
    }
}

TEST(FloatText, ShortFormKeepsSixDigitsAndABareExponent) {
    const struct {
        double v;
        const char* out;
    } cases[] = {
        {4.0, "4"},         {0.8333333333333334, "0.833333"}, {1e-9, "1e-9"},     {2.5e-10, "2.5e-10"},
        {1.5e16, "1.5e16"}, {1234567.0, "1.23457e6"},           {-0.25, "-0.25"}, {kInf, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_short(c.v), c.out) << c.out;
}

TEST(QuotedDebug, EscapesQuotesBackslashesControlsAndNonPrintables) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"NW.W.1", "\"NW.W.1\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"it's", "\"it's\""},
        {"µm — ok ✕", "\"µm — ok ✕\""},
        {"zw\u200bsp", "\"zw\\u{200b}sp\""},
        {"\ufeff", "\"\\u{feff}\""},
        {"\xc2\xa0", "\"\\u{a0}\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(quoted_debug(c.in), c.out);
    }
}

TEST(EscapeControls, NamesAndPathsPrintWithoutControlsOrStrayBytes) {
    const struct {
        std::string in;
        const char* escaped;
        const char* path;
    } cases[] = {
        {"TOP_µm", "TOP_µm", "TOP_µm"},
        {"\x1b[31mred", "\\u{1b}[31mred", "\\u{1b}[31mred"},
        {"bel\x07", "bel\\u{7}", "bel\\u{7}"},
        {"\xc2\x9b" "2J", "\\u{9b}2J", "\\u{9b}2J"},
        {std::string("a\0b\tc\n", 6), "a\\0b\\tc\\n", "a\\0b\\tc\\n"},
        {"caf\xe9.gds", "caf\\xe9.gds", "caf\xef\xbf\xbd.gds"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd", "\xef\xbf\xbd"},
        {"back\\slash", "back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(escape_controls(c.in), c.escaped);
        EXPECT_EQ(display_path(c.in), c.path);
        // What comes out is valid UTF-8 and escaping it again changes nothing.
        EXPECT_TRUE(is_valid_utf8(escape_controls(c.in)));
        EXPECT_EQ(escape_controls(escape_controls(c.in)), escape_controls(c.in));
    }
}

TEST(Padding, CountsUnicodeScalarValuesNotBytes) {
    EXPECT_EQ(scalar_count("abc"), 3u);
    EXPECT_EQ(scalar_count("µ²→✕"), 4u);
    EXPECT_EQ(pad_left("42", 5), "   42");
    EXPECT_EQ(pad_right("42", 5), "42   ");
    EXPECT_EQ(pad_center("42", 5), " 42  ");
    EXPECT_EQ(pad_left("µm", 4), "  µm");
    EXPECT_EQ(pad_right("→", 3, '.'), "→..");
    EXPECT_EQ(pad_left("toolong", 3), "toolong");
    EXPECT_EQ(pad_right("", 2), "  ");
}

TEST(Format, FillsPlaceholdersInOrder) {
    EXPECT_EQ(format("cell '{}' has {} shapes", std::string("top"), 3), "cell 'top' has 3 shapes");
    EXPECT_EQ(format("{} / {} / {}", 1.0, 0.25, -7), "1 / 0.25 / -7");
    EXPECT_EQ(format("{{literal}} {}", "x"), "{literal} x");
    EXPECT_EQ(format("{} and {}", 'a'), "a and ");
    EXPECT_EQ(format("no args"), "no args");
    EXPECT_EQ(format("{}", uint64_t(18446744073709551615ull)), "18446744073709551615");
}

TEST(Utf8, AppendsEncodedScalars) {
    std::string s;
    append_utf8(s, U'a');
    append_utf8(s, U'µ');
    append_utf8(s, U'—');
    append_utf8(s, U'\U0001F600');
    EXPECT_EQ(s, "aµ—\U0001F600");
}

}  // namespace
