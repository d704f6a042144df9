#pragma once
// The low level of the configuration reader: a front-to-back JSON scanner with the reader's own
// messages and positions, and a generic value for the parts of the schema that must be taken
// whole before they can be interpreted (untagged and internally tagged forms, foreign keys).
//
// Every operation returns false after storing the first failure; nothing is read after that.
// Arrays and objects nest at most 127 deep; the 128th level is "recursion limit exceeded", so
// no input can drive the recursion of the generic value reader further than that.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor_viz::config::json {

// A JSON value held whole. Numbers keep the form they were read in: integers that fit 64 bits
// stay integers so that range and kind messages can name them as written.
struct Member;

struct Value {
    enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0.0;
    std::string s;
    std::vector<Value> items;
    std::vector<Member> members;
};

struct Member {
    std::string key;
    Value value;
};

// What a value is, as the type messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_float(double f);
std::string describe_string(std::string_view s);

// A number token as read.
struct Number {
    Value::Kind kind = Value::Kind::Int;  // Int, UInt or Float
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0.0;
    double as_f64() const;
};

// One step from the document's top to the value being read: a member's key, or an element's
// position in its array (counted from 0).
struct Step {
    std::string key;
    size_t index = 0;
    bool is_index = false;
};

// The steps as the user names the place: keys joined by ".", an element as " #n" counted from 1
// ("view", "solid #2", "style.materials.metal").
std::string place_text(const std::vector<Step>& steps);

struct Failure {
    std::string message;
    size_t line = 1;
    size_t column = 0;
    // Where in the document the failure was found (empty at the top).
    std::vector<Step> place;
    // The key of the record at `place` that the failure names (an unknown field), when there is
    // one: where a text was converted from TOML, its own line is the one to show.
    std::string key;
    // "{message} in `{place}` at line {line} column {column}", without the place at the top
    std::string text() const;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The next byte after white space, or -1 at the end; nothing consumed.
    int peek();
    size_t pos() const { return pos_; }
    bool failed() const { return failure_.has_value(); }
    const Failure& failure() const { return *failure_; }

    // Stores a failure at the current position (or at `at`); always returns false.
    bool fail(std::string message);
    // The same for a failure that names a key of the record being read.
    bool fail_on_key(std::string_view key, std::string message);

    // The place being read, kept by the schema reader as it descends; a failure records it.
    void enter_key(std::string_view key) { steps_.push_back({std::string(key), 0, false}); }
    void enter_index(size_t index) { steps_.push_back({{}, index, true}); }
    void leave() { steps_.pop_back(); }
    bool fail_at(size_t at, std::string message);

    // Scalars. Each expects the value to start at the next non-blank byte.
    bool read_number(Number& out);
    bool read_string(std::string& out);
    bool read_literal(Value& out);  // true, false or null

    // Any value, taken whole (depth counted).
    bool read_value(Value& out);
    // A scalar read for its description (arrays and objects are left unread: "sequence", "map").
    bool describe_next(std::string& out);

    // Arrays: begin consumes "[" (depth counted); next_element says whether another element
    // follows (consuming the comma); end consumes "]" or fails as the reader does for a longer
    // array ("trailing characters", "trailing comma").
    bool begin_array();
    bool next_element(bool first, bool& has);
    bool end_array();
    // After a failure found at the natural end of an array or object: steps over the closer when
    // it is next, so the position is reported after it.
    void skip_closer(char closer);

    // Objects: keys are strings; colon() consumes the ":" before a value.
    bool begin_object();
    bool next_key(bool first, std::string& key, bool& has);
    bool colon();
    bool end_object();

    // After the document: only white space may follow.
    bool finish();

private:
    bool enter();
    void leave_level() { --depth_; }
    bool parse_ident(std::string_view rest);
    bool read_hex4(uint32_t& out);

    std::string_view text_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::optional<Failure> failure_;
    std::vector<Step> steps_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

}  // namespace zor_viz::config::json
