// The configuration entry points: TOML to JSON, the layers a configuration needs, and the hash.

#include <gtest/gtest.h>

#include "zor_viz/zor_viz.hpp"

namespace {

using zor_core::library::LayerId;
using zor_core::project::technology::Technology;

std::string json(const std::string& toml) {
    auto r = zor_viz::toml_to_json(toml);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : "";
}

TEST(TomlToJson, Values) {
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
    EXPECT_EQ(m.rfind("config: TOML parse error at line 2, column 5\n", 0), 0u) << m;
    EXPECT_NE(m.find("2 | b = = 2\n  |     ^\n"), std::string::npos) << m;
}

TEST(TomlToJson, FloatsStayFloatsForIntegerFields) {
    // A TOML float where an integer belongs is refused as a float, not silently taken.
    auto j = json("schema_version = 1.0\n");
    auto r = zor_viz::validate_config_json(j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config: invalid type: floating point `1.0`, expected u32 at line 1 column 21");
}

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
    auto ids = zor_viz::required_layer_ids(kConfig, t);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<LayerId>{{3, 0}, {10, 0}, {66, 20}}));
    auto empty = zor_viz::required_layers(
        R"({"schema_version":1,"view":{"mode":"section","azimuth":0,"elevation":0,"scale":1,"z_exaggeration":1,"margin":0}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto bad = zor_viz::required_layers("{}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "viz::config::invalid");
}

TEST(ConfigHash, Fnv1a64) {
    EXPECT_EQ(zor_viz::config_hash(""), 14695981039346656037ull);
    EXPECT_EQ(zor_viz::config_hash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(zor_viz::config_hash("foobar"), 0x85944171f73967e8ull);
    EXPECT_NE(zor_viz::config_hash("{}"), zor_viz::config_hash("{} "));
}

}  // namespace
