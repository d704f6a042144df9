// The rewrite that turns the overlay's marked label texts into their rims and fills: what it
// writes for a marked text, the line width in the text's user space, the colour that stands for
// the one before it, text extraction kept to one copy, and every stream it must refuse rather
// than carry over wrongly.

#include <gtest/gtest.h>

#include <string>

#include "export/halo.hpp"

namespace {

using zor_viz::export_::Halo;
using zor_viz::export_::rewrite_label_text;

// Marked red (250, 5, 250), marked blue (240, 15, 240), "again" (249, 6, 249).
const std::string kRed = "0.980392 0.0196078 0.980392 rg";
const std::string kBlue = "0.941176 0.0588235 0.941176 rg";
const std::string kAgain = "0.976471 0.0235294 0.976471 rg";
const std::string kRimOn = "/Span<</ActualText()>>BDC q 1 1 1 RG 1 j 0 J [] 0 d 1 Tr\n";

Halo halo() {
    Halo h;
    h.marks = {{{250, 5, 250}, {1.0f, 0.0f, 0.0f}}, {{240, 15, 240}, {0.0f, 0.0f, 1.0f}}};
    h.again = {249, 6, 249};
    h.color = {1.0f, 1.0f, 1.0f};
    h.width = 0.06;
    return h;
}

std::optional<std::string> rewrite(const std::string& content, bool marks = true, bool hidden = false) {
    const Halo h = halo();
    return rewrite_label_text(content, marks ? &h : nullptr, hidden,
                              [](std::string_view font) { return font != "/T3"; });
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(LabelRims, MarkedTextIsDrawnAsStrokedRimThenFill) {
    const std::string object = "BT\n16 0 0 -16 10 20 Tm\n/f-0-0 1 Tf\n[(ab)12(c)]TJ\nET";
    const auto out = rewrite("q " + kRed + " /a0 gs\n" + object + "\nQ");
    ASSERT_TRUE(out);
    // The rim: its own state, the width 0.06 of the 16-unit em in user space before the text;
    // then the same text filled in the colour the mark stands for; the state restored after each.
    EXPECT_EQ(*out, "q " + kRed + " /a0 gs\n" + kRimOn +
                        "BT\n16 0 0 -16 10 20 Tm\n/f-0-0 1 Tf\n0.96 w [(ab)12(c)]TJ\nET\nQ EMC\n"
                        "q 1 0 0 rg\n" + object + "\nQ\nQ");
}

TEST(LabelRims, LineWidthFollowsTheTextMatrixInUserSpace) {
    // Font size times the text matrix's scale, whatever its rotation or mirroring; each change
    // of scale inside one text object gets its own width, a repeated one none.
    struct Case {
        std::string show;
        std::vector<std::string> widths;
    };
    const Case cases[] = {
        {"13.856406 8 8 -13.856406 0 0 Tm /f 1 Tf (a)Tj", {"0.96 w"}},
        {"-8 0 0 8 0 0 Tm /f 2 Tf (a)Tj", {"0.96 w"}},
        {"0 5 5 0 0 0 Tm /f 1 Tf (a)Tj", {"0.3 w"}},
        {"10 0 0 10 0 0 Tm /f 1 Tf (a)Tj 10 0 0 10 5 5 Tm (b)Tj 20 0 0 20 9 9 Tm (c)Tj", {"0.6 w", "1.2 w"}},
        {"10 0 0 10 0 0 Tm /f 1 Tf (a)Tj 1 0 Td (b)' 1 2 (c)\"", {"0.6 w"}},
    };
    for (const Case& k : cases) {
        const auto out = rewrite(kRed + "\nBT " + k.show + " ET");
        ASSERT_TRUE(out) << k.show;
        const std::string rim = out->substr(0, out->find("Q EMC"));
        size_t from = 0;
        for (const std::string& w : k.widths) {
            const size_t at = rim.find(w, from);
            EXPECT_NE(at, std::string::npos) << k.show << ": " << w << " in " << rim;
            from = at == std::string::npos ? from : at + 1;
        }
        EXPECT_EQ(count(rim, " w "), k.widths.size()) << rim;
        // The fill copy is the object as it was.
        EXPECT_NE(out->find("rg\nBT " + k.show + " ET"), std::string::npos) << *out;
    }
}

TEST(LabelRims, AgainStandsForTheColourBeforeIt) {
    // Runs of a long text alternate between a colour and "again": every run is drawn in the
    // colour before, so the marked runs all become rims and fills and the plain ones stay plain.
    const std::string run = "BT 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj ET\n";
    const auto marked = rewrite(kBlue + "\n" + run + kAgain + "\n" + run + kBlue + "\n" + run);
    ASSERT_TRUE(marked);
    EXPECT_EQ(count(*marked, kRimOn), 3u);
    EXPECT_EQ(count(*marked, "q 0 0 1 rg\n"), 3u);
    EXPECT_EQ(count(*marked, kAgain), 0u);
    const auto plain = rewrite("0 0.5 0 rg\n" + run + kAgain + "\n" + run);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "0 0.5 0 rg\n" + run + "0 0.5 0 rg\n" + run);
    // The colour before is restored with the state: "again" after Q means the outer colour.
    const auto nested = rewrite("1 0 0 rg q 0 0 1 rg Q\n" + kAgain + "\n" + run);
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, "1 0 0 rg q 0 0 1 rg Q\n1 0 0 rg\n" + run);
}

