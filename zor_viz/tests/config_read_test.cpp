// The configuration reader: accepted forms, defaults, and the exact message with its line and
// column for every kind of reading failure. Inputs put the part under test on its own line so
// that the columns can be counted by eye.

#include <gtest/gtest.h>

#include <string>

#include "zor_viz/config.hpp"

namespace {

using namespace zor_viz::config;

const std::string kView =
    R"("view":{"mode":"axonometric","azimuth":0,"elevation":0,"scale":1,"z_exaggeration":1,"margin":0})";
// Line 1 the version, line 2 the view, line 3 the part under test and the closing brace.
const std::string kHead = "{\"schema_version\":1,\n" + kView + ",\n";
// The same with the view left open: the part under test sits inside `view` on line 3.
const std::string kViewOpen = "{\"schema_version\":1,\n" + kView.substr(0, kView.size() - 1) + ",\n";

// Collapses a result to "ok" or the reader's message, so each case compares one exact string.
std::string outcome(const std::string& text) {
    auto r = read_json(text);
    return r ? "ok" : r.error();
}

// `what` names the case in the failure output, `text` is the input and `message` is the expected
// outcome.
struct Case {
    const char* what;
    std::string text;
    std::string message;
};

void run(const std::vector<Case>& cases) {
    // Uses EXPECT rather than ASSERT, so every case runs and each failure prints its name and
    // input.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.what << "\n" << c.text;
}

// The column is the number of characters of that line the reader had consumed when it stopped. An
// empty text stops at column 0, "{1:1}" at column 1, and the unterminated object after all 19 of
// its characters. Places use the reader's form: keys joined by ".", list elements as " #n".
TEST(ConfigRead, SyntaxAndDocumentLevel) {
    run({
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"blanks only", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"not JSON", "schema", "expected value at line 1 column 0"},
        {"unterminated object", "{\"schema_version\":1", "EOF while parsing an object at line 1 column 19"},
        {"missing colon", "{\"schema_version\" 1}", "expected `:` in `schema_version` at line 1 column 18"},
        {"key not a string", "{1:1}", "key must be a string at line 1 column 1"},
        {"trailing comma", kHead + "\"tech\":{},}", "trailing comma at line 3 column 10"},
        {"missing comma", kHead + "\"tech\":{} \"die\":{}}", "expected `,` or `}` at line 3 column 10"},
        {"text after document", kHead + "\"tech\":{}} x", "trailing characters at line 3 column 11"},
        {"bad literal", kHead + "\"style\":{\"inline_labels\":tru}}", "expected ident in `style.inline_labels` at line 3 column 28"},
        {"leading zero", "{\"schema_version\":01}", "invalid number in `schema_version` at line 1 column 19"},
        {"number out of range", kHead + "\"constants\":{\"a\":1e400}}", "number out of range in `constants.a` at line 3 column 22"},
        {"bad escape", kHead + "\"tech\":{\"expect_layers\":[\"a\\q\"]}}", "invalid escape in `tech.expect_layers #1` at line 3 column 29"},
        {"unterminated string", kHead + "\"tech\":{\"expect_layers\":[\"a", "EOF while parsing a string in `tech.expect_layers #1` at line 3 column 27"},
        {"control character", kHead + "\"tech\":{\"expect_layers\":[\"a\tb\"]}}",
         "control character (\\u0000-\\u001F) found while parsing a string in `tech.expect_layers #1` at line 3 column 27"},
        {"unterminated list", kHead + "\"tech\":{\"expect_layers\":[\"a\"", "EOF while parsing a list in `tech.expect_layers` at line 3 column 28"},
        {"invalid UTF-8 in a string", kHead + "\"tech\":{\"expect_layers\":[\"a\xff\"]}}",
         "invalid unicode code point in `tech.expect_layers #1` at line 3 column 27"},
        {"lone trailing surrogate", kHead + "\"tech\":{\"expect_layers\":[\"\\udc00\"]}}",
         "lone leading surrogate in hex escape in `tech.expect_layers #1` at line 3 column 32"},
        {"list without comma", kHead + "\"tech\":{\"expect_layers\":[\"a\" \"b\"]}}",
         "expected `,` or `]` in `tech.expect_layers` at line 3 column 29"},
    });
}

