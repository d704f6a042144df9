// The PDF writer: the exact page content (state caching, stroke modes, colours as written), the
// fixed object numbers and their order in the file, the transparency table and the empty page.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "zor_viz/export.hpp"

namespace {

using namespace zor_viz;
using project::Face2;

Face2 square(size_t solid, double x0, double y0, double x1, double y1,
             project::ShadeKind shade = project::ShadeKind::Top) {
    Face2 f;
    f.solid = solid;
    f.rings = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    f.shade = shade;
    return f;
}

solid::Solid material(std::string name, std::string stroke, double opacity) {
    solid::Solid s;
    s.name = std::move(name);
    s.style = "m";
    s.fill = "#808080";
    s.stroke = std::move(stroke);
    s.opacity = opacity;
    return s;
}

config::Config base_config() {
    config::Config c;
    c.schema_version = 1;
    c.view.scale = 1;
    c.view.z_exaggeration = 1;
    c.view.margin = 10;
    c.style.legend.size = 2;
    return c;
}

// The body of object `n`, from "n 0 obj\n" to "\nendobj".
std::string object(const std::string& pdf, int n) {
    const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
    const size_t at = pdf.find(head);
    if (at == std::string::npos) return {};
    const size_t start = at + head.size();
    return pdf.substr(start, pdf.find("\nendobj", start) - start);
}

std::string content(const std::string& pdf) {
    const std::string body = object(pdf, 4);
    const size_t start = body.find("stream\n") + 7;
    const std::string packed = body.substr(start, body.rfind("\nendstream") - start);
    std::string out(1 << 16, '\0');
    uLongf len = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(packed.data()),
                         packed.size()),
              Z_OK);
    out.resize(len);
    return out;
}

std::string render(const std::vector<Face2>& faces, const std::vector<solid::Solid>& solids,
                   const config::Config& c) {
    auto r = export_::render_pdf(faces, solids, c, 0x1234, {"a warning"});
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::string();
}

constexpr const char* kSquareA = "0 0 m\n10 0 l\n10 10 l\n0 10 l\nh\n";
constexpr const char* kGrey = "0.5019608 0.5019608 0.5019608 rg\n";

TEST(PdfContent, StateCachingStrokeModesAndColours) {
    // Translucent a (red outline in lower case), opaque b (the same red in upper case), a again,
    // then c without outline on a darker side face.
    const std::vector<solid::Solid> solids = {material("a", "#ff0000", 0.5), material("b", "#FF0000", 1.0),
                                              material("c", "none", 1.0)};
    const std::vector<Face2> faces = {square(0, 0, 0, 10, 10), square(1, 0, 0, 10, 10), square(0, 0, 0, 10, 10),
                                      square(2, 0, 0, 10, 10, project::ShadeKind::SideA)};
    std::string path = kSquareA;
    const std::string translucent = path + "f\n" + path + "S\n";
    const std::string expected = std::string("q\n1 0 0 -1 10 20 cm\n1 j\n0.35 w\n") +  //
                                 "/GS0 gs\n" + kGrey + "1 0 0 RG\n" + translucent +        //
                                 "/GS1 gs\n1 0 0 RG\n" + translucent +                     //
                                 "/GS0 gs\n1 0 0 RG\n" + translucent +                     //
                                 "/GS2 gs\n0.42352942 0.42352942 0.42352942 rg\n" + path + "f\n" +
                                 "Q\nq\n30 0 0 30 0 0 cm\n/Decor Do\nQ";
    const std::string pdf = render(faces, solids, base_config());
    EXPECT_EQ(content(pdf), expected);
    EXPECT_NE(object(pdf, 3).find("/ExtGState << /GS0 << /Type /ExtGState /ca 0.5 /CA 0.9 >> /GS1 << /Type "
                                  "/ExtGState /ca 1 /CA 0.9 >> /GS2 << /Type /ExtGState /ca 1 /CA 1 >> >>"),
              std::string::npos)
        << object(pdf, 3);

    // Opaque outlines paint fill and stroke at once; a background fills the view box first.
    config::Config c = base_config();
    c.style.stroke.opacity = 1.0;
    c.view.background = "#ffffff";
    const std::string one = content(render({square(1, 0, 0, 10, 10)}, solids, c));
    EXPECT_EQ(one, std::string("q\n1 0 0 -1 10 20 cm\n1 1 1 rg\n-10 -10 30 30 re\nf\n1 j\n0.35 w\n/GS0 gs\n") +
                       kGrey + "1 0 0 RG\n" + path + "B\nQ\nq\n30 0 0 30 0 0 cm\n/Decor Do\nQ");
    c.view.background = "";
    EXPECT_NE(content(render({}, solids, c)).find(std::string(kGrey) + "-10 -10 20 20 re\nf\n"), std::string::npos);
}

