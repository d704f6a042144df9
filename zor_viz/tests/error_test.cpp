// The visualisation error: message, code and help of every variant.

#include <gtest/gtest.h>

#include "zor_viz/error.hpp"

namespace {

using zor_viz::VizError;

TEST(VizError, MessagesCodesAndHelps) {
    // help is std::nullopt for variants that carry no help text.
    struct Case {
        VizError error;
        const char* message;
        const char* code;
        std::optional<std::string> help;
    };
    // The cases pin how fields are formatted: UnknownIdentifier's third field becomes the help
    // after "known identifiers: ", NoLanding prints coordinates with three decimals (1.5 as 1.500,
    // -2 as -2.000), and Boolean's message names only the solid, not the wrapped boolean error.
    const Case cases[] = {
        {VizError::Export{"png", "boom"}, "png export failed: boom", "viz::export::failed",
         "the SVG itself rendered; write `.svg` to inspect it"},
        {VizError::config("x"), "config: x", "viz::config::invalid",
         "the config is validated before any geometry is touched; fix the TOML and re-run"},
        {VizError::UnknownIdentifier{"q", "q | p", "DIE, p"}, "unknown identifier `q` in `q | p`",
         "viz::expr::unknown_identifier", "known identifiers: DIE, p"},
        {VizError::syntax("a b", 2, "unexpected trailing input"),
         "syntax error in `a b` at byte 2: unexpected trailing input", "viz::expr::syntax", std::nullopt},
        {VizError::ForwardReference{"metal", "via"},
         "solid `metal` references `via`, which is defined later or not at all", "viz::config::forward_reference",
         "[[solid]] entries are evaluated in order; move `via` above `metal`"},
        {VizError::MissingLayer{"m9"}, "layer `m9` expected by the config is missing from the technology",
         "viz::tech::missing_layer",
         "this config is tied to a techfile; set tech.on_missing_layer = \"warn\" to render anyway"},
        {VizError::Path{"L12:0", "Vertex { x: 0, y: 0 }..Vertex { x: 500, y: 40 }"},
         "path on layer L12:0 at Vertex { x: 0, y: 0 }..Vertex { x: 500, y: 40 } cannot be rendered",
         "viz::geometry::path", std::nullopt},
        {VizError::NoLanding{"cap", 1.5, -2}, "solid `cap`: lands_on found no overlapping solid at (1.500, -2.000) um",
         "viz::z::no_landing", "add the solid that sits under this polygon to the lands_on list"},
        {VizError::Boolean{zor_core::geo::BooleanError::invalid_float(3), "m1"}, "boolean operation failed in solid `m1`",
         "viz::geometry::boolean", std::nullopt},
        {VizError::CellNotFound{"top"}, "cell `top` not found", "viz::cell::not_found", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.code(), c.code);
        // The message is streamed on failure because help failures are otherwise hard to tie to a
        // case.
        EXPECT_EQ(c.error.help(), c.help) << c.message;
    }
}

}  // namespace
