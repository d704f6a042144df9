/*
 * Implements the JSON cursor: peek skips blanks, and each read or structural step checks the next
 * bytes and advances pos_. On error it records the first Failure with its line, its column and a
 * copy of the key/index path. Arrays and objects are read through begin, next and end calls, and
 * read_value recurses through those same calls, so both report errors alike. depth_ rises in enter
 * and falls in leave_level, which bounds that recursion.
 */
#include "config/json_reader.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "zor_core/text.hpp"

namespace zor_viz::config::json {

namespace {

// enter increments before comparing, so levels 1 to 127 pass and the 128th fails.
constexpr int kMaxDepth = 127;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// strtod in the "C" locale whatever the process locale says about decimal points.
double parse_c_double(const std::string& s) {
    // The locale is made on the first call and kept for the process, so '.' is the decimal point
    // even when setlocale has chosen a comma.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 are refused as lead bytes, because they could only start overlong two-byte
    // forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        // Leads above 0xF4 are refused, since any four-byte sequence they start exceeds 0x10FFFF.
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid instead of being read past the
    // end.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, UTF-16 surrogates and values past 0x10FFFF. For example, E2 82 AC
    // builds cp as 2, then 0x82, then 0x20AC, which is at least 0x800, so 3 is returned.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string describe_float(double f) { return zor_core::text::fmt_debug(f); }

std::string describe_string(std::string_view s) { return "string " + zor_core::text::quoted_debug(s); }

std::string describe(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return std::string("boolean `") + (v.b ? "true" : "false") + "`";
        case Value::Kind::Int: return "integer `" + std::to_string(v.i) + "`";
        case Value::Kind::UInt: return "integer `" + std::to_string(v.u) + "`";
        case Value::Kind::Float: return "floating point `" + describe_float(v.f) + "`";
        case Value::Kind::String: return describe_string(v.s);
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "value";
}

// Float takes the default branch; a UInt above 2^53 may round to the nearest double.
double Number::as_f64() const {
    switch (kind) {
        case Value::Kind::Int: return static_cast<double>(i);
        case Value::Kind::UInt: return static_cast<double>(u);
        default: return f;
    }
}

std::string Failure::text() const {
    std::string out = message;
    if (!place.empty()) out += " in `" + place_text(place) + "`";
    return out + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// An index step appends " #n" with n counted from 1 and no dot, while a key is joined by a dot to
// anything before it, so key solid, index 1, key name gives "solid #2.name".
std::string place_text(const std::vector<Step>& steps) {
    std::string out;
    for (const Step& s : steps) {
        if (s.is_index) {
            out += " #" + std::to_string(s.index + 1);
        } else {
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

// Each name is wrapped in backticks; three or more are comma separated after "one of ", and an
// empty list gives just "one of ".
std::string one_of(const std::vector<std::string_view>& names) {
    auto quoted = [](std::string_view n) {
        std::string q;
        q.reserve(n.size() + 2);
        q.push_back('`');
        q.append(n);
        q.push_back('`');
        return q;
    };
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (size_t k = 0; k < names.size(); ++k) {
        if (k) out += ", ";
        out += quoted(names[k]);
    }
    return out;
}

// Blanks are the four JSON white space bytes and are consumed for good. The returned byte stays in
// place and is cast through unsigned char, so it is 0 to 255 and never equals -1.
int Reader::peek() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++pos_;
            continue;
        }
        return static_cast<unsigned char>(c);
    }
    return -1;
}

bool Reader::fail(std::string message) { return fail_at(pos_, std::move(message)); }

// Checks failure_ first, so a key is never attached to an earlier failure.
bool Reader::fail_on_key(std::string_view key, std::string message) {
    if (failure_) return false;
    fail_at(pos_, std::move(message));
    failure_->key = std::string(key);
    return false;
}

bool Reader::fail_at(size_t at, std::string message) {
    // Only the first failure is kept; later calls just return false.
    if (failure_) return false;
    at = std::min(at, text_.size());
    Failure f;
    f.message = std::move(message);
    size_t line_start = 0;
    for (size_t k = 0; k < at; ++k) {
        if (text_[k] == '\n') {
            ++f.line;
            line_start = k + 1;
        }
    }
    f.column = at - line_start;
    f.place = steps_;
    failure_ = std::move(f);
    return false;
}

bool Reader::enter() {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
}

// Matches the rest of a literal byte for byte after its first letter, and fails with EOF when the
// text ends early.
bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        if (text_[pos_] != expected) return fail("expected ident");
        ++pos_;
    }
    return true;
}

bool Reader::read_literal(Value& out) {
    const int c = peek();
    if (c == 't' || c == 'f') {
        ++pos_;
        if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
        out = Value{};
        out.kind = Value::Kind::Bool;
        out.b = c == 't';
        return true;
    }
    if (c == 'n') {
        ++pos_;
        if (!parse_ident("ull")) return false;
        out = Value{};
        return true;
    }
    if (c < 0) return fail("EOF while parsing a value");
    return fail("expected value");
}

bool Reader::read_number(Number& out) {
    if (peek() < 0) return fail("EOF while parsing a value");
    const size_t start = pos_;
    const size_t n = text_.size();
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= n) return fail("EOF while parsing a value");
    // A minus must be followed by a digit, so "-" and "-x" are refused.
    if (!is_digit(text_[pos_])) return fail("invalid number");
    const size_t int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero may not be followed by another digit: "0.5" passes, while "01" fails.
        if (pos_ < n && is_digit(text_[pos_])) return fail("invalid number");
    } else {
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    const size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < n && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= n) return fail("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail("invalid number");
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= n) return fail("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail("invalid number");
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    if (!is_float) {
        uint64_t magnitude = 0;
        bool overflow = false;
        for (size_t k = int_start; k < int_end; ++k) {
            const uint64_t digit = static_cast<uint64_t>(text_[k] - '0');
            // magnitude*10+digit stays within 64 bits exactly when magnitude is at most
            // floor((UINT64_MAX-digit)/10). So 18446744073709551615 fits, while one more overflows
            // and goes to the double path below.
            if (magnitude > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (!overflow) {
            // Non-negative integers are always UInt, even 5; Int holds only negatives, and -0
            // becomes Int 0.
            if (!negative) {
                out = Number{Value::Kind::UInt, 0, magnitude, 0.0};
                return true;
            }
            // Magnitudes up to 2^63 fit as negatives. 2^63 itself needs INT64_MIN spelled out,
            // because negating it as int64_t is out of range; larger magnitudes fall through to
            // the double.
            if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
                // Two's complement wrap of the magnitude, done in unsigned arithmetic.
                const int64_t v = magnitude == static_cast<uint64_t>(INT64_MAX) + 1
                                      ? INT64_MIN
                                      : -static_cast<int64_t>(magnitude);
                out = Number{Value::Kind::Int, v, 0, 0.0};
                return true;
            }
        }
    }
    // Floats, and integers too wide for 64 bits, are parsed from the whole token including its
    // sign.
    const double v = parse_c_double(std::string(text_.substr(start, pos_ - start)));
    // Values that round to infinity, such as 1e400, are refused; values that underflow toward zero
    // are kept.
    if (!std::isfinite(v)) return fail("number out of range");
    out = Number{Value::Kind::Float, 0, 0, v};
    return true;
}

bool Reader::read_hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const int h = hex_value(text_[pos_]);
        if (h < 0) return fail("invalid escape");
        out = out * 16 + static_cast<uint32_t>(h);
        ++pos_;
    }
    return true;
}

