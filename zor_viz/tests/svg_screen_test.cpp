// The screen in front of the SVG renderer, through the parse every export goes through: documents
// that would panic the renderer or run it out of memory or time are refused in every character
// form and every way a document can hold another, and ordinary documents pass.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "zor_viz/export.hpp"

namespace {

using namespace zor_viz;

std::string svg(const std::string& body, const std::string& prolog = "") {
    return prolog + "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + body + "</svg>";
}

const std::string kHugeText = "<text y=\"50\" font-size=\"3e6\">Ag</text>";
const std::string kBomb = "<!DOCTYPE svg [<!ENTITY e \"" + std::string(50000, 'x') + "\">]>";
const std::string kBombBody = "<text y=\"20\">" + [] {
    std::string refs;
    for (int i = 0; i < 200; ++i) refs += "&e;";
    return refs;
}() + "</text>";

std::string utf16(const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (big_endian) out += '\0';
        out += c;
        if (!big_endian) out += '\0';
    }
    return out;
}

std::string ucs4_be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(3, '\0') + c;
    return out;
}

std::string gzip(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string base64(const std::string& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
    }
    if (i < data.size()) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < data.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The image of an SVG document nested `depth` times in data URLs.
std::string nested(int depth, const std::string& innermost) {
    std::string doc = innermost;
    for (int d = 0; d < depth; ++d) {
        doc = svg("<image width=\"50\" height=\"50\" href=\"data:image/svg+xml;base64," + base64(doc) + "\"/>");
    }
    return doc;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// `n` masks, each masking its content with the one before (the first with the last: `cycle`).
std::string masks(int n, bool cycle) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        const std::string before = i > 0 ? std::to_string(i - 1) : cycle ? std::to_string(n - 1) : "";
        out += "<mask id=\"m" + std::to_string(i) + "\"><rect width=\"9\" height=\"9\" id=\"r" + std::to_string(i) +
               "\"" + (before.empty() ? "" : " mask=\"url(#m" + before + ")\"") + "/></mask>";
    }
    return out;
}

// `n` masks with ids `id` and a number, each masking its content with the one before, named
// `named` and the number: the same element in two spellings.
std::string spelled_masks(int n, const std::string& id, const std::string& named) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "<mask id=\"" + id + std::to_string(i) + "\"><rect width=\"9\" height=\"9\"" +
               (i > 0 ? " mask=\"url(#" + named + std::to_string(i - 1) + ")\"" : "") + "/></mask>";
    }
    return out + "<rect width=\"9\" height=\"9\" mask=\"url(#" + id + std::to_string(n - 1) + ")\"/>";
}

// The same chain with the references in a style sheet.
std::string sheet_masks(int n) {
    std::string sheet = "<style>", body;
    for (int i = 0; i < n; ++i) {
        sheet += "#r" + std::to_string(i) + " { mask: url(#m" + std::to_string(i == 0 ? n : i - 1) + ") } ";
        body += "<mask id=\"m" + std::to_string(i) + "\"><rect width=\"9\" height=\"9\" id=\"r" + std::to_string(i) +
                "\"/></mask>";
    }
    return sheet + "</style>" + body + "<rect width=\"9\" height=\"9\" mask=\"url(#m" + std::to_string(n - 1) + ")\"/>";
}

std::string uses(int n) {
    std::string out = "<rect id=\"u0\" width=\"9\" height=\"9\"/>";
    for (int i = 1; i < n; ++i) out += "<use id=\"u" + std::to_string(i) + "\" href=\"#u" + std::to_string(i - 1) + "\"/>";
    return out;
}

// `n` points jumping across the square: most of its segments cross most others.
std::string zigzag(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::to_string((i * 7919) % 100) + "," + std::to_string((i * 104729) % 97) + " ";
    return out;
}

const char* const kFontLimit = "text would be laid out at a font size of 3000000, above the 524288";
const char* const kExpansion = "entity references expand to more than 1048576 characters";

