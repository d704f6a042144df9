// The configuration entry points: TOML to JSON, the layers a configuration needs, and the hash.

#include <gtest/gtest.h>

#include <algorithm>

#include "zor_viz/zor_viz.hpp"

namespace {

using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

// Converts and, on failure, records the error's message as a test failure and returns an empty
// string, so the caller's equality check fails as well instead of dereferencing an error.
std::string json(const std::string& toml) {
    auto r = zor_viz::toml_to_json(toml);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : "";
}

TEST(TomlToJson, Values) {
    // The cases pin the converter's output form: keys come out sorted ("b" before "a" in the TOML
    // gives "a" first), NaN and infinities become null, floats keep the spelling that marks them
    // as floats (2.0, -0.0, exponents), datetimes are wrapped in an object under a private key,
    // strings are re-escaped, arrays of tables become arrays of objects, and an empty document
    // gives "{}".
    const std::pair<const char*, const char*> cases[] = {
        {"b = 1\na = 2.5\n", R"({"a":2.5,"b":1})"},
        {"x = nan\ny = -inf\n", R"({"x":null,"y":null})"},
        {"z = 2.0\nw = -0.0\nv = 1e-7\nu = 1.5e300\n", R"({"u":1.5e300,"v":1e-7,"w":-0.0,"z":2.0})"},
        {"t = 1979-05-27T07:32:00Z\n", R"({"t":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"}})"},
        {"s = \"q\\\"\\\\\\n\\u0001é\"\n", "{\"s\":\"q\\\"\\\\\\n\\u0001é\"}"},
        {"[view]\nmode = \"section\"\n[view.clip]\nxmin = -1\n[[solid]]\nname = \"a\"\n[[solid]]\nname = \"b\"\n",
         R"({"solid":[{"name":"a"},{"name":"b"}],"view":{"clip":{"xmin":-1},"mode":"section"}})"},
        {"a = [1, true, \"x\", [ ]]\n", R"({"a":[1,true,"x",[]]})"},
        {"", "{}"},
    };
    for (const auto& [toml, expected] : cases) EXPECT_EQ(json(toml), expected) << toml;
}