TEST(ConfigRead, EscapesDecodeToUtf8) {
    auto c = read_json(kHead + R"("tech":{"expect_layers":["\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t", "é"]}})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->tech.expect_layers[0], "\xC3\xA9\xF0\x9F\x98\x80\"\\/\b\f\n\r\t");
    EXPECT_EQ(c->tech.expect_layers[1], "\xC3\xA9");
}

// Only the first missing field in declaration order is named: `mode` before `azimuth`. The column
// is the object's closing brace: `"view":{"elevation":0}` ends at column 22.
TEST(ConfigRead, MissingFieldsInDeclarationOrder) {
    run({
        {"nothing", "{}", "missing field `schema_version` at line 1 column 2"},
        {"no view", "{\"schema_version\":1}", "missing field `view` at line 1 column 20"},
        {"view without mode and azimuth", "{\"schema_version\":1,\n\"view\":{\"elevation\":0}}",
         "missing field `mode` in `view` at line 2 column 22"},
        {"view lacking elevation and margin",
         "{\"schema_version\":1,\n\"view\":{\"mode\":\"section\",\"azimuth\":0,\"scale\":1,\"z_exaggeration\":1}}",
         "missing field `elevation` in `view` at line 2 column 66"},
        {"units given empty", kHead + "\"units\":{}}", "missing field `z` in `units` at line 3 column 10"},
        {"section with axis alone", kViewOpen + "\"section\":{\"axis\":\"x\"}}}", "missing field `offset` in `view.section` at line 3 column 22"},
        {"shading with top alone", kHead + "\"style\":{\"shading\":{\"top\":1}}}",
         "missing field `bottom` in `style.shading` at line 3 column 28"},
        {"legend with size alone", kHead + "\"style\":{\"legend\":{\"size\":1}}}",
         "missing field `color` in `style.legend` at line 3 column 28"},
        {"material with fill alone", kHead + "\"style\":{\"materials\":{\"m\":{\"fill\":\"#000000\"}}}}",
         "missing field `stroke` in `style.materials.m` at line 3 column 44"},
        {"solid without expr", kHead + "\"solid\":[{\"name\":\"a\"}]}", "missing field `expr` in `solid #1` at line 3 column 21"},
    });
}

// Three or more choices read "one of", two read "`a` or `b`", one reads "`z`". The column is the
// unknown key's closing quote: `"bogus"` is 7 characters, so column 7. Key matching is
// case-sensitive.
TEST(ConfigRead, UnknownFieldsInTheirThreeListForms) {
    run({
        {"top level", kHead + "\"bogus\":1}",
         "unknown field `bogus`, expected one of `schema_version`, `tech`, `units`, `die`, `constants`, `solid`, "
         "`annotation`, `view`, `style` at line 3 column 7"},
        {"view", kViewOpen + "\"zoom\":1}}",
         "unknown field `zoom`, expected one of `mode`, `azimuth`, `elevation`, `scale`, `z_exaggeration`, "
         "`margin`, `background`, `clip`, `cutaway`, `section`, `sort` in `view` at line 3 column 6"},
        {"two keys", kHead + "\"style\":{\"stroke\":{\"w\":1}}}",
         "unknown field `w`, expected `width` or `opacity` in `style.stroke` at line 3 column 22"},
        {"one key", kHead + "\"units\":{\"y\":\"um\"}}", "unknown field `y`, expected `z` in `units` at line 3 column 12"},
        {"case matters", kHead + "\"Tech\":{}}", "unknown field `Tech`, expected one of `schema_version`, `tech`, "
                                                  "`units`, `die`, `constants`, `solid`, `annotation`, `view`, "
                                                  "`style` at line 3 column 6"},
    });
}