TEST(SvgScreen, RefusedInEveryFormAndEveryContainer) {
    struct Case {
        const char* what;
        std::string doc;
        std::string message;  // the start of the message after "svg export failed: "
    };
    const Case cases[] = {
        {"UTF-16 LE entity bomb", utf16(svg(kBombBody, kBomb), false), kExpansion},
        {"UTF-16 BE entity bomb", utf16(svg(kBombBody, kBomb), true), kExpansion},
        {"UCS-4 font size", ucs4_be(svg(kHugeText)), kFontLimit},
        {"EBCDIC", std::string("\x4C\x6F\xA7\x94\x93\x40", 6), "the document is in EBCDIC, which is not read"},
        {"UTF-7 declared", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + svg(""),
         "the document's encoding \"UTF-7\" is not read; write it as UTF-8"},
        {"compressed document", gzip(svg(kHugeText)), kFontLimit},
        {"SVG image in a data URL, compressed",
         svg("<image width=\"50\" height=\"50\" href=\"data:image/svg+xml;base64," + base64(gzip(svg(kHugeText))) +
             "\"/>"),
         std::string("an SVG document in a data URL: ") + kFontLimit},
        {"documents nested nine deep", nested(9, svg("")), "an SVG document in a data URL: "},
        {"compressed past the bound", gzip(svg("<!--" + std::string(size_t{65} << 20, ' ') + "-->")),
         "compressed documents expand to more than 67108864 bytes"},
        {"style sheet in a data URL", svg("<rect width=\"5\" height=\"5\" style=\"fill: url('data:image/svg+xml;base64," +
                                          base64(svg(kHugeText)) + "#t')\"/>"),
         std::string("an SVG document in a data URL: ") + kFontLimit},
        {"escaped property name", svg("<style>text { f\\6fnt-size: 3e6px }</style><text y=\"9\">A</text>"),
         kFontLimit},
        {"entity in content makes the text", svg("&t;", "<!DOCTYPE svg [<!ENTITY t '" + kHugeText + "'>]>"),
         kFontLimit},
        {"character reference making a reference",
         svg("<text y=\"9\">&a;</text>", "<!DOCTYPE svg [<!ENTITY a \"&#38;b;&#38;b;\"><!ENTITY b \"&a;\">]>"),
         "the entity \"a\" refers to itself"},
        {"cycle of masks entered at its end", svg(masks(300, true) + "<rect width=\"9\" height=\"9\" mask=\"url(#m299)\"/>"),
         "elements nest 602 deep through what they hold and refer to (most often by \"mask\")"},
        // The renderer reads every document as UTF-8; an escape names the same id as the
        // document's own Latin-1 or UTF-16 characters.
        {"Latin-1 ids named by escapes",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + svg(spelled_masks(300, "\xE9", "\\e9 ")),
         "elements nest 602 deep through what they hold and refer to (most often by \"mask\")"},
        {"UTF-16 ids named by escapes", utf16(svg(spelled_masks(300, "\xE9\xE8", "\\e9\\e8 ")), true),
         "elements nest 602 deep through what they hold and refer to (most often by \"mask\")"},
        {"masks chained by a style sheet", svg(sheet_masks(300)),
         "elements nest 603 deep through what they hold and refer to (most often by \"style sheet\")"},
        {"groups around a chain of uses", svg(repeat("<g>", 200) + uses(400) + "<use href=\"#u399\"/>" +
                                              repeat("</g>", 200)),
         "elements nest 602 deep through what they hold and refer to (most often by \"use\")"},
        {"crossing polygon", svg("<polygon points=\"" + zigzag(20000) + "\"/>"),
         "the segments of the paths cross each other about "},
        {"long run through an entity", svg("<text y=\"9\">&r;&r;&r;</text>",
                                           "<!DOCTYPE svg [<!ENTITY r \"" + std::string(2000, 'r') + "\">]>"),
         "a text holds a run of more than 4096 characters"},
    };
    for (const Case& c : cases) {
        auto t = export_::tree(c.doc);
        ASSERT_FALSE(t.has_value()) << c.what;
        const std::string m = t.error().message();
        const std::string expected = "svg export failed: " + c.message;
        EXPECT_EQ(m.substr(0, expected.size()), expected) << c.what << ": " << m;
    }
}

