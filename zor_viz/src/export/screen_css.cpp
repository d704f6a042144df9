#include "export/screen_css.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zor_viz::export_::screening {

std::optional<double> css_number(std::string_view s, size_t& p) {
    const size_t start = p;
    size_t q = p;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    const size_t digits_start = q;
    while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
    if (q < s.size() && s[q] == '.' && q + 1 < s.size() && s[q + 1] >= '0' && s[q + 1] <= '9') {
        ++q;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
    }
    if (q == digits_start) return std::nullopt;
    if (q < s.size() && (s[q] == 'e' || s[q] == 'E')) {
        size_t e = q + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
            while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
            q = e;
        }
    }
    size_t from = start;
    if (s[from] == '+') ++from;
    double v = 0.0;
    const auto r = std::from_chars(s.data() + from, s.data() + q, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: which one the exponent's sign says.
        const size_t e = s.find_first_of("eE", from);
        const bool tiny = e != std::string_view::npos && e + 1 < q && s[e + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    p = q;
    return std::fabs(v);
}

namespace {

bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }

bool non_printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// A backslash that starts an escape: one not followed by a newline or the end.
bool starts_escape(std::string_view s, size_t p) {
    return s[p] == '\\' && p + 1 < s.size() && !newline(s[p + 1]);
}

// The escape at `p` (see starts_escape) written to `out`; the position after it. Up to six hex
// digits name a character (one blank after them belongs to the escape); any other character
// stands for itself.
size_t read_escape(std::string_view s, size_t p, std::string& out) {
    size_t k = p + 1;
    uint32_t v = 0;
    size_t n = 0;
    while (k < s.size() && n < 6 && hex_value(s[k]) >= 0) {
        v = v * 16 + static_cast<uint32_t>(hex_value(s[k]));
        ++k, ++n;
    }
    if (n == 0) {
        out += s[p + 1];
        return p + 2;
    }
    if (k < s.size() && css_space(s[k])) k += starts_with(s, k, "\r\n") ? 2 : 1;
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) v = 0xFFFD;
    zor_core::text::append_utf8(out, static_cast<char32_t>(v));
    return k;
}

// The quoted string at `p` written to `out`; the position after it. A newline inside ends it
// unclosed, the end of the text closes it.
size_t read_string(std::string_view s, size_t p, std::string& out) {
    const char quote = s[p++];
    while (p < s.size() && s[p] != quote) {
        if (newline(s[p])) return p;
        if (s[p] != '\\') {
            out += s[p++];
        } else if (p + 1 >= s.size()) {
            ++p;
        } else if (newline(s[p + 1])) {
            p += starts_with(s, p + 1, "\r\n") ? 3 : 2;  // a line continued
        } else {
            p = read_escape(s, p, out);
        }
    }
    return std::min(p + 1, s.size());
}

// The URL after "url(" at `p` written to `out`; the position after it.
size_t read_url(std::string_view s, size_t p, std::string& out) {
    while (p < s.size() && css_space(s[p])) ++p;
    if (p < s.size() && (s[p] == '"' || s[p] == '\'')) return read_string(s, p, out);
    while (p < s.size()) {
        const char c = s[p];
        if (c == ')') return p + 1;
        if (c == '\\' && starts_escape(s, p)) {
            p = read_escape(s, p, out);
            continue;
        }
        if (css_space(c) || c == '"' || c == '\'' || c == '(' || c == '\\' || non_printable(c)) {
            // Blanks may only close it; anything else makes it malformed, and the parser passes
            // over the rest up to the closing bracket.
            while (p < s.size() && s[p] != ')') p += s[p] == '\\' && p + 1 < s.size() ? 2 : 1;
            return std::min(p + 1, s.size());
        }
        out += c;
        ++p;
    }
    return p;
}

}  // namespace

std::vector<double> css_numbers(std::string_view s) {
    std::vector<double> out;
    for (size_t p = 0; p < s.size();) {
        if (const auto n = css_number(s, p)) out.push_back(*n);
        else ++p;
    }
    return out;
}

std::optional<Length> css_length(std::string_view s) {
    s = trim(s);
    size_t p = 0;
    const auto n = css_number(s, p);
    if (!n) return std::nullopt;
    const std::string unit = lowered(trim(s.substr(p)));
    if (unit == "%") return Length{*n, true};
    return Length{unit.empty() || unit == "px" ? *n : *n * 96.0, false};
}