TEST(LabelRims, StreamsWithoutMarksPassUnchanged) {
    // Strings, hex strings, names and comments that look like operators are not taken for them.
    const std::string content =
        "% 0.98 0.0196 0.98 rg BT\nq 1 0 0 -1 0 400 cm\n0 0 0 rg BT 16 0 0 -16 1 2 Tm /f-0-0 1 Tf "
        "[(\\) rg \\(BT)-3<0a0b>]TJ (nested (parens) ET)Tj ET\n/Name#20x gs 0 0 1 RG 1 w 0 0 m 5 5 l S\nQ";
    for (bool marks : {false, true}) {
        const auto out = rewrite(content, marks);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, content);
    }
}

TEST(LabelRims, HiddenTextReadsAsNothing) {
    const auto out = rewrite("0 0 0 rg BT /f 1 Tf 8 0 0 8 0 0 Tm (a)Tj ET\n" + kRed +
                                 "\nBT /f 1 Tf 8 0 0 8 0 0 Tm (b)Tj ET",
                             true, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->find("0 0 0 rg /Span<</ActualText()>>BDC BT"), 0u) << *out;
    // The plain object, the rim and the fill: each inside a replacement text of nothing.
    EXPECT_EQ(count(*out, "/Span<</ActualText()>>BDC"), 3u) << *out;
    EXPECT_EQ(count(*out, "EMC"), 3u) << *out;
}

TEST(LabelRims, RefusesWhatItCannotCarryOver) {
    const std::string text = "BT 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj ET";
    struct Case {
        std::string why, content;
    };
    const Case cases[] = {
        {"a mark fills a path", kRed + " 0 0 m 5 0 l 5 5 l f"},
        {"a mark fills a rectangle", kRed + " 0 0 5 5 re B"},
        {"a mark strokes", "0.980392 0.0196078 0.980392 RG 0 0 m 5 5 l S"},
        {"a form in a mark", kRed + " /x0 Do"},
        {"the colour leaves a mark inside a text", kRed + " BT 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj 0 0 0 rg (b)Tj ET"},
        {"the colour becomes a mark inside a text", "0 g BT 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj " + kRed + " (b)Tj ET"},
        {"again after a grey", "0 g " + kAgain + " " + text},
        {"again first", kAgain + " " + text},
        {"again inside a text", kRed + " BT 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj " + kAgain + " (b)Tj ET"},
        {"a glyph program font", kRed + " BT 16 0 0 -16 0 0 Tm /T3 1 Tf (a)Tj ET"},
        {"an unequal scale", kRed + " BT 16 0 0 -8 0 0 Tm /f 1 Tf (a)Tj ET"},
        {"a shear", kRed + " BT 16 0 4 -16 0 0 Tm /f 1 Tf (a)Tj ET"},
        {"a horizontal scaling", kRed + " 50 Tz BT 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj ET"},
        {"a rendering mode of its own", kRed + " BT 2 Tr 16 0 0 -16 0 0 Tm /f 1 Tf (a)Tj ET"},
        {"a zero font size", kRed + " BT 16 0 0 -16 0 0 Tm /f 0 Tf (a)Tj ET"},
        {"a font from inside a marked text", kRed + " " + text + " 0 g BT 16 0 0 -16 0 0 Tm (b)Tj ET"},
        {"text with no font", "0 g BT 16 0 0 -16 0 0 Tm (b)Tj ET"},
        {"an inline image", "q BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q"},
        {"an unterminated string", "0 g BT /f 1 Tf (abc Tj ET"},
        {"an unterminated hex string", "0 g BT /f 1 Tf <0a0b Tj ET"},
        {"a stray parenthesis", "0 g ) Tj"},
        {"a stray closing bracket", "0 g ] TJ"},
        {"procedure braces", "{ 1 } f"},
        {"an open array at the end", "0 g BT /f 1 Tf [(a) TJ ET"},
        {"Q without q", "Q"},
        {"Q inside a text", "q BT Q ET"},
        {"ET without BT", "ET"},
        {"BT inside a text", "BT BT ET ET"},
        {"a text left open", "BT /f 1 Tf (a)Tj"},
        {"a bad number", kRed + " BT 16 0 0 -16 0 0 Tm /f 1.2.3 Tf (a)Tj ET"},
        {"too few operands", "0 0 rg"},
        {"a name where a number goes", "0 /x 0 rg"},
        {"operands left at the end", "0 0 0 rg 1 2"},
    };
    for (const Case& k : cases) EXPECT_FALSE(rewrite(k.content)) << k.why;
}

}  // namespace
