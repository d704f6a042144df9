// TOML configurations become the JSON the renderers read. toml++ is used here and nowhere else.

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "config/toml_origin.hpp"
#include "toml_depth.hpp"
#include "toml_probe.hpp"
#include "zor_core/text.hpp"
#include "zor_viz/zor_viz.hpp"

namespace zor_viz {

using zor_core::expected;
using zor_core::unexpected;

namespace {

void write_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Renders a toml++ date, time or date-time through its stream operator, so the text is whatever
// form the library prints.
template <class T>
std::string toml_text(const T& v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Declared ahead because tables and nodes recurse into each other.
void write_node(std::string& out, const toml::node& node);

// Members are sorted by key bytes before writing, so the JSON text depends only on the keys and
// values, not on the table's iteration order. The stored pointers stay valid while `table` lives,
// which covers this whole call.
void write_table(std::string& out, const toml::table& table) {
    std::vector<std::pair<std::string_view, const toml::node*>> members;
    for (const auto& [key, value] : table) members.emplace_back(key.str(), &value);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back('{');
    for (size_t k = 0; k < members.size(); ++k) {
        // Comma before every member except the first, so an empty table writes "{}".
        if (k) out.push_back(',');
        write_string(out, members[k].first);
        out.push_back(':');
        write_node(out, *members[k].second);
    }
    out.push_back('}');
}

// Maps each node type to JSON. Arrays keep their element order, and tables go through write_table
// for sorted keys.
void write_node(std::string& out, const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: write_table(out, *node.as_table()); break;
        case toml::node_type::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : *node.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_node(out, item);
            }
            out.push_back(']');
            break;
        }
        case toml::node_type::string: write_string(out, node.as_string()->get()); break;
        // Integers are written as the decimal text of their 64-bit value.
        case toml::node_type::integer: out += std::to_string(node.as_integer()->get()); break;
        case toml::node_type::floating_point: {
            // NaN and the infinities have no JSON spelling and are written as null.
            const double v = node.as_floating_point()->get();
            // Whole numbers keep ".0": a TOML float must not turn into a JSON integer.
            out += std::isfinite(v) ? zor_core::text::fmt_debug(v) : "null";
            break;
        }
        case toml::node_type::boolean: out += node.as_boolean()->get() ? "true" : "false"; break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: {
            // Exactly one of the three casts succeeds for a given node type. The text is wrapped
            // in an object under a reserved key, so a reader can tell a TOML date or time from an
            // ordinary string.
            std::string text;
            if (const auto* d = node.as_date()) text = toml_text(d->get());
            if (const auto* t = node.as_time()) text = toml_text(t->get());
            if (const auto* dt = node.as_date_time()) text = toml_text(dt->get());
            out += "{\"$__toml_private_datetime\":";
            write_string(out, text);
            out.push_back('}');
            break;
        }
        // A node of no type is written as null.
        case toml::node_type::none: out += "null"; break;
    }
}

// Texts longer than this are not kept for their lines: a failure in them names no TOML line.
constexpr size_t kMaxKeptText = size_t{16} << 20;

// Walks every table, key and array element under the place the configuration reader names it
// with (keys joined by ".", elements as " #n"), recording the TOML line of each wanted place.
void find_lines(const toml::node& node, std::string& place, const std::vector<std::string_view>& wanted,
                std::vector<std::optional<size_t>>& lines) {
    // The root has an empty place and is never recorded. A line of 0 means toml++ holds no
    // position, so it is skipped. Only the first matching node fills each wanted entry.
    if (!place.empty() && node.source().begin.line > 0) {
        for (size_t k = 0; k < wanted.size(); ++k)
            if (!lines[k] && wanted[k] == place) lines[k] = node.source().begin.line;
    }
    // The place length is saved before descending and restored after each child, so every sibling
    // starts from the same prefix: "view" becomes "view.mode" for the child, then is cut back to
    // "view".
    const size_t keep = place.size();
    if (const auto* t = node.as_table()) {
        for (const auto& [key, value] : *t) {
            if (!place.empty()) place += '.';
            place += key.str();
            find_lines(value, place, wanted, lines);
            place.resize(keep);
        }
    } else if (const auto* a = node.as_array()) {
        size_t i = 0;
        for (const auto& item : *a) {
            // Elements count from 1 after a space and "#". A table inside an array then gets a
            // dot: "solid #1", then "solid #1.z", then "solid #1.z #2".
            place += " #" + std::to_string(++i);
            find_lines(item, place, wanted, lines);
            place.resize(keep);
        }
    }
}