// Records reject a repeated key. The column is the second key's closing quote:
// `"opacity":1,"opacity"` adds 9 + 1 + 1 + 1 + 9 = 21 characters to the solid head. Maps keep the
// last value instead.
TEST(ConfigRead, DuplicateKeysInRecordsAndMaps) {
    const std::string solid_head = R"("solid":[{"name":"a","expr":"x","z":["0","1"],"style":"m",)";
    run({
        {"record key twice", kHead + solid_head + "\"opacity\":1,\"opacity\":1}]}",
         "duplicate field `opacity` in `solid #1` at line 3 column " + std::to_string(solid_head.size() + 21)},
        {"top-level key twice", kHead + "\"tech\":{},\"tech\":{}}", "duplicate field `tech` at line 3 column 16"},
        {"annotation kind twice", kHead + "\"annotation\":[{\"kind\":\"label\",\"kind\":\"label\"}]}",
         "duplicate field `kind` in `annotation #1` at line 3 column 36"},
        {"cutaway enabled twice", kViewOpen + "\"cutaway\":{\"enabled\":true,\"enabled\":true}}}",
         "duplicate field `enabled` in `view.cutaway` at line 3 column 35"},
        {"cutaway side twice", kViewOpen + "\"cutaway\":{\"xmin\":1,\"xmin\":2}}}",
         "duplicate field `xmin` in `view.cutaway` at line 3 column 29"},
    });
    // In `constants` the later `w` replaces the earlier one, leaving one entry.
    auto c = read_json(kHead + "\"constants\":{\"w\":1,\"w\":2.5}}");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->constants.size(), 1u);
    EXPECT_EQ(c->constants.at("w"), 2.5);
    // A later map value may even change form, here from object to array.
    auto m = read_json(kHead + R"("style":{"materials":{"m":{"fill":"#000000","stroke":"none"},"m":["#111111","none"]}}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->style.materials.at("m").fill, "#111111");
}

// A record may be written as an array of its fields in declaration order. A short array names its
// length and the field count. A long one stops as trailing characters at the first extra element.
// Cutaway has no array form.
TEST(ConfigRead, ArrayFormsAndTheirLengthMessages) {
    run({
        {"shading too short", kHead + "\"style\":{\"shading\":[1,2]}}",
         "invalid length 2, expected struct Shading with 5 elements in `style.shading` at line 3 column 24"},
        {"shading too long", kHead + "\"style\":{\"shading\":[1,2,3,4,5,6]}}", "trailing characters in `style.shading` at line 3 column 30"},
        {"die stops before a field without default", kHead + "\"die\":[\"layers\"]}",
         "invalid length 2, expected struct DieCfg with 6 elements in `die` at line 3 column 16"},
        {"units empty array", kHead + "\"units\":[]}", "invalid length 0, expected struct UnitsCfg with 1 element in `units` at line 3 column 10"},
        {"solid as short array", kHead + "\"solid\":[[\"a\",\"x\"]]}",
         "invalid length 2, expected struct SolidCfg with 9 elements in `solid #1` at line 3 column 18"},
        {"cutaway only as object", kViewOpen + "\"cutaway\":[true]}}",
         "invalid type: sequence, expected struct Cutaway in `view.cutaway` at line 3 column 10"},
    });
    // Positional order is top, bottom, side_a, side_b, cut: the first element lands in `top`, the
    // fifth in `cut`.
    auto shading = read_json(kHead + "\"style\":{\"shading\":[0.1,0.2,0.3,0.4,0.5]}}");
    ASSERT_TRUE(shading);
    EXPECT_EQ(shading->style.shading.top, 0.1);
    EXPECT_EQ(shading->style.shading.cut, 0.5);
    // A null in a positional optional field leaves it absent.
    auto die = read_json(kHead + "\"die\":[\"layers\",0.5,null,null,null,null]}");
    ASSERT_TRUE(die);
    EXPECT_EQ(die->die.margin, 0.5);
    EXPECT_FALSE(die->die.xmin.has_value());
    // The whole document in array form, trailing fields with defaults left off.
    auto whole = read_json(R"([1,{},{"z":"um"},{},{},[],[],["section",0,0,1,1,0]])");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->view.mode, ViewMode::Section);
    // A solid in array form: optional fields written as null.
    auto solid = read_json(kHead + R"("solid":[["a","x",["0","1"],"m",true,false,0.5,null,null]]})");
    ASSERT_TRUE(solid) << solid.error();
    EXPECT_EQ(solid->solid[0].opacity, 0.5);
    EXPECT_FALSE(solid->solid[0].draw_order.has_value());
}

