// Validation of a configuration as read: the fixed order of the checks (with several faults
// stacked, the first in that order is reported), each check's message, and the anchor points.

#include <gtest/gtest.h>

#include <string>

#include "zor_viz/config.hpp"

namespace {

using namespace zor_viz::config;
using zor_viz::VizError;

// A configuration with its parts given as JSON fragments (each without the outer key).
struct Doc {
    // The version is pasted in without quotes, so the default makes `schema_version` the JSON
    // number 1, the only supported version.
    std::string version = "1";
    // Units, die and constants are left out of the text entirely while empty, so a default Doc
    // carries none of those keys.
    std::string units;
    std::string die;
    std::string constants;
    // The default material is `m`, which every solid built by solid() names as its style; the
    // mixed-case `#00FF7f` shows that hex digits of either case pass.
    std::string materials = R"({"m":{"fill":"#00FF7f","stroke":"none"}})";
    std::string solids = "[]";
    std::string annotations = "[]";

    // Solids, annotations, view and style are always written, and the three optional parts only
    // when set, so each test can break exactly one part and leave the rest valid.
    std::string json() const {
        std::string s = "{\"schema_version\":" + version;
        if (!units.empty()) s += ",\"units\":" + units;
        if (!die.empty()) s += ",\"die\":" + die;
        if (!constants.empty()) s += ",\"constants\":" + constants;
        s += ",\"solid\":" + solids + ",\"annotation\":" + annotations;
        // The view is fixed and complete, so the `missing field view` failure of the first test
        // never fires here.
        s += R"(,"view":{"mode":"axonometric","azimuth":0,"elevation":0,"scale":1,"z_exaggeration":1,"margin":0})";
        s += ",\"style\":{\"materials\":" + materials + "}}";
        return s;
    }
};

// z0 and z1 are raw JSON fragments, string heights by default or an object such as
// {"lands_on":[...]}, and extra is appended as is and must start with a comma; name and expr are
// not escaped, so they must hold no quotes.
std::string solid(const std::string& name, const std::string& expr, const std::string& z0 = "\"0\"",
                  const std::string& z1 = "\"1\"", const std::string& extra = "") {
    return "{\"name\":\"" + name + "\",\"expr\":\"" + expr + "\",\"z\":[" + z0 + "," + z1 + "],\"style\":\"m\"" +
           extra + "}";
}

// "code: message" of the first problem, or "ok".
std::string outcome(const Doc& d) {
    // Only the first problem is visible here: from_json stops at the first failing check and
    // returns it as the error.
    auto r = Config::from_json(d.json());
    if (r) return "ok";
    return std::string(r.error().code()) + ": " + r.error().message();
}

TEST(ConfigValidate, ReadingFailuresAreConfigErrors) {
    // Serde-style reading fails before any check runs; the 20-character text ends at column 20,
    // where the absent `view` is noticed.
    auto r = Config::from_json("{\"schema_version\":1}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "viz::config::invalid");
    EXPECT_EQ(r.error().message(), "config: missing field `view` at line 1 column 20");
    EXPECT_EQ(r.error().help(),
              std::optional<std::string>(
                  "the config is validated before any geometry is touched; fix the TOML and re-run"));
    // A bare word has no `=`, so it is not taken for TOML and the reader's own message comes
    // through plain.
    auto not_json = Config::from_json("schema_version");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().message(), "config: expected value at line 1 column 0");
    // TOML where JSON goes says so, and names the conversion.
    auto toml = Config::from_json("schema_version = 1");
    ASSERT_FALSE(toml);
    // The TOML hint wraps the JSON reader's message in parentheses rather than replacing it.
    EXPECT_EQ(toml.error().message(), "config: the text reads as TOML, not JSON (expected value at line 1 column 0)");
    EXPECT_NE(toml.error().help().value_or("").find("viz_toml_to_json"), std::string::npos);
    // Empty and comment-only texts are TOML too, but no sign that TOML was meant.
    for (const char* blank : {"", "# nothing\n"}) {
        auto r2 = Config::from_json(blank);
        ASSERT_FALSE(r2);
        EXPECT_EQ(r2.error().message().find("TOML"), std::string::npos) << blank;
    }
}

TEST(ConfigValidate, StackedFaultsReportTheFirstInOrder) {
    // Every check in the chain is given a fault of its own: the version, units.z, a partial die,
    // the fill colour, a one-number point, a bad expression and a duplicated solid name.
    Doc all_wrong;
    all_wrong.version = "2";
    all_wrong.units = R"({"z":"nm"})";
    all_wrong.die = R"({"xmin":0})";
    all_wrong.materials = R"({"m":{"fill":"red","stroke":"none"}})";
    all_wrong.annotations = R"([{"kind":"label","at":[1],"text":"t"}])";
    all_wrong.solids = "[" + solid("a", "(") + "," + solid("a", "x") + "]";
    std::vector<std::pair<std::string, std::string>> steps;
    // Each step repairs only the fault just reported, so the next message shows which check comes
    // after it: version, units, die, materials, annotations, then solids.
    Doc d = all_wrong;
    steps.emplace_back(outcome(d), "viz::config::invalid: config: schema_version 2 is not supported (expected 1)");
    d.version = "1";
    steps.emplace_back(outcome(d), "viz::config::invalid: config: units.z = \"nm\"; only \"um\" is supported");
    d.units = R"({"z":"um"})";
    steps.emplace_back(outcome(d),
                       "viz::config::invalid: config: die: xmin/xmax/ymin/ymax must all be given or all omitted");
    // xmin 5 above xmax 1 is accepted: only presence of all four bounds is checked.
    d.die = R"({"xmin":5,"xmax":1,"ymin":0,"ymax":1})";  // order of the bounds is not tested
    steps.emplace_back(outcome(d),
                       "viz::config::invalid: config: material `m`: fill `red` is not #rrggbb or \"from_tech\"");
    d.materials = R"({"m":{"fill":"from_tech","stroke":"#000000"}})";
    steps.emplace_back(outcome(d), "viz::config::invalid: config: annotation #1: points must be [x, y] or [x, y, z]");
    d.annotations = "[]";
    // With the bad solid first, its syntax error wins over the later duplicate name, so solids are
    // checked one by one in list order.
    steps.emplace_back(outcome(d), "viz::expr::syntax: syntax error in `(` at byte 1: unexpected end of expression");
    // Swapping the two makes the second `a` fail on its name before its `(` is parsed: within one
    // solid the duplicate check precedes parsing.
    d.solids = "[" + solid("a", "x") + "," + solid("a", "(") + "]";
    steps.emplace_back(outcome(d), "viz::config::invalid: config: solid `a` is defined twice");
    // Outcomes are collected first and compared at the end, so every step reports even when an
    // earlier one mismatches.
    for (const auto& [got, want] : steps) EXPECT_EQ(got, want);
}

TEST(ConfigValidate, Materials) {
    struct Case {
        const char* materials;
        const char* message;
    };
    // The rejected fills are five digits, a non-hex `g`, no `#`, a leading `+` and `none`; `none`
    // is valid only for stroke, and `from_tech` only for fill.
    const Case cases[] = {
        {R"({"m":{"fill":"#00ff7","stroke":"none"}})", "material `m`: fill `#00ff7` is not #rrggbb or \"from_tech\""},
        {R"({"m":{"fill":"#00ff7g","stroke":"none"}})", "material `m`: fill `#00ff7g` is not #rrggbb or \"from_tech\""},
        {R"({"m":{"fill":"00ff7fa","stroke":"none"}})", "material `m`: fill `00ff7fa` is not #rrggbb or \"from_tech\""},
        {R"({"m":{"fill":"#+0ff7f","stroke":"none"}})", "material `m`: fill `#+0ff7f` is not #rrggbb or \"from_tech\""},
        {R"({"m":{"fill":"none","stroke":"none"}})", "material `m`: fill `none` is not #rrggbb or \"from_tech\""},
        {R"({"m":{"fill":"#000000","stroke":"from_tech"}})",
         "material `m`: stroke `from_tech` is not #rrggbb or \"none\""},
        // Materials are checked in name order: a's bad fill before b's bad stroke.
        {R"({"b":{"fill":"#000000","stroke":"x"},"a":{"fill":"y","stroke":"none"},"m":{"fill":"#000000","stroke":"none"}})",
         "material `a`: fill `y` is not #rrggbb or \"from_tech\""},
    };
    // Only the materials change; solids stay empty, so materials other than `m` need not be used
    // by anything.
    for (const auto& c : cases) {
        Doc d;
        d.materials = c.materials;
        EXPECT_EQ(outcome(d), std::string("viz::config::invalid: config: ") + c.message) << c.materials;
    }
}

// Annotations are numbered from 1 in messages, and every point field, including a callout's
// label_at, must hold two or three numbers.
TEST(ConfigValidate, Annotations) {
    struct Case {
        const char* annotations;
        const char* result;
    };
    const Case cases[] = {
        {R"([{"kind":"label","at":[0,0],"text":"t"},{"kind":"ruler","from":[0,0],"to":[1,2,3,4]}])",
         "viz::config::invalid: config: annotation #2: points must be [x, y] or [x, y, z]"},
        {R"([{"kind":"callout","at":[0,0],"text":"t","label_at":[1]}])",
         "viz::config::invalid: config: annotation #1: points must be [x, y] or [x, y, z]"},
        {R"([{"kind":"label","at":[0,0],"text":"t","color":"late"}])", "ok"},
        {R"([{"kind":"label","at":[0,0],"text":"t","color":"#A0b0C0"}])", "ok"},
        {R"([{"kind":"label","at":[0,0],"text":"t","color":"nobody"}])",
         "viz::config::invalid: config: annotation #1: color `nobody` is neither #rrggbb nor a solid name"},
    };
    for (const auto& c : cases) {
        Doc d;
        // Two solids exist so a color can name one; `late` is the second solid and is still
        // accepted, so colour names are not bound by definition order the way solid references
        // are.
        d.solids = "[" + solid("early", "x") + "," + solid("late", "x") + "]";
        d.annotations = c.annotations;
        EXPECT_EQ(outcome(d), c.result) << c.annotations;
    }
}

TEST(ConfigValidate, Solids) {
    struct Case {
        const char* what;
        std::string solids;
        std::string result;
    };
    // Opacity bounds are inclusive (0 and 1.0 pass), a solid naming itself counts as a forward
    // reference, and DIE is always known; lands_on is allowed only on the bottom height, may not
    // be empty, and each listed name must be an earlier solid, so `ghost` fails after `s` passes.
    const std::vector<Case> cases = {
        {"unknown style", R"([{"name":"a","expr":"x","z":["0","1"],"style":"q"}])",
         "viz::config::invalid: config: solid `a`: style `q` is not in [style.materials]"},
        {"opacity 1.5", "[" + solid("a", "x", "\"0\"", "\"1\"", ",\"opacity\":1.5") + "]",
         "viz::config::invalid: config: solid `a`: opacity 1.5 is outside 0..=1"},
        {"opacity 0 and 1", "[" + solid("a", "x", "\"0\"", "\"1\"", ",\"opacity\":0") + "," +
                                solid("b", "x", "\"0\"", "\"1\"", ",\"opacity\":1.0") + "]",
         "ok"},
        {"names itself", "[" + solid("a", "a | x") + "]",
         "viz::config::forward_reference: solid `a` references `a`, which is defined later or not at all"},
        {"names a later solid", "[" + solid("s", "x - t") + "," + solid("t", "x") + "]",
         "viz::config::forward_reference: solid `s` references `t`, which is defined later or not at all"},
        {"names an earlier solid and DIE", "[" + solid("s", "x") + "," + solid("t", "DIE - s") + "]", "ok"},
        {"lands_on on top", "[" + solid("s", "x") + "," + solid("t", "x", "\"0\"", R"({"lands_on":["s"]})") + "]",
         "viz::config::invalid: config: solid `t`: lands_on is only supported for the bottom z endpoint"},
        {"lands_on empty", "[" + solid("t", "x", R"({"lands_on":[]})") + "]",
         "viz::config::invalid: config: solid `t`: lands_on is empty"},
        {"lands_on names nothing", "[" + solid("s", "x") + "," + solid("t", "x", R"({"lands_on":["s","ghost"]})") + "]",
         "viz::config::forward_reference: solid `t` references `ghost`, which is defined later or not at all"},
        {"lands_on earlier", "[" + solid("s", "x") + "," + solid("t", "x", R"({"lands_on":["s"]})") + "]", "ok"},
        {"bad bottom", "[" + solid("t", "x", "\"h +\"") + "]",
         "viz::expr::syntax: syntax error in `h +` at byte 1: `h` is not a [constants] name"},
        {"bad top", "[" + solid("t", "x", "\"0\"", "\"1 1\"") + "]",
         "viz::expr::syntax: syntax error in `1 1` at byte 2: unexpected trailing input"},
        {"heights of 1/0 are still numbers here", "[" + solid("t", "x", "\"0\"", "\"1/0\"") + "]", "ok"},
        {"duplicate before syntax", "[" + solid("a", "x") + "," + solid("a", "x |") + "]",
         "viz::config::invalid: config: solid `a` is defined twice"},
    };
    // Each case replaces only the solids, over the default material `m` and no constants.
    for (const auto& c : cases) {
        Doc d;
        d.solids = c.solids;
        EXPECT_EQ(outcome(d), c.result) << c.what;
    }
}

// The help turns a forward reference into the move that would resolve it: the referenced solid
// goes above the one that names it.
TEST(ConfigValidate, ForwardReferenceHelpNamesTheOrder) {
    Doc d;
    d.solids = "[" + solid("metal", "via") + "," + solid("via", "x") + "]";
    auto r = Config::from_json(d.json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().help(),
              std::optional<std::string>("[[solid]] entries are evaluated in order; move `via` above `metal`"));
}

// One tree is kept per solid, in list order, so asts[i] belongs to solid i.
TEST(ConfigValidate, ParsedKeepsOneTreePerSolid) {
    Doc d;
    d.constants = R"({"w":0.25})";
    d.solids = "[" + solid("a", "p | q & r") + "," + solid("b", "shrink(a, w)") + "]";
    auto r = Config::from_json(d.json());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->asts.size(), 2u);
    // `&` binds tighter than `|`, so `p | q & r` groups as p | (q & r).
    EXPECT_EQ(r->asts[0].debug(), "(p | (q & r))");
    // shrink(a, w) is stored as grow by the negated constant: w = 0.25 becomes -0.25 at parse
    // time.
    EXPECT_EQ(r->asts[1].debug(), "grow(a, -0.25)");
}

TEST(ConfigValidate, AnnotationPointsTakeTheSurfaceHeight) {
    Doc d;
    d.annotations = R"([{"kind":"ruler","from":[0,0],"to":[10,0,2]},{"kind":"callout","at":[1,2],"text":"c","label_at":[3,4]}])";
    d.constants = R"({"surface":3.5})";
    auto with = Config::from_json(d.json());
    ASSERT_TRUE(with);
    const auto& c = with->config;
    // A two-number point takes its z from the `surface` constant (3.5), while the ruler's
    // three-number end keeps its own z of 2.
    EXPECT_EQ(c.annotation[0].points(c.constants), (std::vector<Point3>{{0, 0, 3.5}, {10, 0, 2}}));
    EXPECT_EQ(c.annotation[1].points(c.constants), (std::vector<Point3>{{1, 2, 3.5}, {3, 4, 3.5}}));
    // With no constants, a two-number point falls back to z = 0.
    EXPECT_EQ(c.annotation[0].points({}), (std::vector<Point3>{{0, 0, 0}, {10, 0, 2}}));
}

}  // namespace