bool Reader::read_string(std::string& out) {
    const int c0 = peek();
    if (c0 < 0) return fail("EOF while parsing a value");
    if (c0 != '"') return fail("expected value");
    ++pos_;
    out.clear();
    const size_t n = text_.size();
    while (true) {
        if (pos_ >= n) return fail("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        // Raw bytes below 0x20 must be escaped; bytes from 0x80 up are copied only as whole valid
        // UTF-8 sequences.
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            const size_t len = utf8_sequence(text_, pos_);
            if (len == 0) return fail("invalid unicode code point");
            out.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            ++pos_;
            continue;
        }
        ++pos_;
        if (pos_ >= n) return fail("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t cp = 0;
                if (!read_hex4(cp)) return false;
                // A code in DC00–DFFF cannot start a pair and is refused.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return fail("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    uint32_t low = 0;
                    if (!read_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                zor_core::text::append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default: return fail("invalid escape");
        }
    }
}

// Dispatches on the first byte. Arrays and objects go through the same step functions the schema
// reader calls, so each nested level passes through enter and its depth limit.
bool Reader::read_value(Value& out) {
    const int c = peek();
    if (c < 0) return fail("EOF while parsing a value");
    if (c == '"') {
        out = Value{};
        out.kind = Value::Kind::String;
        return read_string(out.s);
    }
    if (c == '-' || is_digit(c)) {
        Number num;
        if (!read_number(num)) return false;
        out = Value{};
        out.kind = num.kind;
        out.i = num.i;
        out.u = num.u;
        out.f = num.f;
        return true;
    }
    if (c == '[') {
        if (!begin_array()) return false;
        out = Value{};
        out.kind = Value::Kind::Array;
        bool has = false;
        for (bool first = true;; first = false) {
            if (!next_element(first, has)) return false;
            if (!has) break;
            // The element is added before it is read, so read_value fills it in place.
            out.items.emplace_back();
            if (!read_value(out.items.back())) return false;
        }
        return end_array();
    }
    if (c == '{') {
        if (!begin_object()) return false;
        out = Value{};
        out.kind = Value::Kind::Object;
        bool has = false;
        std::string key;
        for (bool first = true;; first = false) {
            if (!next_key(first, key, has)) return false;
            if (!has) break;
            if (!colon()) return false;
            // Members keep document order, and duplicate keys are all kept. key may be moved from,
            // because read_string clears it before reading the next key.
            out.members.push_back(Member{std::move(key), Value{}});
            if (!read_value(out.members.back().value)) return false;
        }
        return end_object();
    }
    return read_literal(out);
}

// For an array or object only blanks are consumed; a scalar is read whole, so the position moves
// past it.
bool Reader::describe_next(std::string& out) {
    const int c = peek();
    if (c == '[') {
        out = "sequence";
        return true;
    }
    if (c == '{') {
        out = "map";
        return true;
    }
    Value v;
    if (!read_value(v)) return false;
    out = describe(v);
    return true;
}

bool Reader::begin_array() {
    const int c = peek();
    if (c < 0) return fail("EOF while parsing a value");
    if (c != '[') return fail("expected value");
    ++pos_;
    return enter();
}

// On the first call '[' is already consumed and no comma is expected; later calls need a comma and
// refuse one that is followed by ']'.
bool Reader::next_element(bool first, bool& has) {
    int c = peek();
    if (c < 0) return fail("EOF while parsing a list");
    if (c == ']') {
        has = false;
        return true;
    }
    if (first) {
        has = true;
        return true;
    }
    if (c != ',') return fail("expected `,` or `]`");
    ++pos_;
    c = peek();
    if (c == ']') return fail("trailing comma");
    if (c < 0) return fail("EOF while parsing a value");
    has = true;
    return true;
}

// Called when the caller wants no more elements. A comma here means the array is longer than
// expected, unless ']' follows it, which is reported as a trailing comma instead.
bool Reader::end_array() {
    const int c = peek();
    if (c == ']') {
        ++pos_;
        leave_level();
        return true;
    }
    if (c < 0) return fail("EOF while parsing a list");
    if (c == ',') {
        ++pos_;
        if (peek() == ']') return fail("trailing comma");
    }
    return fail("trailing characters");
}

// Depth is lowered only when the closer is actually consumed, which keeps depth_ matched to the
// levels entered.
void Reader::skip_closer(char closer) {
    if (peek() == static_cast<unsigned char>(closer)) {
        ++pos_;
        leave_level();
    }
}

bool Reader::begin_object() {
    const int c = peek();
    if (c < 0) return fail("EOF while parsing a value");
    if (c != '{') return fail("expected value");
    ++pos_;
    return enter();
}

bool Reader::next_key(bool first, std::string& key, bool& has) {
    int c = peek();
    if (c < 0) return fail("EOF while parsing an object");
    if (c == '}') {
        has = false;
        return true;
    }
    if (!first) {
        if (c != ',') return fail("expected `,` or `}`");
        ++pos_;
        c = peek();
        if (c == '}') return fail("trailing comma");
        if (c < 0) return fail("EOF while parsing a value");
    }
    // Keys are read with read_string, so escapes in them are decoded; a number or any other token
    // here fails.
    if (c != '"') return fail("key must be a string");
    has = true;
    return read_string(key);
}

bool Reader::colon() {
    const int c = peek();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c < 0) return fail("EOF while parsing an object");
    return fail("expected `:`");
}

bool Reader::end_object() {
    const int c = peek();
    if (c == '}') {
        ++pos_;
        leave_level();
        return true;
    }
    if (c < 0) return fail("EOF while parsing an object");
    return fail("trailing characters");
}

bool Reader::finish() {
    if (peek() >= 0) return fail("trailing characters");
    return true;
}

}  // namespace zor_viz::config::json