// Every field except schema_version and view takes its default.
TEST(ConfigRead, SmallestConfigurationTakesEveryDefault) {
    auto c = read_json("{\"schema_version\":1," + kView + "}");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->solid.empty());
    EXPECT_TRUE(c->annotation.empty());
    EXPECT_TRUE(c->constants.empty());
    EXPECT_TRUE(c->style.materials.empty());
    EXPECT_TRUE(c->tech.expect_layers.empty());
    EXPECT_EQ(c->tech.on_missing_layer, OnMissing::Error);
    EXPECT_EQ(c->units.z, "um");
    EXPECT_EQ(c->die.source, DieSource::Layers);
    EXPECT_EQ(c->die.margin, 0.0);
    EXPECT_FALSE(c->die.xmin || c->die.xmax || c->die.ymin || c->die.ymax);
    EXPECT_EQ(c->view.background, "none");
    EXPECT_FALSE(c->view.clip.xmin || c->view.clip.zmax);
    EXPECT_FALSE(c->view.cutaway.enabled);
    EXPECT_EQ(c->view.section.axis, Axis::Y);
    EXPECT_EQ(c->view.section.offset, 0.0);
    EXPECT_EQ(c->view.sort, SortMode::Pairwise);
    const Shading& s = c->style.shading;
    // Compared as one vector, so a failure shows all five shading values together.
    EXPECT_EQ(std::vector<double>({s.top, s.bottom, s.side_a, s.side_b, s.cut}),
              std::vector<double>({1.0, 0.55, 0.84, 0.68, 0.92}));
    EXPECT_EQ(c->style.stroke.width, 0.35);
    EXPECT_EQ(c->style.stroke.opacity, 0.9);
    EXPECT_EQ(c->style.legend.size, 36.0);
    EXPECT_EQ(c->style.legend.color, "#000000");
    EXPECT_FALSE(c->style.inline_labels);
}