TEST(SvgScreen, OrdinaryDocumentsPass) {
    const std::string cases[] = {
        utf16(svg("<text y=\"50\" font-size=\"40\">Ag</text>"), false),
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + svg("<text y=\"50\">\xE9t\xE9</text>"),
        gzip(svg("<rect width=\"5\" height=\"5\"/>")),
        nested(8, svg("<text y=\"20\" font-size=\"2em\">deep</text>")),
        svg("<!-- <!ENTITY e 'x'> font-size: 3e6px --><text y=\"9\">&amp;&#60;</text>"),
        svg("<text y=\"9\" style=\"font: italic bold 40px/1.5 'Font 3000000in'\">A</text>"),
        // A comment ends a number: "3" and "e6px" are two tokens, and the value no size.
        svg("<text y=\"9\" style=\"font-size: 3/**/e6px\">A</text>"),
        svg("<text y=\"9\">" + std::string(4096, 'a') + "<tspan>b</tspan>" + std::string(4096, 'c') + "</text>"),
        // A pattern of many elements that a style sheet gives every element as its fill: the
        // renderer enters the pattern once on any chain, whatever the sheet's cycle through it.
        svg("<style>rect { fill: url(#p) }</style><pattern id=\"p\" width=\"9\" height=\"9\">" +
            repeat("<rect width=\"1\" height=\"1\"/>", 2000) + "</pattern><rect width=\"9\" height=\"9\"/>"),
        svg(masks(250, false) + "<rect width=\"9\" height=\"9\" mask=\"url(#m249)\"/>"),
        svg(repeat("<g>", 250) + "<rect width=\"9\" height=\"9\" fill=\"url(#g)\"/>" + repeat("</g>", 250) +
            "<linearGradient id=\"g\"/>"),
        svg("<polyline points=\"" + zigzag(500) + "\"/>"),
    };
    for (const std::string& doc : cases) {
        auto t = export_::tree(doc);
        EXPECT_TRUE(t.has_value()) << doc.substr(0, 120) << ": " << (t ? "" : t.error().message());
    }
}