TEST(TomlToJson, ErrorsAreConfigErrorsWithTheLine) {
    auto r = zor_viz::toml_to_json("a = 1\nb = = 2\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "viz::config::invalid");
    const std::string m = r.error().message();
    // rfind with position 0 tests whether the message starts with the header.
    EXPECT_EQ(m.rfind("config: TOML parse error at line 2, column 5\n", 0), 0u) << m;
    EXPECT_NE(m.find("2 | b = = 2\n  |     ^\n"), std::string::npos) << m;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The deepest nesting of a JSON text whose strings hold no brackets.
int json_depth(const std::string& j) {
    // Counts opening brackets only; a bracket inside a JSON string would inflate the result, which
    // is why the inputs here keep brackets out of their strings.
    int depth = 0, deepest = 0;
    for (char c : j) {
        if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
        if (c == '}' || c == ']') --depth;
    }
    return deepest;
}

// Each way of nesting, alone and combined, at the deepest level that converts (the document's own
// table is level 1, as in the JSON reader) and one level further, refused where that level starts.
TEST(TomlToJson, NestingDepthIsBoundedBeforeParsing) {
    // line and column are where the past-limit text must be refused, which is the character that
    // opens level 128.
    struct Case {
        const char* form;
        std::string at_limit;
        std::string past_limit;
        size_t line, column;
    };
    std::string aot_chain;  // [[a]] / [[a.a]] / ...: every component an array of tables, two levels
    // Header k has k components, and each one is an array of tables, adding two levels: the array
    // and its table. So 63 headers give 1 + 2 * 63 = 127 levels, and the 64th header opens level
    // 128 at its last `a`, column 2 + 2 * 63 + 1 = 129.
    for (int k = 1; k <= 64; ++k) aot_chain += "[[" + repeat("a.", k - 1) + "a]]\n";
    // Cuts from the last "[[", leaving the first 63 headers as the at-limit text.
    const std::string aot_at = aot_chain.substr(0, aot_chain.rfind("[["));
    // Worked columns: the 127th "a." of the dotted key starts at column 2 * 127 - 1 = 253; in the
    // arrays case, the 127th `[` after "a = " is at 4 + 127 = 131; in the mixed case, [t.u] opens
    // levels 2 and 3, v is 4, the array is 5 and the inline table is 6, so 121 brackets reach 127
    // and the 122nd bracket lands at column 14 + 122 = 136.
    const Case cases[] = {
        {"dotted key", repeat("a.", 126) + "a = 1", repeat("a.", 127) + "a = 1", 1, 253},
        {"table header", "[" + repeat("a.", 125) + "a]", "[" + repeat("a.", 126) + "a]", 1, 254},
        {"array-of-tables header", "[[" + repeat("a.", 124) + "a]]", "[[" + repeat("a.", 125) + "a]]", 1, 253},
        {"inline tables", "a = " + repeat("{b = ", 126) + "1" + repeat("}", 126),
         "a = " + repeat("{b = ", 127) + "1" + repeat("}", 127), 1, 635},
        {"arrays", "a = " + repeat("[", 126) + repeat("]", 126), "a = " + repeat("[", 127) + repeat("]", 127), 1,
         131},
        {"mixed", "[t.u]\n# x\nv.\"w\" = [{x = " + repeat("[", 121) + repeat("]", 121) + "}]",
         "[t.u]\n# x\nv.\"w\" = [{x = " + repeat("[", 122) + repeat("]", 122) + "}]", 3, 136},
        {"array-of-tables chain", aot_at, aot_chain, 64, 129},
    };
    for (const Case& c : cases) {
        auto ok = zor_viz::toml_to_json(c.at_limit);
        ASSERT_TRUE(ok) << c.form << ": " << ok.error().message().substr(0, 300);
        // A converted text must reach exactly level 127, not merely stay below it, so the limit is
        // neither off by one nor reached early.
        EXPECT_EQ(json_depth(*ok), 127) << c.form;
        auto r = zor_viz::toml_to_json(c.past_limit);
        ASSERT_FALSE(r) << c.form;
        EXPECT_EQ(r.error().code(), "viz::config::invalid");
        const std::string m = r.error().message();
        const std::string head = "config: TOML parse error at line " + std::to_string(c.line) + ", column " +
                                 std::to_string(c.column) + "\n";
        EXPECT_EQ(m.substr(0, head.size()), head) << c.form << ": " << m.substr(0, 200);
        const std::string caret = std::string(c.column - 1, ' ') + "^\n";
        EXPECT_NE(m.find(caret), std::string::npos) << c.form;
        const std::string reason = "tables and arrays nest deeper than 127 levels";
        // The reason ends the message and follows the snippet.
        EXPECT_EQ(m.substr(m.size() - reason.size()), reason) << c.form;
    }
}

TEST(TomlToJson, FloatsStayFloatsForIntegerFields) {
    // A TOML float where an integer belongs is refused as a float, not silently taken.
    auto j = json("schema_version = 1.0\n");
    auto r = zor_viz::validate_config_json(j);
    ASSERT_FALSE(r);
    // Named where the TOML has it, not by a position in the converted JSON.
    EXPECT_EQ(r.error().message(),
              "config: invalid type: floating point `1.0`, expected u32 in `schema_version` at TOML line 1");
}

// "metal1" appears twice, "a" is an earlier solid used by "b", and "b" is also listed in
// expect_layers. The expected list keeps "b" but not "a", holds "metal1" once, and is sorted by
// byte, so digits come before capitals and capitals before lowercase.
const char* kConfig = R"({"schema_version":1,"tech":{"expect_layers":["via1","DIE","b"]},
"view":{"mode":"axonometric","azimuth":0,"elevation":0,"scale":1,"z_exaggeration":1,"margin":0},
"style":{"materials":{"m":{"fill":"#000000","stroke":"none"}}},
"solid":[{"name":"a","expr":"metal1 | 3:0 | PO","z":["0","1"],"style":"m"},
         {"name":"b","expr":"DIE - a - metal1 - nwell - 70000:0","z":["0","1"],"style":"m"}]})";

TEST(RequiredLayers, NamesAndIds) {
    auto names = zor_viz::required_layers(kConfig);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"3:0", "70000:0", "DIE", "PO", "b", "metal1", "nwell", "via1"}));
    Technology t;
    t.add_layer_def(LayerId{10, 0}, "metal1", {});
    t.add_layer_def(LayerId{66, 20}, "poly", {});
    t.set_layer_abbrev(LayerId{66, 20}, "PO");
    t.add_layer_def(LayerId{3, 0}, "three", {});
    // Only names the technology can map survive: metal1 by name to 10:0, PO by abbreviation to
    // 66:20, and 3:0 as a literal. 70000:0, DIE, nwell, via1 and b are dropped, and the ids come
    // out sorted.
    auto ids = zor_viz::required_layer_ids(kConfig, t);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<LayerId>{{3, 0}, {10, 0}, {66, 20}}));
    // A config with no tech section and no solids needs no layers; "{}" lacks the required fields
    // and fails validation instead.
    auto empty = zor_viz::required_layers(
        R"({"schema_version":1,"view":{"mode":"section","azimuth":0,"elevation":0,"scale":1,"z_exaggeration":1,"margin":0}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto bad = zor_viz::required_layers("{}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "viz::config::invalid");
}

TEST(ConfigHash, Fnv1a64) {
    // 64-bit FNV-1a of no bytes is the offset basis itself. Since the hash runs over the raw
    // bytes, a trailing space changes it.
    EXPECT_EQ(zor_viz::config_hash(""), 14695981039346656037ull);
    EXPECT_EQ(zor_viz::config_hash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(zor_viz::config_hash("foobar"), 0x85944171f73967e8ull);
    EXPECT_NE(zor_viz::config_hash("{}"), zor_viz::config_hash("{} "));
}

}  // namespace