// Finds lines by reading the text again: only a failure asks, and then every place is there.
std::shared_ptr<const config::toml_origin::Locate> locator(std::string_view toml_text) {
    // Texts over 16 MiB (16 << 20 bytes) get no locator, so they are not copied.
    if (toml_text.size() > kMaxKeptText) return nullptr;
    return std::make_shared<const config::toml_origin::Locate>(
        [text = std::string(toml_text)](const std::vector<std::string_view>& wanted) -> std::optional<size_t> {
            toml::table table;
            try {
                table = toml::parse(text, std::string_view("config"));
            } catch (const toml::parse_error&) {
                return std::nullopt;
            }
            // One slot per wanted place, filled at most once by find_lines.
            std::vector<std::optional<size_t>> lines(wanted.size());
            std::string place;
            find_lines(table, place, wanted, lines);
            for (const auto& l : lines)
                if (l) return l;
            return std::nullopt;
        });
}

std::string line_of(std::string_view text, size_t line) {
    size_t start = 0;
    for (size_t l = 1; l < line; ++l) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    const size_t end = text.find('\n', start);
    std::string s(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

// The reader's description: position, the offending line with a caret under the column, reason.
std::string describe(std::string_view text, size_t line, size_t column, std::string_view reason) {
    const std::string number = std::to_string(line);
    const std::string pad(number.size(), ' ');
    std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += pad + " |\n";
    out += number + " | " + line_of(text, line) + "\n";
    out += pad + " | " + std::string(column > 0 ? column - 1 : 0, ' ') + "^\n";
    out += reason;
    return out;
}

}  // namespace

// The depth scan runs before toml++ sees the text, because the parser recurses once per level.
// Then the text is parsed, and a parse error is reported with its source position. Only a
// successful parse writes JSON and remembers the locator.
expected<std::string, VizError> toml_to_json(std::string_view toml_text) {
    // The depth failure uses the same message layout as a parse error, pointing at the first level
    // past the limit.
    if (const auto deep = toml_depth::too_deep(toml_text)) {
        return unexpected(VizError::config(describe(toml_text, deep->line, deep->column,
                                                    "tables and arrays nest deeper than " +
                                                        std::to_string(toml_depth::kMaxDepth) + " levels")));
    }
    toml::table table;
    try {
        table = toml::parse(toml_text, std::string_view("config"));
    } catch (const toml::parse_error& e) {
        const auto& pos = e.source().begin;
        return unexpected(VizError::config(describe(toml_text, pos.line, pos.column, e.description())));
    }
    std::string out;
    out.reserve(128);
    write_table(out, table);
    // Pairs the produced JSON with a way to find TOML lines later. The locator is null for
    // oversized text.
    config::toml_origin::remember(out, locator(toml_text));
    return out;
}

namespace toml_probe {

// The depth scan comes first, so deep text is rejected without being parsed. A table that parses
// but has no keys, from empty or comment-only text, gives false.
bool reads_as_toml(std::string_view text) {
    if (toml_depth::too_deep(text)) return false;
    try {
        return !toml::parse(text, std::string_view("config")).empty();
    } catch (const toml::parse_error&) {
        return false;
    }
}

}  // namespace toml_probe

}  // namespace zor_viz
