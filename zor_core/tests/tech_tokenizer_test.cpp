// The technology-file tokenizer: literals, comments after ')', line numbers, the renderings of
// tokens in messages, and its three failures.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/tech_file/tokenizer.hpp"
#include "io/tech_file/utf8.hpp"

namespace {

using namespace zor_core::io::tech_file;
using namespace zor_core::io::tech_file::tokenizer;

// Tokenizes text that must succeed. On failure the error message goes to the test log and an empty
// list is returned, so callers can still compare.
std::vector<LineToken> lex(std::string_view text) {
    auto r = tokenize_tech_file(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : std::vector<LineToken>{};
}

std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    for (auto& t : lex(text)) out.push_back(t.token);
    return out;
}

// Tokenizes text that must fail. An unexpected success yields a default Failure, whose message and
// line then mismatch the expectations.
Failure failure(std::string_view text) {
    auto r = tokenize_tech_file(text);
    EXPECT_FALSE(r);
    return r ? Failure{} : r.error();
}

TEST(TechTokenizer, EmptyTextGivesNoTokens) { EXPECT_TRUE(lex("").empty()); }

TEST(TechTokenizer, Literals) {
    struct Case {
        const char* text;
        std::vector<Token> expected;
    };
    // A '.' or an exponent makes a Number; otherwise the literal is an Integer. A '-' joins the
    // literal before a digit or '.' plus digit, while a '-' before a letter, a '+', or a '.'
    // before digits is dropped, as in "-x", "+2" and ".5". A literal stops at its second '.', so
    // "1.2.3" gives 1.2 then 3. '.' and '-' also split words, listed punctuation other than
    // parentheses yields nothing, and U+00A0, U+2003 and U+200B separate words while ß, µ and ²
    // belong to them.
    const Case cases[] = {
        {"0.80", {Number{0.8}}},
        {"80", {Integer{80}}},
        {"-5", {Integer{-5}}},
        {"1e3", {Number{1000.0}}},
        {"1E-2", {Number{0.01}}},
        {"2e+1", {Number{20.0}}},
        {"5.", {Number{5.0}}},
        {"-.5", {Number{-0.5}}},
        {"-x", {Word{"x"}}},
        {"12abc", {Integer{12}, Word{"abc"}}},
        {".5", {Integer{5}}},
        {"+2", {Integer{2}}},
        {"5..3", {Number{5.0}, Integer{3}}},
        {"1.2.3", {Number{1.2}, Integer{3}}},
        {"9223372036854775807", {Integer{INT64_MAX}}},
        {"-9223372036854775808", {Integer{INT64_MIN}}},
        {"M1.drawing", {Word{"M1"}, Word{"drawing"}}},
        {"top-level", {Word{"top"}, Word{"level"}}},
        {"_a1_b", {Word{"_a1_b"}}},
        {"\"a\\b ; (c)\"", {Text{"a\\b ; (c)"}}},
        {"( ) , # * / ' [ ] { }", {OpenParen{}, CloseParen{}}},
        {"Größe µm2 x²", {Word{"Größe"}, Word{"µm2"}, Word{"x²"}}},
        {"ab\u00A0cd\u2003ef", {Word{"ab"}, Word{"cd"}, Word{"ef"}}},
        {"a\u200Bb", {Word{"a"}, Word{"b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

// Out-of-range decimals do not fail: overflow gives ±infinity and underflow gives 0, even with an
// exponent too long for any integer type.
TEST(TechTokenizer, HugeAndTinyNumbersSaturate) {
    auto big = tokens("1e999 -1e999 1e-999 123456789e999999999999999999999");
    ASSERT_EQ(big.size(), 4u);
    EXPECT_EQ(std::get<Number>(big[0]).value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<Number>(big[1]).value, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<Number>(big[2]).value, 0.0);
    EXPECT_EQ(std::get<Number>(big[3]).value, std::numeric_limits<double>::infinity());
}

TEST(TechTokenizer, CommentAfterCloseParen) {
    // A ';' comment on the same line as ')' is stored in that CloseParen. A ';' followed only by
    // blanks stores nothing, and a comment on a line of its own is dropped.
    auto t = lex("( minWidth \"NWELL\" 0.80 ) ; NW.W.1\n)   ;   \n)\n; not attached\n");
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].token, Token{OpenParen{}});
    EXPECT_EQ(t[1].token, Token{Word{"minWidth"}});
    EXPECT_EQ(t[2].token, Token{Text{"NWELL"}});
    EXPECT_EQ(t[3].token, Token{Number{0.8}});
    EXPECT_EQ(t[4].token, Token{CloseParen{"NW.W.1"}});
    EXPECT_EQ(t[5].token, Token{CloseParen{}});  // only blanks after ';'
    EXPECT_EQ(t[6].token, Token{CloseParen{}});  // the comment is on the next line
    EXPECT_EQ(t[4].line, 1u);
    EXPECT_EQ(t[5].line, 2u);
    EXPECT_EQ(t[6].line, 3u);
}

TEST(TechTokenizer, LineNumbers) {
    auto t = lex(") ; c\nnext\r\n\"a\nb\" after\n; skipped\n\n  last ;x\nend");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].line, 1u);  // ')' with a same-line comment
    EXPECT_EQ(t[1].line, 2u);  // the first token of the next line
    EXPECT_EQ(t[2].line, 3u);  // a text records the line of its opening quote
    EXPECT_EQ(t[3].line, 4u);
    EXPECT_EQ(t[4].line, 7u);
    EXPECT_EQ(t[5].line, 8u);
    EXPECT_EQ(t[2].token, Token{Text{"a\nb"}});
}

TEST(TechTokenizer, CloseParenCommentIsTrimmedAndStopsAtTheLine) {
    // The attached comment is trimmed of ASCII and Unicode blanks, here a tab and U+00A0, and ends
    // before the CR of a CR LF.
    auto t = lex(")\t; \u00A0 spaced name \r\nx");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].token, Token{CloseParen{"spaced name"}});
    EXPECT_EQ(t[1].line, 2u);
    // A ';' after a carriage return is on the next line: a plain comment, not the parenthesis' one.
    auto u = lex(")\r; c\nx");
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].token, Token{CloseParen{}});
    EXPECT_EQ(u[1].line, 3u);
    // A comment at the very end of the text, with no line break, is still attached.
    EXPECT_EQ(tokens(") ; at the end"), std::vector<Token>{CloseParen{"at the end"}});
}

