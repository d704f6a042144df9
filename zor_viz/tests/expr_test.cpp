// The layer expression language: precedence, the failures with their byte offsets, grow and
// shrink distances, identifiers in text order, name resolution and the known-identifiers text.

#include <gtest/gtest.h>

#include <string>

#include "zor_viz/expr.hpp"
#include "resolve.hpp"

namespace {

using namespace zor_viz;
using zor_core::library::LayerId;
using zor_core::project::style::LayerStyle;
using zor_core::project::technology::Technology;

// The tree's structure, or "byte N: message" of the failure.
std::string parsed(const std::string& text, const std::map<std::string, double>& constants = {}) {
    // Returns the tree's debug text on success, or "byte N: message" for a syntax error. Any other
    // error kind returns a marker string so the comparison fails.
    auto r = expr::parse(text, constants);
    if (r) return r->debug();
    const auto* s = r.error().as<VizError::Syntax>();
    if (!s) return "not a syntax error";
    // A syntax error must carry the whole expression text, not just the remainder after the
    // offset.
    EXPECT_EQ(s->expression, text);
    return "byte " + std::to_string(s->offset) + ": " + s->message;
}

TEST(LayerExpr, PrecedenceAndGrouping) {
    // Precedence from loosest to tightest is |, ^, then & and - on one level; all group from the
    // left. A bare grow or shrink with no call is an ordinary identifier, and tabs and newlines
    // are skipped as whitespace.
    const std::pair<const char*, const char*> cases[] = {
        {"a | b & c", "(a | (b & c))"},
        {"a & b | c", "((a & b) | c)"},
        {"a - b - c", "((a - b) - c)"},
        {"a & b - c", "((a & b) - c)"},
        {"a - b & c", "((a - b) & c)"},
        {"a ^ b | c", "((a ^ b) | c)"},
        {"a | b ^ c & d", "(a | (b ^ (c & d)))"},
        {"(a | b) & c", "((a | b) & c)"},
        {"12:0 ^ 13:0", "(12:0 ^ 13:0)"},
        {"grow", "grow"},
        {"shrink | grow", "(shrink | grow)"},
        {"\tpoly\n|active ", "(poly | active)"},
    };
    for (const auto& [text, tree] : cases) EXPECT_EQ(parsed(text), tree) << text;
}

TEST(LayerExpr, FailuresAndTheirOffsets) {
    // Offsets are in bytes: "   " fails at 3, the end of input. A carriage return is not
    // whitespace. A two-byte UTF-8 character is quoted whole. A negative distance is refused at
    // its sign, byte 8.
    const std::pair<const char*, const char*> cases[] = {
        {"", "byte 0: unexpected end of expression"},
        {"   ", "byte 3: unexpected end of expression"},
        {"a b", "byte 2: unexpected trailing input"},
        {"(a", "byte 2: expected `)`"},
        {"a |", "byte 3: unexpected end of expression"},
        {"a | 5", "byte 4: expected an identifier, `(` or grow/shrink"},
        {"12", "byte 0: expected an identifier, `(` or grow/shrink"},
        {"1.2.3", "byte 0: malformed number"},
        {"a$", "byte 1: unexpected character `$`"},
        {"a\r", "byte 1: unexpected character `\r`"},
        {"a | \xC3\xA9", "byte 4: unexpected character `\xC3\xA9`"},
        {")", "byte 0: expected an identifier, `(` or grow/shrink"},
        {"grow(a)", "byte 6: expected `,` before the offset distance"},
        {"grow(a, -1)", "byte 8: expected a number or [constants] name"},
        {"grow(a, w)", "byte 8: `w` is not a [constants] name"},
        {"grow(a, 1", "byte 9: expected `)`"},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(parsed(text), result) << text;
}

TEST(LayerExpr, GrowAndShrinkDistances) {
    const std::map<std::string, double> w{{"w", 0.1}};
    EXPECT_EQ(parsed("grow(a, w)", w), "grow(a, 0.1)");
    // shrink is stored as grow with the distance negated, and a [constants] name is replaced by
    // its value while parsing.
    EXPECT_EQ(parsed("shrink(a, w)", w), "grow(a, -0.1)");
    EXPECT_EQ(parsed("grow (a, 1.)", w), "grow(a, 1)");
    EXPECT_EQ(parsed("grow(a | b, 2) - c", w), "(grow((a | b), 2) - c)");
    // A number is accepted only as a grow/shrink distance, never as an operand.
    EXPECT_EQ(parsed("1e5", w), "byte 0: expected an identifier, `(` or grow/shrink");
}

// `terms` copies of `a` joined by `op`, and the tree they read as: each operator takes the chain
// so far as its left side.
std::pair<std::string, std::string> chain(size_t terms, const std::string& op, const std::string& a = "a") {
    // For terms = 3, op "|" and a "a", text is "a | a | a" and tree is "((a | a) | a)". A term
    // containing a space is bracketed in the tree. terms must be at least 1, because terms - 1
    // opening brackets are built.
    const std::string term = a.find(' ') == std::string::npos ? a : "(" + a + ")";
    std::string text = a, tree = std::string(terms - 1, '(') + term;
    for (size_t k = 1; k < terms; ++k) {
        text += " " + op + " " + a;
        tree += " " + op + " " + term + ")";
    }
    return {text, tree};
}

TEST(LayerExpr, ChainsOfAnyLengthAreNoNesting) {
    // Operators that group from the left nest nothing however many terms they chain; a right side
    // binding tighter is as deep as itself.
    const std::pair<const char*, const char*> links[] = {{"|", "a"}, {"^", "a"}, {"&", "a"}, {"-", "a"},
                                                         {"|", "b & c"}, {"^", "b - c"}};
    // kMaxDepth + 1 and 100000 terms run past the nesting limit, so this shows that a
    // left-grouping chain does not count toward depth.
    for (size_t terms : {size_t{2}, expr::kMaxDepth + 1, size_t{100000}}) {
        for (const auto& [op, a] : links) {
            const auto [text, tree] = chain(terms, op, a);
            auto r = expr::parse(text, {});
            ASSERT_TRUE(r) << op << " " << a << " x" << terms << ": " << r.error().message();
            EXPECT_EQ(r->debug(), tree) << op << " " << a << " x" << terms;
            // A compound term such as "b & c" holds two identifiers per term.
            EXPECT_EQ(r->idents().size(), terms * (std::string(a) == "a" ? 1 : 2));
            const expr::Ast copy = *r;
            EXPECT_EQ(copy.debug(), tree);
        }
    }
    // & and - share a level: a chain alternating them is one chain too.
    std::string mixed = "a";
    for (int k = 0; k < 50000; ++k) mixed += k % 2 ? " & a" : " - a";
    EXPECT_TRUE(expr::parse(mixed, {}));
}

TEST(LayerExpr, DeepNestingIsRefusedNotOverflowed) {
    // Each of the three forms nests one level more than kMaxDepth, and all must fail with the
    // depth message rather than exhaust the stack.
    const std::string deep_brackets = std::string(100000, '(') + "a" + std::string(100000, ')');
    // Brackets on the right of each operator, grow inside grow: real nesting, bounded.
    std::string right = "a", grown = "a";
    for (size_t k = 0; k <= expr::kMaxDepth; ++k) {
        right = "a | (" + right + ")";
        grown = "grow(" + grown + ", 1)";
    }
    for (const std::string& text : {deep_brackets, right, grown}) {
        const std::string r = parsed(text);
        // The part after "byte N" is compared, so the exact offset of refusal is left free.
        EXPECT_EQ(r.substr(r.find(':')), ": expression nested too deeply") << text.substr(0, 40);
    }
    std::string ok = "a";
    // kMaxDepth - 1 grow calls around `a` must still parse, which bounds the limit from below.
    for (size_t k = 1; k < expr::kMaxDepth; ++k) ok = "grow(" + ok + ", 1)";
    EXPECT_TRUE(expr::parse(ok, {}));
}

TEST(LayerExpr, IdentifiersInTextOrder) {
    auto r = expr::parse("metal1 | grow(metal1 & via1, 0.2) - 3:0", {});
    ASSERT_TRUE(r);
    // Repeats are kept and the order follows the text, including identifiers inside grow.
    EXPECT_EQ(r->idents(), (std::vector<std::string>{"metal1", "metal1", "via1", "3:0"}));
    std::vector<std::string> acc{"x"};
    // collect_idents appends to what is already there, so the one existing entry plus four gives
    // 5.
    r->collect_idents(acc);
    EXPECT_EQ(acc.size(), 5u);
    const expr::Ast copy = *r;  // deep copy
    EXPECT_EQ(copy.debug(), r->debug());
}

Technology two_layers() {
    Technology t;
    t.add_layer_def(LayerId{66, 20}, "poly", LayerStyle{});
    t.set_layer_abbrev(LayerId{66, 20}, "PO");
    t.add_layer_def(LayerId{65, 20}, "active", LayerStyle{});
    t.add_layer_def(LayerId{1, 0}, "DIE", LayerStyle{});
    return t;
}

// Rule order as shown: DIE gives Die even when a solid is named DIE; otherwise an earlier solid
// (by its index in the list) beats a technology layer of the same name; then layer names and
// abbreviations; then numeric layer:datatype with optional plus signs. Out-of-range numbers,
// missing or extra parts, fractions, negatives and unknown names give nothing.
TEST(Resolve, OrderOfTheRules) {
    const Technology t = two_layers();
    const std::vector<std::string> earlier{"well", "active"};
    using R = std::optional<resolve::Resolved>;
    EXPECT_EQ(resolve::resolve("DIE", t, {"DIE"}), R(resolve::Die{}));
    EXPECT_EQ(resolve::resolve("active", t, earlier), R(resolve::Solid{1}));
    EXPECT_EQ(resolve::resolve("active", t, {}), R(resolve::Layer{LayerId{65, 20}}));
    EXPECT_EQ(resolve::resolve("PO", t, earlier), R(resolve::Layer{LayerId{66, 20}}));
    EXPECT_EQ(resolve::resolve("7:0", t, earlier), R(resolve::Layer{LayerId{7, 0}}));
    EXPECT_EQ(resolve::resolve("+7:+3", t, earlier), R(resolve::Layer{LayerId{7, 3}}));
    for (const char* nothing : {"70000:0", "7:", ":7", "7:0:1", "7.5:0", "-7:0", "nwell"}) {
        EXPECT_EQ(resolve::resolve(nothing, t, earlier), R()) << nothing;
    }
}

TEST(Resolve, KnownIdentifiersText) {
    Technology t;
    t.add_layer_def(LayerId{66, 20}, "poly", LayerStyle{});
    t.set_layer_abbrev(LayerId{66, 20}, "PO");
    t.add_layer_def(LayerId{65, 20}, "active", LayerStyle{});
    t.add_layer_def(LayerId{65, 0}, "same", LayerStyle{});
    t.set_layer_abbrev(LayerId{65, 0}, "same");
    const VizError e = resolve::unknown("nwell", "nwell | poly", t, {"well", "gate"});
    EXPECT_EQ(e.code(), "viz::expr::unknown_identifier");
    EXPECT_EQ(e.message(), "unknown identifier `nwell` in `nwell | poly`");
    // DIE comes first, then the earlier solids in order, then layers by id ascending (65:0, 65:20,
    // 66:20). An abbreviation equal to its name is shown once; a different one is written as
    // name/abbreviation.
    EXPECT_EQ(e.help(), std::optional<std::string>("known identifiers: DIE, well, gate, same, active, poly/PO"));
}

}  // namespace