TEST(PdfContent, ACutFaceIsOutlinedAlongItsOwnEdgesOnly) {
    const std::vector<solid::Solid> solids = {material("a", "#ff0000", 1.0)};
    Face2 part = square(0, 0, 0, 10, 10);
    part.seams = {{0, 1, 0, 0}};  // cut along (10, 0)-(10, 10)
    config::Config c = base_config();
    c.style.stroke.opacity = 1.0;
    EXPECT_EQ(content(render({part}, solids, c)),
              std::string("q\n1 0 0 -1 10 20 cm\n1 j\n0.35 w\n/GS0 gs\n") + kGrey + "1 0 0 RG\n" + kSquareA +
                  "f\n10 10 m\n0 10 l\n0 0 l\n10 0 l\nS\nQ\nq\n30 0 0 30 0 0 cm\n/Decor Do\nQ");
}

TEST(PdfDocument, FixedNumbersOrderAndProducer) {
    const std::vector<solid::Solid> solids = {material("a", "#000000", 1.0)};
    auto labelled = solids;
    labelled[0].label = "metal one";
    const std::string pdf = render({square(0, 0, 0, 10, 10)}, labelled, base_config());
    ASSERT_EQ(pdf.rfind("%PDF-1.7\n", 0), 0u);
    EXPECT_EQ(object(pdf, 1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(object(pdf, 2), "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    const std::string page = object(pdf, 3);
    EXPECT_EQ(page.rfind("<< /Type /Page /MediaBox [0 0 ", 0), 0u) << page;
    EXPECT_NE(page.find("/Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Decor 5 0 R >>"),
              std::string::npos);
    // Written 1, 2, 4, 3, then the overlay's objects from 5, the information last.
    std::vector<size_t> at;
    int n = 5;
    while (!object(pdf, n + 1).empty()) ++n;
    EXPECT_EQ(object(pdf, n), "<< /Producer (zor_viz) >>");
    EXPECT_GT(n, 6);  // the form, and at least its font
    for (int k : {1, 2, 4, 3}) at.push_back(pdf.find("\n" + std::to_string(k) + " 0 obj\n"));
    for (int k = 5; k <= n; ++k) at.push_back(pdf.find("\n" + std::to_string(k) + " 0 obj\n"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_NE(object(pdf, 5).find("/Subtype /Form"), std::string::npos);
    EXPECT_NE(pdf.find("trailer\n<< /Size " + std::to_string(n + 1) + " /Root 1 0 R /Info " + std::to_string(n) +
                       " 0 R >>"),
              std::string::npos);
    // The warnings and the hash reach only the overlay's comments, never the file.
    EXPECT_EQ(pdf.find("a warning"), std::string::npos);
    EXPECT_EQ(pdf.find("fnv1a"), std::string::npos);
}

TEST(PdfDocument, EmptyPageAndRefusals) {
    const std::string pdf = render({}, {}, base_config());
    EXPECT_EQ(content(pdf), "q\n1 0 0 -1 10 10 cm\n1 j\n0.35 w\nQ\nq\n20 0 0 20 0 0 cm\n/Decor Do\nQ");
    EXPECT_NE(object(pdf, 3).find("/MediaBox [0 0 20 20]"), std::string::npos);
    EXPECT_NE(object(pdf, 3).find("/ExtGState <<>>"), std::string::npos);

    config::Config c = base_config();
    c.style.stroke.width = -1;
    auto neg = export_::render_pdf({}, {}, c, 0, {});
    ASSERT_FALSE(neg.has_value());
    EXPECT_EQ(neg.error().code(), "viz::export::failed");
    EXPECT_EQ(neg.error().message(),
              "pdf export failed: style.stroke.width is -1, but a PDF line width cannot be negative");

    // A coordinate beyond the float range never reaches the file as an operand.
    const std::vector<solid::Solid> solids = {material("a", "none", 1.0)};
    auto huge = export_::render_pdf({square(0, 0, 0, 1e300, 10)}, solids, base_config(), 0, {});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message().rfind("pdf export failed: ", 0), 0u);
}

TEST(PdfNumbers, WholeAndShortest) {
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1"}, {0.0f, "0"}, {-0.0f, "0"}, {300.0f, "300"}, {-10.0f, "-10"},
        {128.0f / 255.0f, "0.5019608"}, {0.35f, "0.35"}, {-2.5f, "-2.5"}, {1e-7f, "0.0000001"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(export_::pdf_num(v), text) << v;
}

}  // namespace