// Files written with CR LF or with a lone CR (old Macintosh tools) count their lines as LF files
// do: a ';' comment ends at either, and so does a ')' comment.
TEST(TechTokenizer, EveryLineEndCountsAsOne) {
    const std::string lf =
        ";; a kit\n; second comment\nlayerDefinitions( techLayers(\n  ( A 1 ) ; first\n  ( B 2 )\n\"two\nlines\" ) )\nend";
    // Every LF is rewritten as the given line end, including the one inside the quoted text.
    auto with_ends = [&](std::string_view end) {
        std::string out;
        for (char c : lf) {
            if (c == '\n') {
                out += end;
            } else {
                out += c;
            }
        }
        return out;
    };
    const std::vector<LineToken> want = lex(lf);
    // The 16 tokens are layerDefinitions, (, techLayers, (, then '(' word integer ')' for each
    // row, the text, two ')' and end. Index 7 is the first row's ')' and index 12 is the text.
    ASSERT_EQ(want.size(), 16u);
    EXPECT_EQ(want[0].token, Token{Word{"layerDefinitions"}});
    EXPECT_EQ(want[0].line, 3u);
    EXPECT_EQ(want[7].token, Token{CloseParen{"first"}});
    EXPECT_EQ(want[8].line, 5u);
    EXPECT_EQ(want.back().line, 8u);
    for (std::string_view end : {"\r\n", "\r"}) {
        SCOPED_TRACE(end == "\r" ? "CR" : "CR LF");
        const std::vector<LineToken> got = lex(with_ends(end));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, want[i].line) << i;
            // Only the text that runs over a line keeps its own line end.
            if (i != 12) {
                EXPECT_EQ(got[i].token, want[i].token) << i;
            }
        }
        EXPECT_EQ(got[12].token, Token{Text{"two" + std::string(end) + "lines"}});
    }
    // A CR before a CR LF ends a line of its own; a CR at the very end ends the last one.
    const std::vector<LineToken> mixed = lex("a\r\r\nb\n\rc ; x\r");
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[1].line, 3u);
    EXPECT_EQ(mixed[2].line, 5u);
    // Failures name the line as counted so.
    EXPECT_EQ(failure("a\rb \"open\r\r more").line, 2u);
    EXPECT_EQ(failure("x\r\n\r1e").line, 3u);
}