namespace {

// A character resolved from an escape, or read inside a string or a URL, written so that no reader
// of cleaned text takes it for structure: anything of ASCII but a letter, a digit, "-", "_", a
// blank and a few marks a name or a number is made of becomes "_".
void append_plain(std::string& out, std::string_view resolved) {
    for (char c : resolved) {
        const bool plain = name_char(c) || c == ' ' || c == '.' || c == '#' || c == '%' || c == '+' || c == ',';
        out += plain ? c : '_';
    }
}

// Where the string of cleaned text opened by the quote at `i` closes (its end when it does not),
// so that nothing in it is read as structure.
size_t string_close(std::string_view cleaned, size_t i) {
    const size_t close = cleaned.find('"', i + 1);
    return close == std::string_view::npos ? cleaned.size() : close;
}

}  // namespace

std::string css_clean(std::string_view s) {
    std::string out, piece, name;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (starts_with(s, i, "/*")) {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 2;
            out += ' ';
        } else if (c == '"' || c == '\'') {
            // A string is text: "/*" or a quote of the other kind inside it starts nothing.
            piece.clear();
            i = read_string(s, i, piece);
            out += '"';
            append_plain(out, piece);
            out += '"';
        } else if (name_char(c) || starts_escape(s, i)) {
            // A whole name, escapes resolved; url( followed by anything but a quote is a URL the
            // parser takes whole up to its bracket, "/*" and quotes in it included.
            name.clear();
            while (i < s.size()) {
                if (name_char(s[i])) {
                    name += s[i++];
                } else if (starts_escape(s, i)) {
                    piece.clear();
                    i = read_escape(s, i, piece);
                    append_plain(name, piece);
                } else {
                    break;
                }
            }
            out += name;
            if (i < s.size() && s[i] == '(' && lowered(name) == "url") {
                size_t q = i + 1;
                while (q < s.size() && css_space(s[q])) ++q;
                if (q >= s.size() || (s[q] != '"' && s[q] != '\'')) {
                    piece.clear();
                    i = read_url(s, i + 1, piece);
                    out += '(';
                    append_plain(out, piece);
                    out += ')';
                }
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

uint64_t sibling_selectors(std::string_view cleaned) {
    static const std::string_view kCounting[] = {":nth-child(",     ":nth-last-child(", ":nth-of-type(",
                                                 ":nth-last-of-type(", ":first-of-type",  ":last-of-type",
                                                 ":only-of-type"};
    uint64_t n = 0;
    for (size_t i = 0; i < cleaned.size(); ++i) {
        const char c = cleaned[i];
        if (c == '"') {
            i = string_close(cleaned, i);
        } else if (c == '~') {
            n += i + 1 >= cleaned.size() || cleaned[i + 1] != '=';  // not the attribute operator ~=
        } else if (c == ':') {
            for (std::string_view k : kCounting) {
                if (lowered(cleaned.substr(i, k.size())) == k) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

bool has_at_rule(std::string_view cleaned, std::string_view rule) {
    for (size_t i = 0; i < cleaned.size(); ++i) {
        if (cleaned[i] == '"') {
            i = string_close(cleaned, i);
        } else if (cleaned[i] == '@' && lowered(cleaned.substr(i + 1, rule.size())) == rule &&
                   (i + 1 + rule.size() >= cleaned.size() || !name_char(cleaned[i + 1 + rule.size()]))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> css_urls(std::string_view s) {
    std::vector<std::string> urls;
    // Without an opening bracket there is no function, and no URL.
    if (s.find('(') == std::string_view::npos) return urls;
    std::string name, ignored;
    for (size_t i = 0; i < s.size();) {
        if (starts_with(s, i, "/*")) {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 2;
        } else if (s[i] == '"' || s[i] == '\'') {
            ignored.clear();
            i = read_string(s, i, ignored);
        } else if (name_char(s[i]) || starts_escape(s, i)) {
            // A whole name, so that "xurl(" or "url\28" is not taken for the function.
            name.clear();
            while (i < s.size()) {
                if (name_char(s[i])) {
                    name += s[i++];
                } else if (starts_escape(s, i)) {
                    i = read_escape(s, i, name);
                } else {
                    break;
                }
            }
            if (i < s.size() && s[i] == '(' && lowered(name) == "url") {
                std::string url;
                i = read_url(s, i + 1, url);
                urls.push_back(std::move(url));
            }
        } else {
            ++i;
        }
    }
    return urls;
}

size_t bracket_depth(std::string_view s) {
    if (s.find_first_of("([{") == std::string_view::npos) return 0;  // path data, numbers, names
    return cleaned_bracket_depth(css_clean(s));
}

size_t cleaned_bracket_depth(std::string_view t) {
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"') {
            i = string_close(t, i);
        } else if (c == '(' || c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace zor_viz::export_::screening