// A z endpoint is either an expression string or an object with `lands_on`. For "match no variant"
// failures the column is the end of the failing element. In `[{"lands_on":[1]}` that element ends
// at its 17th character, so the offset is 17. For "[0,1]" it ends after the 0.
TEST(ConfigRead, UntaggedZEndpoints) {
    const std::string solid = R"("solid":[{"name":"a","expr":"x","style":"m","z":)";
    const auto col = [&](size_t extra) { return " at line 3 column " + std::to_string(solid.size() + extra); };
    run({
        {"two numbers", kHead + solid + "[0,1]}]}", "data did not match any variant of untagged enum ZEndpoint in `solid #1.z`" + col(2)},
        {"one element", kHead + solid + "[\"0\"]}]}", "invalid length 1, expected an array of length 2 in `solid #1.z`" + col(5)},
        {"three elements", kHead + solid + "[\"0\",\"1\",\"2\"]}]}", "trailing characters in `solid #1.z`" + col(9)},
        {"not an array", kHead + solid + "\"0\"}]}", "invalid type: string \"0\", expected an array of length 2 in `solid #1.z`" + col(3)},
        {"lands_on not strings", kHead + solid + "[{\"lands_on\":[1]},\"1\"]}]}",
         "data did not match any variant of untagged enum ZEndpoint in `solid #1.z`" + col(17)},
        {"lands_on twice", kHead + solid + "[{\"lands_on\":[],\"lands_on\":[]},\"1\"]}]}",
         "data did not match any variant of untagged enum ZEndpoint in `solid #1.z`" + col(30)},
        {"null", kHead + solid + "[null,\"1\"]}]}", "data did not match any variant of untagged enum ZEndpoint in `solid #1.z`" + col(5)},
    });
    // Keys beside `lands_on`, even nested ones like `why`, are accepted and ignored.
    auto c = read_json(kHead + solid + R"([{"lands_on":["b","c"],"why":{"deep":[1]}},"t + 1"]}]})");
    ASSERT_TRUE(c) << c.error();
    ASSERT_NE(c->solid[0].z[0].as_lands_on(), nullptr);
    EXPECT_EQ(c->solid[0].z[0].as_lands_on()->lands_on, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(c->solid[0].z[1].as_expr()->text, "t + 1");
}

// `kind` selects the variant and is checked before other keys, so a bad kind is reported even
// after an unknown key. An empty array still misses `kind`.
TEST(ConfigRead, AnnotationKinds) {
    const std::string a = "\"annotation\":[";
    const auto col = [&](size_t extra) { return " at line 3 column " + std::to_string(a.size() + extra); };
    run({
        {"no kind", kHead + a + "{\"at\":[0,0]}]}", "missing field `kind` in `annotation #1`" + col(12)},
        {"unknown kind", kHead + a + "{\"kind\":\"arrow\"}]}",
         "unknown variant `arrow`, expected one of `callout`, `label`, `ruler` in `annotation #1.kind`" + col(15)},
        {"kind not a string", kHead + a + "{\"kind\":3}]}", "invalid type: integer `3`, expected variant identifier in `annotation #1.kind`" + col(9)},
        {"bad kind before bad keys", kHead + a + "{\"zzz\":1,\"kind\":\"arrow\"}]}",
         "unknown variant `arrow`, expected one of `callout`, `label`, `ruler` in `annotation #1.kind`" + col(23)},
        {"label with label_at", kHead + a + "{\"kind\":\"label\",\"at\":[0,0],\"text\":\"t\",\"label_at\":[1,1]}]}",
         "unknown field `label_at`, expected one of `at`, `text`, `color` in `annotation #1`" + col(55)},
        {"label missing text", kHead + a + "{\"kind\":\"label\",\"at\":[0,0]}]}", "missing field `text` in `annotation #1`" + col(27)},
        {"point of strings", kHead + a + "{\"kind\":\"label\",\"at\":[\"x\"],\"text\":\"t\"}]}",
         "invalid type: string \"x\", expected f64 in `annotation #1`" + col(38)},
        {"empty array", kHead + a + "[]]}", "missing field `kind` in `annotation #1`" + col(2)},
        {"array too short", kHead + a + "[\"ruler\",[0,0]]]}",
         "invalid length 1, expected struct variant Annotation::Ruler with 4 elements in `annotation #1`" + col(15)},
        {"array too long", kHead + a + "[\"label\",[0,0],\"t\",null,5]]}",
         "invalid length 4, expected 3 elements in sequence in `annotation #1`" + col(26)},
        {"neither object nor array", kHead + a + "\"label\"]}",
         "invalid type: string \"label\", expected internally tagged enum Annotation in `annotation #1`" + col(7)},
    });
    // `kind` may come anywhere in the object form, here third. In array form it comes first and
    // the fields follow in order, with `label_at` null.
    auto c = read_json(kHead + a +
                       R"({"text":"r","to":[10,0,2],"kind":"ruler","from":[0,0]},["callout",[1,2],"c",null,"#ff0000"]]})");
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->annotation.size(), 2u);
    const auto* ruler = std::get_if<Annotation::Ruler>(&c->annotation[0].v);
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(ruler->to, (Point{10, 0, 2}));
    const auto* callout = std::get_if<Annotation::Callout>(&c->annotation[1].v);
    ASSERT_NE(callout, nullptr);
    EXPECT_FALSE(callout->label_at.has_value());
    EXPECT_EQ(callout->color, std::optional<std::string>("#ff0000"));
}

// An unknown cutaway key names no alternatives. `clip` itself may not be null, though its bounds
// may.
TEST(ConfigRead, CutawayAndClipForms) {
    run({
        {"foreign cutaway key", kViewOpen + "\"cutaway\":{\"enabled\":true,\"x\":1}}}", "unknown field `x` in `view.cutaway` at line 3 column 32"},
        {"clip null", kViewOpen + "\"clip\":null}}", "invalid type: null, expected struct Box3 in `view.clip` at line 3 column 11"},
        {"cutaway side not a number", kViewOpen + "\"cutaway\":{\"xmin\":\"a\"}}}",
         "invalid type: string \"a\", expected f64 in `view.cutaway` at line 3 column 22"},
    });
    // Bounds not given, or given as null, stay absent, and the given ones keep their values.
    auto c = read_json(kViewOpen + R"("cutaway":{"enabled":true,"xmin":1},"clip":{"xmin":null,"zmax":3}}})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->view.cutaway.enabled);
    EXPECT_EQ(c->view.cutaway.bounds.xmin, std::optional<double>(1.0));
    EXPECT_FALSE(c->view.cutaway.bounds.xmax.has_value());
    EXPECT_FALSE(c->view.clip.xmin.has_value());
    EXPECT_EQ(c->view.clip.zmax, std::optional<double>(3.0));
}

// draw_order must be an integer that fits i32, so 2.0 and 2147483648 fail. Enumerations take a
// string, or an object with one key whose value is null. A number or null gives a bare "expected
// value".
TEST(ConfigRead, NumbersAndEnumerations) {
    const std::string s = R"("solid":[{"name":"a","expr":"x","z":["0","1"],"style":"m",)";
    const auto col = [&](size_t extra) { return " at line 3 column " + std::to_string(s.size() + extra); };
    run({
        {"draw_order a decimal", kHead + s + "\"draw_order\":2.0}]}",
         "invalid type: floating point `2.0`, expected i32 in `solid #1.draw_order`" + col(16)},
        {"draw_order beyond i32", kHead + s + "\"draw_order\":2147483648}]}",
         "invalid value: integer `2147483648`, expected i32 in `solid #1.draw_order`" + col(23)},
        {"schema_version negative", "{\"schema_version\":-1}", "invalid value: integer `-1`, expected u32 in `schema_version` at line 1 column 20"},
        {"schema_version a string", "{\"schema_version\":\"1\"}",
         "invalid type: string \"1\", expected u32 in `schema_version` at line 1 column 21"},
        {"visible null", kHead + s + "\"visible\":null}]}", "invalid type: null, expected a boolean in `solid #1.visible`" + col(14)},
        {"opacity a string", kHead + s + "\"opacity\":\"x\"}]}", "invalid type: string \"x\", expected f64 in `solid #1.opacity`" + col(13)},
        {"name a number", kHead + "\"solid\":[{\"name\":5}]}", "invalid type: integer `5`, expected a string in `solid #1.name` at line 3 column 18"},
        {"constants not a map", kHead + "\"constants\":[1]}", "invalid type: sequence, expected a map in `constants` at line 3 column 12"},
        {"solid not a list", kHead + "\"solid\":{}}", "invalid type: map, expected a sequence in `solid` at line 3 column 8"},
        {"enum capitalised", kHead + "\"tech\":{\"on_missing_layer\":\"Warn\"}}",
         "unknown variant `Warn`, expected one of `error`, `warn`, `ignore` in `tech.on_missing_layer` at line 3 column 33"},
        {"enum a number", kHead + "\"tech\":{\"on_missing_layer\":1}}", "expected value in `tech.on_missing_layer` at line 3 column 27"},
        {"enum null", kHead + "\"tech\":{\"on_missing_layer\":null}}", "expected value in `tech.on_missing_layer` at line 3 column 27"},
        {"enum object with a value", kHead + "\"tech\":{\"on_missing_layer\":{\"warn\":1}}}",
         "invalid type: integer `1`, expected unit in `tech.on_missing_layer` at line 3 column 36"},
        {"sort", kViewOpen + "\"sort\":\"z\"}}", "unknown variant `z`, expected `pairwise` or `depth` in `view.sort` at line 3 column 10"},
        {"die source", kHead + "\"die\":{\"source\":\"box\"}}", "unknown variant `box`, expected `layers` in `die.source` at line 3 column 21"},
    });
    // The object form `{"warn":null}` selects Warn, and a null label stays absent.
    auto c = read_json(kHead + R"("tech":{"on_missing_layer":{"warn":null}},"solid":[{"name":"a","expr":"x","z":["0","1"],"style":"m","label":null,"draw_order":-3}]})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->tech.on_missing_layer, OnMissing::Warn);
    EXPECT_FALSE(c->solid[0].label.has_value());
    EXPECT_EQ(c->solid[0].draw_order, std::optional<int32_t>(-3));
}

TEST(ConfigRead, NestingStopsAtTheRecursionLimit) {
    // The document is level 1, `annotation` level 2, the annotation object level 3: a held-back
    // value opening 124 more arrays reaches level 127, one more is the 128th.
    auto nested = [&](int arrays) {
        // Adds n opening brackets then n closing ones as the value of `x` inside one annotation
        // object.
        return kHead + "\"annotation\":[{\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
    };
    const std::string ok = nested(124);
    // 127 levels are read whole; the missing kind is found only once the object is closed.
    EXPECT_EQ(outcome(ok), "missing field `kind` in `annotation #1` at line 3 column " + std::to_string(ok.size() - ok.rfind('\n') - 1 - 2));
    // `"annotation":[{"x":` fills columns 1 to 19. The 125 brackets occupy columns 20 to 144, so
    // the last one, the 128th level, is at 144.
    EXPECT_EQ(outcome(nested(125)), "recursion limit exceeded in `annotation #1` at line 3 column 144");
    // Far deeper input stops at the same place, without exhausting the stack.
    EXPECT_EQ(outcome(nested(100000)), "recursion limit exceeded in `annotation #1` at line 3 column 144");
}

}  // namespace