TEST(TechTokenizer, Failures) {
    struct Case {
        const char* text;
        const char* message;
        uint64_t line;
    };
    // Integers outside the signed 64-bit range fail instead of saturating as decimals do. An
    // exponent needs digits, so "1e" and "1e+" fail, and in "12eabc" the literal is cut after the
    // 'e' and reported as '12e'.
    const Case cases[] = {
        {"a\nb \"open\n\n\n more", "unterminated string literal", 2},
        {"9223372036854775808", "invalid integer literal '9223372036854775808'", 1},
        {"\n-9223372036854775809", "invalid integer literal '-9223372036854775809'", 2},
        {"-.", "invalid number literal '-.'", 1},
        {"x\n\n1e", "invalid number literal '1e'", 3},
        {"1e+", "invalid number literal '1e+'", 1},
        {"12eabc", "invalid number literal '12e'", 1},
    };
    for (const Case& c : cases) {
        const Failure f = failure(c.text);
        EXPECT_EQ(f.message, c.message) << c.text;
        EXPECT_EQ(f.line, c.line) << c.text;
    }
}

TEST(TechTokenizer, Renderings) {
    struct Case {
        Token token;
        const char* text;
    };
    const Case cases[] = {
        {Word{"NWELL"}, "Word(\"NWELL\")"},
        {Text{"drawing"}, "Text(\"drawing\")"},
        {Text{"a\"b\\c\td\ne\rf"}, "Text(\"a\\\"b\\\\c\\td\\ne\\rf\")"},
        {Text{std::string("n\0x", 3)}, "Text(\"n\\0x\")"},
        {Text{"\x01\x7f"}, "Text(\"\\u{1}\\u{7f}\")"},
        {Integer{252}, "Integer(252)"},
        {Integer{-3}, "Integer(-3)"},
        {Number{0.8}, "Number(0.8)"},
        {Number{9.0}, "Number(9.0)"},
        {Number{1e-5}, "Number(1e-5)"},
        {Number{1.5e16}, "Number(1.5e16)"},
        {Number{0.0001}, "Number(0.0001)"},
        {Number{std::numeric_limits<double>::infinity()}, "Number(inf)"},
        {OpenParen{}, "OpenParen"},
        {CloseParen{}, "CloseParen { comment: None }"},
        {CloseParen{"NW.W.1"}, "CloseParen { comment: Some(\"NW.W.1\") }"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.token), c.text);
}

TEST(TechTokenizer, IllFormedUtf8ReadsAsReplacementCharacters) {
    // Inside a text the replacement character is kept, so every token text stays valid UTF-8.
    auto t = tokens("\"a\xff\xc0\x80z\" ab\xe2\x82" "cd");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], Token{Text{"a\uFFFD\uFFFD\uFFFDz"}});
    EXPECT_EQ(t[1], Token{Word{"ab"}});
    EXPECT_EQ(t[2], Token{Word{"cd"}});
    EXPECT_TRUE(utf8::is_valid(std::get<Text>(t[0]).text));
}

TEST(Utf8, ValidatorFollowsTheWellFormedTable) {
    struct Case {
        std::string bytes;
        size_t first_invalid;
    };
    // first_invalid returns the byte offset of the first ill-formed sequence, or the length when
    // every byte is well formed. A truncated sequence is invalid from its lead byte, so
    // "abc\xe2\x82" gives 3, and NUL and DEL are valid one-byte forms.
    const Case cases[] = {
        {"plain", 5},
        {"\xc2\x80\xdf\xbf", 4},
        {"\xe0\xa0\x80\xef\xbf\xbf", 6},
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 8},
        {"a\xc1\xbf", 1},          // overlong two-byte form
        {"\xe0\x9f\xbf", 0},       // overlong three-byte form
        {"ab\xed\xa0\x80", 2},     // surrogate
        {"\xf0\x8f\xbf\xbf", 0},   // overlong four-byte form
        {"\xf4\x90\x80\x80", 0},   // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\x80", 0},               // lone continuation
        {"abc\xe2\x82", 3},        // truncated
        {std::string("\0\x7f", 2), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8::first_invalid(c.bytes), c.first_invalid);
    std::string round;
    // Appends one code point each of 1, 2, 3 and 4 bytes.
    for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) utf8::append(round, cp);
    EXPECT_EQ(round, "a\u00e9\u20ac\U0001F600");
}

}  // namespace
