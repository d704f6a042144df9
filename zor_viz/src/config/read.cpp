// The schema-driven reading of a render configuration: one pass over the text with the JSON
// scanner, each record read in object or array form by its table of fields. The parts that must
// be seen whole first (z endpoints, annotations, the foreign keys of a cutaway) are taken as
// generic values and interpreted at the position the reader has reached by then.

#include <array>
#include <limits>
#include <type_traits>
#include <string>
#include <vector>

#include "zor_viz/config.hpp"
#include "config/json_reader.hpp"
#include "config/toml_origin.hpp"

namespace zor_viz::config {

namespace {

using json::Reader;
using json::Value;

// Required keys must appear in the object form. Default and Optional keys may be left out of an
// object, and the member keeps the value it already had. Only Default fields may be cut from the
// end of the array form. Only Optional fields accept null, which leaves the member untouched.
enum class Presence : uint8_t { Required, Default, Optional };

// One entry of a record's table. The table order is the element order of the array form, and the
// keys are the names used in the object form.
template <class T>
struct Field {
    std::string_view key;
    Presence presence;
    // A plain function pointer, so a table holds read_member instances or captureless lambdas. It
    // writes into the whole record and returns false once a failure has been recorded.
    bool (*read)(Reader&, T&);
};

// The reader of a field that is one member read by the reader of its type.
template <auto Member, auto Read, class T>
bool read_member(Reader& r, T& out) {
    // The pointer-to-member picks the slot. For example, read_member<&Box3::xmin, opt_f64> hands
    // b.xmin to opt_f64.
    return Read(r, out.*Member);
}

// Lists the keys in table order for the "expected" part of an unknown-field message. It serves
// both Field and VField tables.
template <class F, size_t N>
std::vector<std::string_view> keys_of(const std::array<F, N>& fields) {
    std::vector<std::string_view> out;
    for (const auto& f : fields) out.push_back(f.key);
    return out;
}

// The message names what actually comes next, as given by describe_next. If describing fails, that
// failure stands and no type message is made.
bool invalid_type(Reader& r, std::string_view expected) {
    std::string found;
    if (!r.describe_next(found)) return false;
    return r.fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Looks at one character only; among JSON values only null starts with 'n'.
bool is_null_next(Reader& r) { return r.peek() == 'n'; }

// One field's value; an optional field takes null as "no value".
template <class T>
bool read_field(Reader& r, const Field<T>& f, T& out) {
    // The null is still consumed as a literal so the reader moves past it. The member itself is
    // not written.
    if (f.presence == Presence::Optional && is_null_next(r)) {
        Value v;
        return r.read_literal(v);
    }
    // Every other case goes to the field's reader, so a null given to a Default or Required field
    // is turned down by that reader's leading type check.
    return f.read(r, out);
}

// Accepts a record either as an object keyed by field names in any order, or as an array in table
// order.
template <class T, size_t N>
bool read_record(Reader& r, T& out, const std::array<Field<T>, N>& fields, std::string_view name) {
    // Peeking chooses the form without consuming anything.
    const int c = r.peek();
    if (c == '{') {
        if (!r.begin_object()) return false;
        // Holds one flag per table entry. It catches a repeated key and, after the closing brace,
        // any Required key that never came.
        std::array<bool, N> seen{};
        std::string key;
        bool has = false;
        for (bool first = true;; first = false) {
            if (!r.next_key(first, key, has)) return false;
            if (!has) break;
            size_t k = 0;
            while (k < N && fields[k].key != key) ++k;
            // This is a linear search of the table. An unknown key fails at once, and fail_on_key
            // is given the key so the failure can name it.
            if (k == N) return r.fail_on_key(key, "unknown field `" + key + "`, expected " + json::one_of(keys_of(fields)));
            // The duplicate is refused before its value is read, so the second value is never
            // looked at.
            if (seen[k]) return r.fail("duplicate field `" + key + "`");
            seen[k] = true;
            // enter_key and leave bracket the read so that a failure inside the value belongs to
            // this key. leave runs even when the read failed, so each enter is matched.
            r.enter_key(key);
            // Because of the short-circuit, the value is never read after a missing colon.
            const bool ok = r.colon() && read_field(r, fields[k], out);
            r.leave();
            if (!ok) return false;
        }
        // Missing fields are only known once the whole object is read. The first one in table
        // order is the one reported.
        if (!r.end_object()) return false;
        for (size_t k = 0; k < N; ++k) {
            if (fields[k].presence == Presence::Required && !seen[k]) {
                return r.fail("missing field `" + std::string(fields[k].key) + "`");
            }
        }
        return true;
    }
    // In array form, element k fills field k.
    if (c == '[') {
        if (!r.begin_array()) return false;
        size_t k = 0;
        bool has = false;
        for (; k < N; ++k) {
            if (!r.next_element(k == 0, has)) return false;
            // A short array stops the loop here, leaving k as the number of elements read.
            if (!has) break;
            r.enter_key(fields[k].key);
            const bool ok = read_field(r, fields[k], out);
            r.leave();
            if (!ok) return false;
        }
        // Fields from k on were not given, and each must be Default. A 7-element SolidCfg stops at
        // draw_order, which is Optional, and fails with "invalid length 7, expected struct
        // SolidCfg with 9 elements". For TechCfg, [["a"]] passes because on_missing_layer is
        // Default.
        for (size_t j = k; j < N; ++j) {
            if (fields[j].presence != Presence::Default) {
                r.skip_closer(']');
                return r.fail("invalid length " + std::to_string(j) + ", expected struct " + std::string(name) +
                              " with " + std::to_string(N) + (N == 1 ? " element" : " elements"));
            }
        }
        // The loop never reads past N elements; whatever follows is left for end_array.
        return r.end_array();
    }
    // Anything other than '{' or '[' ends up here, including null, and the message names the
    // struct, e.g. "struct ViewCfg".
    return invalid_type(r, "struct " + std::string(name));
}

// ---- scalars --------------------------------------------------------------------------------

bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Integers and floats alike are accepted and converted by as_f64. The leading-character check
// turns strings, booleans and null into a type message rather than a number error.
bool read_f64(Reader& r, double& out) {
    if (!is_number_start(r.peek())) return invalid_type(r, "f64");
    json::Number n;
    if (!r.read_number(n)) return false;
    out = n.as_f64();
    return true;
}

// Rejects any number the scanner classes as Float, and any integer outside I's range, whichever
// integer kind the scanner gives.
template <class I>
bool read_int(Reader& r, I& out, std::string_view expected) {
    if (!is_number_start(r.peek())) return invalid_type(r, expected);
    json::Number n;
    if (!r.read_number(n)) return false;
    if (n.kind == Value::Kind::Float) {
        return r.fail("invalid type: floating point `" + json::describe_float(n.f) + "`, expected " +
                      std::string(expected));
    }
    // lo is kept signed and hi unsigned, so each comparison stays within one signedness. For
    // uint32_t, lo is 0 and hi is 4294967295.
    constexpr auto lo = static_cast<int64_t>(std::numeric_limits<I>::min());
    constexpr auto hi = static_cast<uint64_t>(std::numeric_limits<I>::max());
    if (n.kind == Value::Kind::UInt) {
        // A UInt can only be too large. Once n.u is at most hi, the cast keeps the value.
        if (n.u > hi) {
            return r.fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
        }
        out = static_cast<I>(n.u);
        return true;
    }
    // The n.i >= 0 guard keeps negative values out of the unsigned cast. For int32_t, -2147483649
    // fails on lo and 3000000000 fails on hi. For u32, -1 fails with "invalid value: integer `-1`,
    // expected u32".
    if (n.i < lo || (n.i >= 0 && static_cast<uint64_t>(n.i) > hi)) {
        return r.fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
    }
    out = static_cast<I>(n.i);
    return true;
}

bool read_bool(Reader& r, bool& out) {
    const int c = r.peek();
    // Only true and false begin with these letters. read_literal then leaves the value in v.b.
    if (c != 't' && c != 'f') return invalid_type(r, "a boolean");
    Value v;
    if (!r.read_literal(v)) return false;
    out = v.b;
    return true;
}

// Only a JSON string is accepted; a number is not turned into text.
bool read_text(Reader& r, std::string& out) {
    if (r.peek() != '"') return invalid_type(r, "a string");
    return r.read_string(out);
}

// out is cleared first, so a given list replaces any defaults instead of adding to them.
template <class T>
bool read_list(Reader& r, std::vector<T>& out, bool (*element)(Reader&, T&)) {
    if (r.peek() != '[') return invalid_type(r, "a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    bool has = false;
    for (bool first = true;; first = false) {
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        // Each element starts default-constructed, so its Default fields keep their defaults
        // unless the element gives them.
        out.emplace_back();
        // The zero-based index becomes the place of any failure inside the element.
        r.enter_index(out.size() - 1);
        const bool ok = element(r, out.back());
        r.leave();
        if (!ok) return false;
    }
    return r.end_array();
}

template <class T>
bool read_map(Reader& r, std::map<std::string, T>& out, bool (*value)(Reader&, T&)) {
    // out is cleared first, so a given map replaces the defaults wholly.
    if (r.peek() != '{') return invalid_type(r, "a map");
    if (!r.begin_object()) return false;
    out.clear();
    std::string key;
    bool has = false;
    for (bool first = true;; first = false) {
        if (!r.next_key(first, key, has)) return false;
        if (!has) break;
        if (!r.colon()) return false;
        // Each value starts fresh, so nothing carries over from the previous key.
        T v{};
        r.enter_key(key);
        const bool ok = value(r, v);
        r.leave();
        if (!ok) return false;
        out.insert_or_assign(key, std::move(v));  // a repeated key: the later value wins
    }
    return r.end_object();
}

// An enumeration: a value name, or an object with that one key and a null value.
template <class E>
bool read_enum(Reader& r, E& out, const std::vector<std::string_view>& names) {
    auto pick = [&](const std::string& text) {
        for (size_t k = 0; k < names.size(); ++k) {
            if (names[k] == text) {
                out = static_cast<E>(k);
                return true;
            }
        }
        return r.fail("unknown variant `" + text + "`, expected " + json::one_of(names));
    };
    const int c = r.peek();
    if (c == '"') {
        std::string text;
        return r.read_string(text) && pick(text);
    }
    // The object form must be exactly {"name": null}. An empty object, a non-null value or a
    // second key all fail.
    if (c == '{') {
        if (!r.begin_object()) return false;
        std::string key;
        bool has = false;
        if (!r.next_key(true, key, has)) return false;
        if (!has) return r.fail("expected value");
        if (!pick(key) || !r.colon()) return false;
        if (r.peek() != 'n') return invalid_type(r, "unit");
        Value v;
        if (!r.read_literal(v)) return false;
        if (r.peek() != '}') return r.fail("expected value");
        return r.end_object();
    }
    // A negative peek means the text has ended.
    if (c < 0) return r.fail("EOF while parsing a value");
    return r.fail("expected value");
}

// ---- values taken whole -----------------------------------------------------------------------

bool value_f64(Reader& r, const Value& v, double& out) {
    switch (v.kind) {
        case Value::Kind::Int: out = static_cast<double>(v.i); return true;
        case Value::Kind::UInt: out = static_cast<double>(v.u); return true;
        case Value::Kind::Float: out = v.f; return true;
        default: return r.fail("invalid type: " + json::describe(v) + ", expected f64");
    }
}

bool value_text(Reader& r, const Value& v, std::string& out) {
    if (v.kind != Value::Kind::String) return r.fail("invalid type: " + json::describe(v) + ", expected a string");
    out = v.s;
    return true;
}

// Each coordinate must be numeric, but the count is not limited here. Config::validate later
// requires 2 or 3.
bool value_point(Reader& r, const Value& v, Point& out) {
    if (v.kind != Value::Kind::Array) return r.fail("invalid type: " + json::describe(v) + ", expected a sequence");
    out.clear();
    for (const auto& item : v.items) {
        out.emplace_back();
        if (!value_f64(r, item, out.back())) return false;
    }
    return true;
}

// Like Field, but it applies a value that is already parsed, for records whose fields can only be
// interpreted after their whole object or array has been read.
template <class V>
struct VField {
    std::string_view key;
    Presence presence;
    bool (*apply)(Reader&, const Value&, V&);
};

// The same for a field taken from a parsed value.
template <auto Member, auto Apply, class V>
bool apply_member(Reader& r, const Value& v, V& out) {
    return Apply(r, v, out.*Member);
}

// Keeps read_record's object rules on held members in their text order. Here a null for an
// Optional field is skipped instead of consumed.
template <class V, size_t N>
bool interpret_object(Reader& r, const std::vector<std::pair<std::string, Value>>& members, V& out,
                      const std::array<VField<V>, N>& fields) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : members) {
        size_t k = 0;
        while (k < N && fields[k].key != key) ++k;
        if (k == N) {
            return r.fail_on_key(key, "unknown field `" + key + "`, expected " + json::one_of(keys_of(fields)));
        }
        if (seen[k]) return r.fail("duplicate field `" + key + "`");
        seen[k] = true;
        if (fields[k].presence == Presence::Optional && value.kind == Value::Kind::Null) continue;
        if (!fields[k].apply(r, value, out)) return false;
    }
    for (size_t k = 0; k < N; ++k) {
        if (fields[k].presence == Presence::Required && !seen[k]) {
            return r.fail("missing field `" + std::string(fields[k].key) + "`");
        }
    }
    return true;
}

// Positional. Unlike read_record's array form, a missing item fails for any field. Given ["label",
// [1, 2]], items holds one value after the kind, so k = 1 fails with "invalid length 1, expected
// struct variant Annotation::Label with 3 elements".
template <class V, size_t N>
bool interpret_seq(Reader& r, const std::vector<Value>& items, V& out, const std::array<VField<V>, N>& fields,
                   std::string_view variant) {
    for (size_t k = 0; k < N; ++k) {
        if (k >= items.size()) {
            return r.fail("invalid length " + std::to_string(k) + ", expected struct variant Annotation::" +
                          std::string(variant) + " with " + std::to_string(N) + " elements");
        }
        if (fields[k].presence == Presence::Optional && items[k].kind == Value::Kind::Null) continue;
        if (!fields[k].apply(r, items[k], out)) return false;
    }
    // Excess items are reported only after all N fields have been applied, so a bad field is
    // reported first.
    if (items.size() > N) {
        return r.fail("invalid length " + std::to_string(items.size()) + ", expected " + std::to_string(N) +
                      " elements in sequence");
    }
    return true;
}

using Callout = Annotation::Callout;
using Label = Annotation::Label;
using Ruler = Annotation::Ruler;

// Engages the optional and then fills the point inside it.
bool opt_point(Reader& r, const Value& v, std::optional<Point>& out) {
    out.emplace();
    return value_point(r, v, *out);
}
bool opt_text(Reader& r, const Value& v, std::optional<std::string>& out) {
    out.emplace();
    return value_text(r, v, *out);
}

// In array form these come after the kind in this order, e.g. ["callout", at, text, label_at,
// color]. All four must be present, with null for an absent optional one.
const std::array<VField<Callout>, 4> kCalloutFields{{
    {"at", Presence::Required, apply_member<&Callout::at, value_point>},
    {"text", Presence::Required, apply_member<&Callout::text, value_text>},
    {"label_at", Presence::Optional, apply_member<&Callout::label_at, opt_point>},
    {"color", Presence::Optional, apply_member<&Callout::color, opt_text>},
}};
const std::array<VField<Label>, 3> kLabelFields{{
    {"at", Presence::Required, apply_member<&Label::at, value_point>},
    {"text", Presence::Required, apply_member<&Label::text, value_text>},
    {"color", Presence::Optional, apply_member<&Label::color, opt_text>},
}};
const std::array<VField<Ruler>, 4> kRulerFields{{
    {"from", Presence::Required, apply_member<&Ruler::from, value_point>},
    {"to", Presence::Required, apply_member<&Ruler::to, value_point>},
    {"text", Presence::Optional, apply_member<&Ruler::text, opt_text>},
    {"color", Presence::Optional, apply_member<&Ruler::color, opt_text>},
}};

// The index here is the case in build_annotation's switch: 0 Callout, 1 Label, 2 Ruler.
const std::vector<std::string_view> kAnnotationKinds{"callout", "label", "ruler"};

// The `kind` value: a string naming a variant.
bool read_kind(Reader& r, size_t& out) {
    // Only a string is accepted; unlike read_enum, there is no object form.
    if (r.peek() != '"') return invalid_type(r, "variant identifier");
    std::string text;
    if (!r.read_string(text)) return false;
    for (size_t k = 0; k < kAnnotationKinds.size(); ++k) {
        if (kAnnotationKinds[k] == text) {
            out = k;
            return true;
        }
    }
    return r.fail("unknown variant `" + text + "`, expected " + json::one_of(kAnnotationKinds));
}

// The Source type picks the interpretation: a vector of Values is positional, and key/value pairs
// go by name. out is written only on success.
template <class Source>
bool build_annotation(Reader& r, size_t kind, const Source& source, Annotation& out) {
    auto build = [&](auto variant, const auto& fields, std::string_view name) {
        bool ok = false;
        if constexpr (std::is_same_v<Source, std::vector<Value>>) {
            ok = interpret_seq(r, source, variant, fields, name);
        } else {
            (void)name;
            ok = interpret_object(r, source, variant, fields);
        }
        if (ok) out.v = std::move(variant);
        return ok;
    };
    switch (kind) {
        case 0: return build(Callout{}, kCalloutFields, "Callout");
        case 1: return build(Label{}, kLabelFields, "Label");
        // read_kind yields at most 2, so the default case covers only Ruler.
        default: return build(Ruler{}, kRulerFields, "Ruler");
    }
}

// In object form `kind` may come anywhere, as in {"text": "A", "at": [1, 2], "kind": "label"}. So
// the other members are held as parsed values until the object closes and the variant is known.
bool read_annotation(Reader& r, Annotation& out) {
    const int c = r.peek();
    if (c == '{') {
        if (!r.begin_object()) return false;
        std::optional<size_t> kind;
        std::vector<std::pair<std::string, Value>> held;
        std::string key;
        bool has = false;
        for (bool first = true;; first = false) {
            if (!r.next_key(first, key, has)) return false;
            if (!has) break;
            if (key == "kind") {
                if (kind) return r.fail("duplicate field `kind`");
                size_t k = 0;
                r.enter_key(key);
                const bool ok = r.colon() && read_kind(r, k);
                r.leave();
                if (!ok) return false;
                kind = k;
                continue;
            }
            if (!r.colon()) return false;
            held.emplace_back(std::move(key), Value{});
            if (!r.read_value(held.back().second)) return false;
        }
        if (!r.end_object()) return false;
        // A missing kind can only be found once the whole object has been read.
        if (!kind) return r.fail("missing field `kind`");
        return build_annotation(r, *kind, held, out);
    }
    // In array form the first element must be the kind, and the rest are held for positional
    // interpretation.
    if (c == '[') {
        if (!r.begin_array()) return false;
        bool has = false;
        if (!r.next_element(true, has)) return false;
        if (!has) {
            r.skip_closer(']');
            return r.fail("missing field `kind`");
        }
        size_t kind = 0;
        if (!read_kind(r, kind)) return false;
        std::vector<Value> rest;
        while (true) {
            if (!r.next_element(false, has)) return false;
            if (!has) break;
            rest.emplace_back();
            if (!r.read_value(rest.back())) return false;
        }
        if (!r.end_array()) return false;
        return build_annotation(r, kind, rest, out);
    }
    return invalid_type(r, "internally tagged enum Annotation");
}

// The value is read whole and then matched. A string becomes Expr. An object counts only if the
// key lands_on occurs exactly once and holds an array of strings. Every other shape, such as a
// number, {} or {"lands_on": ["m1", 3]}, gets the one untagged-enum message.
bool read_endpoint(Reader& r, ZEndpoint& out) {
    Value v;
    if (!r.read_value(v)) return false;
    if (v.kind == Value::Kind::String) {
        out.v = ZEndpoint::Expr{std::move(v.s)};
        return true;
    }
    if (v.kind == Value::Kind::Object) {
        const Value* list = nullptr;
        size_t count = 0;
        for (const auto& [key, value] : v.members) {
            if (key == "lands_on") {
                list = &value;
                ++count;
            }
        }
        bool ok = count == 1 && list->kind == Value::Kind::Array;
        if (ok) {
            ZEndpoint::LandsOn lands;
            for (const auto& item : list->items) {
                // After the first non-string item, ok stays false and the remaining items are not
                // copied.
                if (item.kind != Value::Kind::String) ok = false;
                if (ok) lands.lands_on.push_back(item.s);
            }
            if (ok) {
                out.v = std::move(lands);
                return true;
            }
        }
    }
    return r.fail("data did not match any variant of untagged enum ZEndpoint");
}

// Exactly two endpoints are read; fewer fails with the count that was found.
bool read_z(Reader& r, std::array<ZEndpoint, 2>& out) {
    if (r.peek() != '[') return invalid_type(r, "an array of length 2");
    if (!r.begin_array()) return false;
    bool has = false;
    for (size_t k = 0; k < 2; ++k) {
        if (!r.next_element(k == 0, has)) return false;
        if (!has) {
            r.skip_closer(']');
            return r.fail("invalid length " + std::to_string(k) + ", expected an array of length 2");
        }
        if (!read_endpoint(r, out[k])) return false;
    }
    return r.end_array();
}

// ---- records ------------------------------------------------------------------------------------

bool opt_f64(Reader& r, std::optional<double>& out) {
    out.emplace();
    return read_f64(r, *out);
}

// All six fields are Optional. read_cutaway also relies on this order when it maps a key's index
// to a slot.
const std::array<Field<Box3>, 6> kBox3Fields{{
    {"xmin", Presence::Optional, read_member<&Box3::xmin, opt_f64>},
    {"xmax", Presence::Optional, read_member<&Box3::xmax, opt_f64>},
    {"ymin", Presence::Optional, read_member<&Box3::ymin, opt_f64>},
    {"ymax", Presence::Optional, read_member<&Box3::ymax, opt_f64>},
    {"zmin", Presence::Optional, read_member<&Box3::zmin, opt_f64>},
    {"zmax", Presence::Optional, read_member<&Box3::zmax, opt_f64>},
}};

bool read_box3(Reader& r, Box3& b) { return read_record(r, b, kBox3Fields, "Box3"); }

// Object form only: `enabled`, and the box sides among the other keys once the object is read.
bool read_cutaway(Reader& r, Cutaway& out) {
    if (r.peek() != '{') return invalid_type(r, "struct Cutaway");
    if (!r.begin_object()) return false;
    bool enabled_seen = false;
    std::vector<std::pair<std::string, Value>> held;
    std::string key;
    bool has = false;
    for (bool first = true;; first = false) {
        if (!r.next_key(first, key, has)) return false;
        if (!has) break;
        if (key == "enabled") {
            if (enabled_seen) return r.fail("duplicate field `enabled`");
            enabled_seen = true;
            if (!r.colon() || !read_bool(r, out.enabled)) return false;
            continue;
        }
        if (!r.colon()) return false;
        held.emplace_back(std::move(key), Value{});
        if (!r.read_value(held.back().second)) return false;
    }
    if (!r.end_object()) return false;
    std::array<bool, 6> seen{};
    std::vector<const std::string*> foreign;
    for (const auto& [k, value] : held) {
        size_t side = 0;
        while (side < kBox3Fields.size() && kBox3Fields[side].key != k) ++side;
        if (side == kBox3Fields.size()) {
            foreign.push_back(&k);
            continue;
        }
        // Duplicates among the sides are found here, in text order, after the whole object has
        // been read.
        if (seen[side]) return r.fail("duplicate field `" + k + "`");
        seen[side] = true;
        if (value.kind == Value::Kind::Null) continue;
        double d = 0.0;
        if (!value_f64(r, value, d)) return false;
        // The slot order follows kBox3Fields. "zmax" is entry 5, so its value goes to bounds.zmax.
        std::optional<double>* slots[] = {&out.bounds.xmin, &out.bounds.xmax, &out.bounds.ymin,
                                          &out.bounds.ymax, &out.bounds.zmin, &out.bounds.zmax};
        *slots[side] = d;
    }
    // Unknown keys are reported only after every side has been applied, and only the first one in
    // text order is named.
    if (!foreign.empty()) return r.fail_on_key(*foreign.front(), "unknown field `" + *foreign.front() + "`");
    return true;
}

// Both fields are Default, so {} or [] keeps both defaults.
const std::array<Field<TechCfg>, 2> kTechFields{{
    {"expect_layers", Presence::Default,
     [](Reader& r, TechCfg& t) { return read_list<std::string>(r, t.expect_layers, read_text); }},
    {"on_missing_layer", Presence::Default,
     [](Reader& r, TechCfg& t) { return read_enum(r, t.on_missing_layer, {"error", "warn", "ignore"}); }},
}};

// z is needed whenever a units record is given. The record itself is Default in Config.
const std::array<Field<UnitsCfg>, 1> kUnitsFields{{
    {"z", Presence::Required, read_member<&UnitsCfg::z, read_text>},
}};

// "layers" is the only source name. The four bounds are each Optional here, and Config::validate
// requires all four or none.
const std::array<Field<DieCfg>, 6> kDieFields{{
    {"source", Presence::Default, [](Reader& r, DieCfg& d) { return read_enum(r, d.source, {"layers"}); }},
    {"margin", Presence::Default, read_member<&DieCfg::margin, read_f64>},
    {"xmin", Presence::Optional, read_member<&DieCfg::xmin, opt_f64>},
    {"xmax", Presence::Optional, read_member<&DieCfg::xmax, opt_f64>},
    {"ymin", Presence::Optional, read_member<&DieCfg::ymin, opt_f64>},
    {"ymax", Presence::Optional, read_member<&DieCfg::ymax, opt_f64>},
}};

// The last two fields are Optional, so the array form needs all nine elements.
const std::array<Field<SolidCfg>, 9> kSolidFields{{
    {"name", Presence::Required, read_member<&SolidCfg::name, read_text>},
    {"expr", Presence::Required, read_member<&SolidCfg::expr, read_text>},
    {"z", Presence::Required, read_member<&SolidCfg::z, read_z>},
    {"style", Presence::Required, read_member<&SolidCfg::style, read_text>},
    {"visible", Presence::Default, read_member<&SolidCfg::visible, read_bool>},
    {"fill_around", Presence::Default, read_member<&SolidCfg::fill_around, read_bool>},
    {"opacity", Presence::Default, read_member<&SolidCfg::opacity, read_f64>},
    {"draw_order", Presence::Optional,
     [](Reader& r, SolidCfg& s) {
         s.draw_order.emplace();
         // draw_order must fit in int32_t, e.g. 2147483648 fails.
         return read_int<int32_t>(r, *s.draw_order, "i32");
     }},
    {"label", Presence::Optional,
     [](Reader& r, SolidCfg& s) {
         s.label.emplace();
         return read_text(r, *s.label);
     }},
}};

bool read_solid(Reader& r, SolidCfg& s) { return read_record(r, s, kSolidFields, "SolidCfg"); }

// Both fields are Required, but the whole section is Default within ViewCfg.
const std::array<Field<Section>, 2> kSectionFields{{
    {"axis", Presence::Required, [](Reader& r, Section& s) { return read_enum(r, s.axis, {"x", "y"}); }},
    {"offset", Presence::Required, read_member<&Section::offset, read_f64>},
}};

// The first six fields are Required and the rest are Default, so the array form accepts 6 to 11
// elements.
const std::array<Field<ViewCfg>, 11> kViewFields{{
    {"mode", Presence::Required,
     [](Reader& r, ViewCfg& v) { return read_enum(r, v.mode, {"axonometric", "section"}); }},
    {"azimuth", Presence::Required, read_member<&ViewCfg::azimuth, read_f64>},
    {"elevation", Presence::Required, read_member<&ViewCfg::elevation, read_f64>},
    {"scale", Presence::Required, read_member<&ViewCfg::scale, read_f64>},
    {"z_exaggeration", Presence::Required, read_member<&ViewCfg::z_exaggeration, read_f64>},
    {"margin", Presence::Required, read_member<&ViewCfg::margin, read_f64>},
    {"background", Presence::Default, read_member<&ViewCfg::background, read_text>},
    {"clip", Presence::Default, read_member<&ViewCfg::clip, read_box3>},
    {"cutaway", Presence::Default, read_member<&ViewCfg::cutaway, read_cutaway>},
    {"section", Presence::Default,
     [](Reader& r, ViewCfg& v) { return read_record(r, v.section, kSectionFields, "Section"); }},
    {"sort", Presence::Default, [](Reader& r, ViewCfg& v) { return read_enum(r, v.sort, {"pairwise", "depth"}); }},
}};

// Every side is Required, but the shading record is Default within StyleCfg. Supplying it
// therefore means giving all five.
const std::array<Field<Shading>, 5> kShadingFields{{
    {"top", Presence::Required, read_member<&Shading::top, read_f64>},
    {"bottom", Presence::Required, read_member<&Shading::bottom, read_f64>},
    {"side_a", Presence::Required, read_member<&Shading::side_a, read_f64>},
    {"side_b", Presence::Required, read_member<&Shading::side_b, read_f64>},
    {"cut", Presence::Required, read_member<&Shading::cut, read_f64>},
}};

const std::array<Field<Stroke>, 2> kStrokeFields{{
    {"width", Presence::Required, read_member<&Stroke::width, read_f64>},
    {"opacity", Presence::Required, read_member<&Stroke::opacity, read_f64>},
}};

const std::array<Field<Legend>, 2> kLegendFields{{
    {"size", Presence::Required, read_member<&Legend::size, read_f64>},
    {"color", Presence::Required, read_member<&Legend::color, read_text>},
}};

const std::array<Field<Material>, 2> kMaterialFields{{
    {"fill", Presence::Required, read_member<&Material::fill, read_text>},
    {"stroke", Presence::Required, read_member<&Material::stroke, read_text>},
}};

// Adapts read_record to the function-pointer signature that read_map takes.
bool read_material(Reader& r, Material& m) { return read_record(r, m, kMaterialFields, "Material"); }

const std::array<Field<StyleCfg>, 5> kStyleFields{{
    {"inline_labels", Presence::Default, read_member<&StyleCfg::inline_labels, read_bool>},
    {"shading", Presence::Default,
     [](Reader& r, StyleCfg& s) { return read_record(r, s.shading, kShadingFields, "Shading"); }},
    {"stroke", Presence::Default,
     [](Reader& r, StyleCfg& s) { return read_record(r, s.stroke, kStrokeFields, "Stroke"); }},
    {"legend", Presence::Default,
     [](Reader& r, StyleCfg& s) { return read_record(r, s.legend, kLegendFields, "Legend"); }},
    {"materials", Presence::Default,
     [](Reader& r, StyleCfg& s) { return read_map<Material>(r, s.materials, read_material); }},
}};

// Only schema_version and view are Required. Whether the version value is accepted is decided
// later, in Config::validate.
const std::array<Field<Config>, 9> kConfigFields{{
    {"schema_version", Presence::Required,
     [](Reader& r, Config& c) { return read_int<uint32_t>(r, c.schema_version, "u32"); }},
    {"tech", Presence::Default, [](Reader& r, Config& c) { return read_record(r, c.tech, kTechFields, "TechCfg"); }},
    {"units", Presence::Default,
     [](Reader& r, Config& c) { return read_record(r, c.units, kUnitsFields, "UnitsCfg"); }},
    {"die", Presence::Default, [](Reader& r, Config& c) { return read_record(r, c.die, kDieFields, "DieCfg"); }},
    {"constants", Presence::Default, [](Reader& r, Config& c) { return read_map<double>(r, c.constants, read_f64); }},
    {"solid", Presence::Default, [](Reader& r, Config& c) { return read_list<SolidCfg>(r, c.solid, read_solid); }},
    {"annotation", Presence::Default,
     [](Reader& r, Config& c) { return read_list<Annotation>(r, c.annotation, read_annotation); }},
    {"view", Presence::Required, [](Reader& r, Config& c) { return read_record(r, c.view, kViewFields, "ViewCfg"); }},
    {"style", Presence::Default,
     [](Reader& r, Config& c) { return read_record(r, c.style, kStyleFields, "StyleCfg"); }},
}};

}  // namespace

// Returns the literal "none", the same word validate accepts as a material's stroke.
std::string default_none() { return "none"; }

// Parses the text into a Config through the top-level record and turns any failure into one
// message.
zor_core::expected<Config, std::string> read_json(std::string_view text) {
    Reader r(text);
    // Fields the text omits keep whatever a default-constructed Config holds.
    Config c;
    // finish is reached only after the record has been read successfully.
    if (!read_record(r, c, kConfigFields, "Config") || !r.finish()) {
        const json::Failure& f = r.failure();
        const std::string place = json::place_text(f.place);
        // A position in JSON the conversion made is no help to whoever wrote the TOML: the table
        // and key, and the TOML line where the conversion knows it (the named key's own, when the
        // failure names one), stand instead.
        const std::string named = f.key.empty() ? place : place.empty() ? f.key : place + "." + f.key;
        // find succeeds only for the exact text of a remembered conversion. named joins the place
        // and the key: "view.section" and "axis" give "view.section.axis", and an empty side
        // leaves just the other.
        if (const auto origin = toml_origin::find(text, named); origin.from_toml) {
            std::string m = f.message;
            // The message gains the place when there is one, then the TOML line when a line was
            // found for the name or one of its enclosing keys.
            if (!place.empty()) m += " in `" + place + "`";
            if (origin.line) m += " at TOML line " + std::to_string(*origin.line);
            return zor_core::unexpected(std::move(m));
        }
        // Text that did not come from a TOML conversion keeps the JSON reader's own failure text.
        return zor_core::unexpected(f.text());
    }
    return c;
}

}  // namespace zor_viz::config
