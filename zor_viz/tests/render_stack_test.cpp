// The stack the renderer draws on holds the deepest chain a document's elements allow, whatever
// the screen made of its references: chains of every kind the renderer follows on its stack, far
// deeper than the screen lets through, are parsed and drawn by the renderer itself (the screen's
// judgement set aside, as if it had misread every reference) on the stack sized from the screen's
// count, and the process lives.

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <string>

#include "export/render_stack.hpp"
#include "export/screen.hpp"
#include "export/tree_impl.hpp"

namespace {

using namespace zor_viz::export_;

std::string svg(const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">" + body + "</svg>";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// `n` elements, the i-th made by `link(i)`, then what draws the last.
template <class Link>
std::string linked(int n, Link link, const std::string& drawn) {
    std::string out = "<defs>";
    for (int i = 0; i < n; ++i) out += link(std::to_string(i), std::to_string(i - 1));
    return out + "</defs>" + drawn;
}

std::string base64(const std::string& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size()) v |= uint8_t(data[i + 2]);
        for (size_t k = 0; k < 4; ++k) out += k <= data.size() - i ? a[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// `n` masks, each masking its content with the one before through `function`(#id).
std::string masks(int n, const std::string& function = "url") {
    return linked(n, [&](const std::string& i, const std::string& before) {
        return "<mask id=\"r" + i + "\"><rect width=\"9\" height=\"9\" fill=\"white\" mask=\"" + function + "(#r" +
               before + ")\"/></mask>";
    }, "<rect width=\"50\" height=\"50\" mask=\"url(#r" + std::to_string(n - 1) + ")\"/>");
}

TEST(RenderStack, ChainsPastTheScreenDrawOnTheStackTheirElementsAllow) {
    struct Case {
        const char* what;
        std::string doc;
    };
    const Case cases[] = {
        {"masks", svg(masks(1200))},
        {"masks named through an escaped function name", svg(masks(1200, "\\75 rl"))},
        {"patterns", svg(linked(900, [](const std::string& i, const std::string& before) {
             return "<pattern id=\"r" + i + "\" width=\"9\" height=\"9\" patternUnits=\"userSpaceOnUse\"><rect "
                    "width=\"9\" height=\"9\" fill=\"url(#r" + before + ")\"/></pattern>";
         }, "<rect width=\"50\" height=\"50\" fill=\"url(#r899)\"/>"))},
        {"markers with filtered paths", svg("<filter id=\"b\"><feGaussianBlur stdDeviation=\"1\"/></filter>" +
                                            linked(900, [](const std::string& i, const std::string& before) {
             return "<marker id=\"r" + i + "\" markerWidth=\"9\" markerHeight=\"9\" viewBox=\"0 0 9 9\"><path "
                    "d=\"M0 0 L5 5\" stroke=\"black\" opacity=\"0.5\" filter=\"url(#b)\" marker-start=\"url(#r" +
                    before + ")\"/></marker>";
         }, "<path d=\"M10 10 L50 50\" stroke=\"black\" marker-start=\"url(#r899)\"/>"))},
        {"filter images", svg(linked(800, [](const std::string& i, const std::string& before) {
             return "<filter id=\"f" + i + "\"><feImage href=\"#r" + before + "\"/></filter><rect id=\"r" + i +
                    "\" width=\"9\" height=\"9\" filter=\"url(#f" + i + ")\"/>";
         }, "<use href=\"#r799\"/>"))},
        {"uses", svg(linked(2500, [](const std::string& i, const std::string& before) {
             return i == "0" ? std::string("<rect id=\"r0\" width=\"9\" height=\"9\"/>")
                             : "<use id=\"r" + i + "\" href=\"#r" + before + "\"/>";
         }, "<use href=\"#r2499\"/>"))},
        {"symbols with text", svg(linked(1200, [](const std::string& i, const std::string& before) {
             return "<symbol id=\"r" + i + "\" viewBox=\"0 0 9 9\"><text y=\"5\">A</text><use href=\"#r" + before +
                    "\" width=\"9\" height=\"9\"/></symbol>";
         }, "<use href=\"#r1199\" width=\"50\" height=\"50\"/>"))},
        {"nested svg elements", svg(repeat("<svg width=\"60\" height=\"60\" viewBox=\"0 0 60 60\">", 2500) +
                                    "<rect width=\"9\" height=\"9\"/>" + repeat("</svg>", 2500))},
        {"masks chained by a style sheet", [] {
             std::string sheet = "<style>", body;
             for (int i = 1; i < 1200; ++i) {
                 sheet += "#c" + std::to_string(i) + " { mask: URL(#r" + std::to_string(i - 1) + ") } ";
                 body += "<mask id=\"r" + std::to_string(i) + "\"><rect id=\"c" + std::to_string(i) +
                         "\" width=\"9\" height=\"9\" fill=\"white\"/></mask>";
             }
             return svg(sheet + "</style><mask id=\"r0\"/>" + body + "<rect width=\"9\" height=\"9\" mask=\"url(#r1199)\"/>");
         }()},
        {"masks in a document in a data URL",
         svg("<image width=\"50\" height=\"50\" href=\"data:image/svg+xml;base64," + base64(svg(masks(1200))) + "\"/>")},
    };
    for (const Case& c : cases) {
        SvgTally tally;
        ASSERT_TRUE(screen_svg(c.doc, &tally).has_value()) << c.what << ": the screen lets it through";
        bool drawn = false;
        run_on_stack(render_stack_bytes(tally), [&] {
            auto t = screened_tree(c.doc, tally);
            ASSERT_TRUE(t.has_value()) << c.what << ": " << t.error().message();
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
            cairo_t* cr = cairo_create(surface);
            RsvgRectangle viewport{0.0, 0.0, 64.0, 64.0};
            GError* err = nullptr;
            drawn = rsvg_handle_render_document(t->impl().handle, cr, &viewport, &err);
            if (err) {
                ADD_FAILURE() << c.what << ": " << err->message;
                g_error_free(err);
            }
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        });
        EXPECT_TRUE(drawn) << c.what;
    }
}

}  // namespace