// Bytes of a number, little- or big-endian.
std::string bytes(uint64_t v, int n, bool big) {
    std::string out(n, '\0');
    for (int i = 0; i < n; ++i) out[big ? n - 1 - i : i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The header of a picture of `w` x `h` pixels in each form the system's image loaders read (what
// follows the header does not matter: the loader makes the picture before it reads the rest), and
// the media type its data URL names ("" sniffs it).
struct Form {
    const char* name;
    const char* media_type;
    std::string (*header)(uint64_t w, uint64_t h);
};
std::string png_header(uint64_t w, uint64_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + bytes(13, 4, true) + "IHDR" + bytes(w, 4, true) + bytes(h, 4, true) +
           std::string("\x08\x02\x00\x00\x00\x00\x00\x00\x00", 9);
}
const Form kForms[] = {
    {"PNG", "image/png", png_header},
    {"PNG sniffed", "", png_header},
    {"JPEG", "image/jpeg",
     [](uint64_t w, uint64_t h) {
         return std::string("\xFF\xD8\xFF\xE0", 4) + bytes(16, 2, true) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14) +
                std::string("\xFF\xC0", 2) + bytes(11, 2, true) + "\x08" + bytes(h, 2, true) + bytes(w, 2, true) +
                std::string("\x01\x01\x11\x00", 4);
     }},
    {"GIF, its frame wider than its screen", "image/gif",
     [](uint64_t w, uint64_t h) {
         return "GIF89a" + bytes(8, 2, false) + bytes(h, 2, false) + std::string("\0\0\0", 3) + "," +
                bytes(0, 4, false) + bytes(w, 2, false) + bytes(h, 2, false) + std::string("\0\2\0;", 4);
     }},
    {"BMP", "image/bmp",
     [](uint64_t w, uint64_t h) {
         return "BM" + bytes(0, 4, false) + bytes(0, 4, false) + bytes(54, 4, false) + bytes(40, 4, false) +
                bytes(w, 4, false) + bytes(uint64_t{0} - h, 4, false) + bytes(1, 2, false) + bytes(24, 2, false);
     }},
    {"TIFF", "image/tiff",
     [](uint64_t w, uint64_t h) {
         return std::string("II*\0", 4) + bytes(8, 4, false) + bytes(2, 2, false) + bytes(256, 2, false) +
                bytes(4, 2, false) + bytes(1, 4, false) + bytes(w, 4, false) + bytes(257, 2, false) +
                bytes(3, 2, false) + bytes(1, 4, false) + bytes(h, 4, false) + bytes(0, 4, false);
     }},
    {"PPM with a comment", "",
     [](uint64_t w, uint64_t h) { return "P6\n# made by hand\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n"; }},
    {"XPM", "image/x-xpixmap",
     [](uint64_t w, uint64_t h) {
         return "/* XPM */\nstatic char *p[] = {\n\"" + std::to_string(w) + " " + std::to_string(h) + " 1 1\",\n";
     }},
    {"XBM", "", [](uint64_t w, uint64_t h) {
         return "#define p_width " + std::to_string(w) + "\n#define p_height " + std::to_string(h) + "\n";
     }},
    {"TGA", "image/x-tga",
     [](uint64_t w, uint64_t h) {
         return std::string("\0\0\2\0\0\0\0\0\0\0\0\0", 12) + bytes(w, 2, false) + bytes(h, 2, false) + std::string("\x18\0", 2);
     }},
    {"ICO holding a PNG", "image/x-icon",
     [](uint64_t w, uint64_t h) {
         return std::string("\0\0\1\0\1\0", 6) + std::string("\0\0\0\0\1\0\x20\0", 8) + bytes(33, 4, false) +
                bytes(22, 4, false) + png_header(w, h);
     }},
    {"SVG document", "image/svg+xml",
     [](uint64_t w, uint64_t h) {
         return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
                std::to_string(h) + "\"/>";
     }},
    // Markup in a comment or in an entity's text is no element: the root is the one after them.
    {"SVG document after a comment and a declaration holding other elements", "image/svg+xml",
     [](uint64_t w, uint64_t h) {
         return "<?xml version=\"1.0\"?><!-- <g> --><!DOCTYPE svg [<!ENTITY e \"<g/>\">]>\n<!-- <rect> -->"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
                std::to_string(h) + "\"/>";
     }},
    {"compressed SVG document in inches", "image/svg+xml",
     [](uint64_t w, uint64_t h) {
         return gzip("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w / 96) +
                     "in\" height=\"" + std::to_string(h / 96) + "in\"/>");
     }},
};

std::string picture(const Form& form, uint64_t w, uint64_t h) {
    return svg("<image id=\"p\" width=\"50\" height=\"50\" href=\"data:" + std::string(form.media_type) + ";base64," +
               base64(form.header(w, h)) + "\"/>");
}

TEST(SvgScreen, PicturesAreReadAtTheSizeTheyDecodeTo) {
    // A picture too large for the renderer's surfaces used to be left out without a word; each
    // form's header is read as its loader reads it.
    for (const Form& form : kForms) {
        EXPECT_TRUE(export_::tree(picture(form, 960, 192)).has_value()) << form.name;
        auto t = export_::tree(picture(form, 40320, 192));
        ASSERT_FALSE(t.has_value()) << form.name;
        EXPECT_EQ(t.error().message(),
                  "svg export failed: the image \"p\" decodes to 40320 x 192 pixels, more than the renderer holds "
                  "(32767 a side and 2147483647 bytes): it would be left out")
            << form.name;
    }
    // No loader reads the data by its header: the renderer would leave it out (or guess).
    for (const std::string& href : {"data:image/webp;base64," + base64(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)),
                                   "data:image/png;base64," + base64("not a picture"),
                                   "data:application/octet-stream;base64," + base64(png_header(8, 8))}) {
        auto t = export_::tree(svg("<image width=\"5\" height=\"5\" href=\"" + href + "\"/>"));
        ASSERT_FALSE(t.has_value()) << href;
        EXPECT_EQ(t.error().message().rfind("svg export failed: an image \"data:", 0), 0u) << t.error().message();
        EXPECT_NE(t.error().message().find("holds no picture whose size the renderer's image loaders read"),
                  std::string::npos);
    }
}

}  // namespace
