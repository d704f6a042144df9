// The screen reads a document in four steps: the character form (so that markup is seen in
// UTF-16 and UCS-4 documents too, and an encoding whose ASCII bytes may mean other characters is
// refused), the entities of the internal subset (their expansion counted against a bound), one
// pass over the elements with entities expanded as the parser will expand them, and the bound of
// every font size text can be laid out at. Data URLs that hold documents are screened the same
// way. Where the screen is unsure it counts high: a refused document names why.

#include "export/screen.hpp"

#include "export/crossings.hpp"
#include "export/reference_depth.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "zor_core/text.hpp"

namespace zor_viz::export_ {

namespace {

using Refusal = std::optional<std::string>;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Compressed documents (the document itself, those in its data URLs) expand to at most this many
// bytes together: compressed data URLs inside compressed documents could multiply without end.
constexpr size_t kMaxInflated = size_t{64} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool starts_with(std::string_view s, size_t at, std::string_view prefix) {
    return s.size() >= at && s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

bool starts_with_nocase(std::string_view s, size_t at, std::string_view prefix) {
    if (s.size() < at || s.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[at + i]) != prefix[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view local_name(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string quoted(std::string_view s) { return zor_core::text::quoted_debug(s.substr(0, 64)); }

// A size in a message: plain below 10^16, with an exponent above ("1e30", "inf").
std::string size_text(double v) {
    return v < 1e16 ? zor_core::text::fmt_plain(v) : zor_core::text::fmt_debug(v);
}

// Characters of UTF-8 text (in a wide document every non-ASCII unit is one byte already).
size_t characters(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// ---- character form ----------------------------------------------------------------------------

// The XML parser reads UTF-16 and UCS-4 when the first bytes say so. Markup is ASCII, so such a
// document is screened as the string of its code units, each below 0x80 kept and every other
// one written as 0x80 (which no markup character is).
Refusal narrow(std::string_view in, std::string& storage, std::string_view& out, bool& wide) {
    auto b = [&](size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : 0x100u; };
    size_t unit = 1;
    bool big_endian = false;
    size_t skip = 0;
    wide = true;
    if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) {
        unit = 4, big_endian = true, skip = 4;
    } else if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) {
        unit = 4, skip = 4;
    } else if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') {
        unit = 4, big_endian = true;
    } else if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) {
        unit = 4;
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
        unit = 2, big_endian = true, skip = 2;
    } else if (b(0) == 0xFF && b(1) == 0xFE) {
        unit = 2, skip = 2;
    } else if (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) == '?') {
        unit = 2, big_endian = true;
    } else if (b(0) == '<' && b(1) == 0 && b(2) == '?' && b(3) == 0) {
        unit = 2;
    } else if (b(0) == 0x4C && b(1) == 0x6F && b(2) == 0xA7 && b(3) == 0x94) {
        return "the document is in EBCDIC, which is not read; write it as UTF-8";
    } else {
        wide = false;
        out = starts_with(in, 0, "\xEF\xBB\xBF") ? in.substr(3) : in;
        return std::nullopt;
    }
    storage.clear();
    storage.reserve((in.size() - skip) / unit);
    for (size_t i = skip; i + unit <= in.size(); i += unit) {
        uint32_t v = 0;
        for (size_t k = 0; k < unit; ++k) {
            const uint32_t byte = static_cast<unsigned char>(in[i + (big_endian ? k : unit - 1 - k)]);
            v = (v << 8) | byte;
        }
        storage.push_back(v < 0x80 ? static_cast<char>(v) : '\x80');
    }
    out = storage;
    return std::nullopt;
}

// An encoding in which every ASCII byte means its ASCII character (or, for a wide document, one
// of the wide forms): anything else could hide markup from the screen.
bool encoding_allowed(std::string_view name, bool wide) {
    const std::string n = lowered(trim(name));
    if (wide) {
        for (const char* w : {"utf-16", "utf16", "utf-16le", "utf-16be", "ucs-2", "iso-10646-ucs-2", "utf-32",
                              "utf32", "utf-32le", "utf-32be", "ucs-4", "iso-10646-ucs-4"}) {
            if (n == w) return true;
        }
        return false;
    }
    for (const char* a : {"utf-8", "utf8", "us-ascii", "ascii", "latin1", "latin-1", "iso-latin-1"}) {
        if (n == a) return true;
    }
    for (const char* family : {"iso-8859-", "iso8859-", "iso_8859-", "windows-125", "cp125"}) {
        const size_t k = std::strlen(family);
        if (n.size() > k && n.compare(0, k, family) == 0 &&
            std::all_of(n.begin() + static_cast<std::ptrdiff_t>(k), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

Refusal check_encoding(std::string_view doc, bool wide) {
    if (!starts_with(doc, 0, "<?xml") || doc.size() < 6 || !is_space(doc[5])) return std::nullopt;
    const size_t end = doc.find("?>");
    const std::string_view decl = doc.substr(0, end);
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return std::nullopt;
    size_t p = at + 8;
    while (p < decl.size() && is_space(decl[p])) ++p;
    if (p >= decl.size() || decl[p] != '=') return std::nullopt;
    ++p;
    while (p < decl.size() && is_space(decl[p])) ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::nullopt;
    const size_t close = decl.find(decl[p], p + 1);
    const std::string_view name = decl.substr(p + 1, close == std::string_view::npos ? 0 : close - p - 1);
    if (encoding_allowed(name, wide)) return std::nullopt;
    return "the document's encoding " + quoted(name) + " is not read; write it as UTF-8";
}

// ---- entities ------------------------------------------------------------------------------------

struct Entity {
    std::string text;  // the replacement text: character references resolved, entity references kept
    uint64_t expanded = 0;
};
// The entities by name, and their names in the order of declaration.
struct Entities {
    std::unordered_map<std::string, Entity> by_name;
    std::vector<std::string> order;
    bool empty() const { return by_name.empty(); }
    auto end() const { return by_name.end(); }
    auto find(const std::string& name) const { return by_name.find(name); }
    auto find(const std::string& name) { return by_name.find(name); }
};

// "&name;" at `at`: the name, empty when there is none.
std::string_view reference_at(std::string_view s, size_t at, size_t& end) {
    size_t p = at + 1;
    while (p < s.size() && s[p] != ';' && !is_space(s[p]) && s[p] != '&' && s[p] != '<' &&
           s[p] != '"' && s[p] != '\'') {
        ++p;
    }
    if (p >= s.size() || s[p] != ';' || p == at + 1) return {};
    end = p + 1;
    return s.substr(at + 1, p - at - 1);
}

// The character a reference names ("#60", "#x3C", "lt"), or nothing.
std::optional<char32_t> character(std::string_view name) {
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "amp") return U'&';
    if (name == "apos") return U'\'';
    if (name == "quot") return U'"';
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    uint32_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || v > 0x10FFFF) return std::nullopt;
    return static_cast<char32_t>(v);
}

void append_char(std::string& out, char32_t c) {
    if (c == 0) return;
    zor_core::text::append_utf8(out, c);
}

// The DOCTYPE's internal subset, located by reading the prolog as the parser does.
std::optional<std::pair<size_t, size_t>> internal_subset(std::string_view doc, size_t& prolog_end) {
    size_t p = 0;
    prolog_end = 0;
    while (p < doc.size()) {
        while (p < doc.size() && is_space(doc[p])) ++p;
        if (starts_with(doc, p, "<?")) {
            const size_t e = doc.find("?>", p + 2);
            p = e == std::string_view::npos ? doc.size() : e + 2;
        } else if (starts_with(doc, p, "<!--")) {
            const size_t e = doc.find("-->", p + 4);
            p = e == std::string_view::npos ? doc.size() : e + 3;
        } else if (starts_with(doc, p, "<!DOCTYPE")) {
            p += 9;
            std::optional<std::pair<size_t, size_t>> subset;
            while (p < doc.size() && doc[p] != '>') {
                const char c = doc[p];
                if (c == '"' || c == '\'') {
                    const size_t e = doc.find(c, p + 1);
                    p = e == std::string_view::npos ? doc.size() : e + 1;
                } else if (c == '[') {
                    const size_t begin = ++p;
                    while (p < doc.size() && doc[p] != ']') {
                        if (starts_with(doc, p, "<!--")) {
                            const size_t e = doc.find("-->", p + 4);
                            p = e == std::string_view::npos ? doc.size() : e + 3;
                        } else if (starts_with(doc, p, "<?")) {
                            const size_t e = doc.find("?>", p + 2);
                            p = e == std::string_view::npos ? doc.size() : e + 2;
                        } else if (doc[p] == '"' || doc[p] == '\'') {
                            const size_t e = doc.find(doc[p], p + 1);
                            p = e == std::string_view::npos ? doc.size() : e + 1;
                        } else {
                            ++p;
                        }
                    }
                    subset = std::make_pair(begin, std::min(p, doc.size()));
                    if (p < doc.size()) ++p;
                } else {
                    ++p;
                }
            }
            prolog_end = std::min(p + 1, doc.size());
            return subset;
        } else {
            break;
        }
    }
    prolog_end = p;
    return std::nullopt;
}

// The entity declarations of the internal subset. Declarations are read where the parser reads
// them, skipping comments, processing instructions and quoted literals.
Refusal read_entities(std::string_view doc, std::pair<size_t, size_t> subset, Entities& out) {
    size_t p = subset.first;
    const size_t end = subset.second;
    while (p < end) {
        if (starts_with(doc, p, "<!--")) {
            const size_t e = doc.find("-->", p + 4);
            p = e == std::string_view::npos ? end : e + 3;
            continue;
        }
        if (starts_with(doc, p, "<?")) {
            const size_t e = doc.find("?>", p + 2);
            p = e == std::string_view::npos ? end : e + 2;
            continue;
        }
        if (doc[p] == '"' || doc[p] == '\'') {
            const size_t e = doc.find(doc[p], p + 1);
            p = e == std::string_view::npos ? end : e + 1;
            continue;
        }
        if (!starts_with(doc, p, "<!ENTITY")) {
            ++p;
            continue;
        }
        p += 8;
        while (p < end && is_space(doc[p])) ++p;
        const bool parameter = p < end && doc[p] == '%';
        if (parameter) {
            ++p;
            while (p < end && is_space(doc[p])) ++p;
        }
        const size_t name_start = p;
        while (p < end && !is_space(doc[p]) && doc[p] != '"' && doc[p] != '\'' && doc[p] != '>') ++p;
        const std::string name(doc.substr(name_start, p - name_start));
        if (parameter) return "the document declares the parameter entity " + quoted(name) + ", which is not read";
        while (p < end && is_space(doc[p])) ++p;
        if (p < end && (doc[p] == '"' || doc[p] == '\'')) {
            const size_t close = doc.find(doc[p], p + 1);
            const size_t stop = close == std::string_view::npos || close > end ? end : close;
            const std::string_view literal = doc.substr(p + 1, stop - p - 1);
            p = stop + 1;
            // Character references are resolved when the entity is declared; a "&#38;" so becomes a
            // reference that is expanded where the entity is used.
            Entity e;
            for (size_t i = 0; i < literal.size(); ++i) {
                size_t ref_end = 0;
                if (literal[i] == '&' && i + 1 < literal.size() && literal[i + 1] == '#') {
                    const std::string_view ref = reference_at(literal, i, ref_end);
                    if (const auto c = ref.empty() ? std::nullopt : character(ref)) {
                        append_char(e.text, *c);
                        i = ref_end - 1;
                        continue;
                    }
                }
                e.text += literal[i];
            }
            // The first declaration of a name binds.
            if (out.by_name.emplace(name, std::move(e)).second) out.order.push_back(name);
        } else if (starts_with(doc, p, "SYSTEM") || starts_with(doc, p, "PUBLIC")) {
            return "the document declares the external entity " + quoted(name) + ", which is never read";
        }
    }
    return std::nullopt;
}

// How many characters each entity expands to (saturating past the bound); a cycle is refused.
Refusal measure_entities(Entities& entities) {
    enum : uint8_t { kNew, kActive, kDone };
    std::unordered_map<const Entity*, uint8_t> state;
    for (const std::string& root_name : entities.order) {
        Entity& root = entities.by_name.at(root_name);
        if (state[&root] == kDone) continue;
        struct Frame {
            Entity* e;
            size_t pos;
        };
        std::vector<Frame> stack{{&root, 0}};
        state[&root] = kActive;
        root.expanded = 0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            const std::string& t = f.e->text;
            if (f.pos >= t.size()) {
                state[f.e] = kDone;
                const uint64_t n = f.e->expanded;
                stack.pop_back();
                if (!stack.empty()) {
                    Entity* parent = stack.back().e;
                    parent->expanded = std::min(parent->expanded + n, kMaxEntityExpansion + 1);
                }
                continue;
            }
            size_t ref_end = 0;
            const std::string_view name = t[f.pos] == '&' ? reference_at(t, f.pos, ref_end) : std::string_view{};
            const auto it = name.empty() ? entities.by_name.end() : entities.by_name.find(std::string(name));
            if (it == entities.by_name.end()) {
                f.e->expanded = std::min(f.e->expanded + 1, kMaxEntityExpansion + 1);
                ++f.pos;
                continue;
            }
            f.pos = ref_end;
            Entity* child = &it->second;
            const uint8_t s = state[child];
            if (s == kActive) return "the entity " + quoted(it->first) + " refers to itself";
            if (s == kDone) {
                f.e->expanded = std::min(f.e->expanded + child->expanded, kMaxEntityExpansion + 1);
                continue;
            }
            state[child] = kActive;
            child->expanded = 0;
            stack.push_back({child, 0});
        }
    }
    return std::nullopt;
}

// Every reference in the body, each to its whole expansion.
Refusal count_expansion(std::string_view body, const Entities& entities) {
    if (entities.empty()) return std::nullopt;
    uint64_t total = 0;
    for (size_t p = body.find('&'); p != std::string_view::npos; p = body.find('&', p + 1)) {
        size_t end = 0;
        const std::string_view name = reference_at(body, p, end);
        if (name.empty()) continue;
        const auto it = entities.find(std::string(name));
        if (it == entities.end()) continue;
        total = std::min(total + it->second.expanded, kMaxEntityExpansion + 1);
        if (total > kMaxEntityExpansion) {
            return "entity references expand to more than " + std::to_string(kMaxEntityExpansion) + " characters";
        }
    }
    return std::nullopt;
}

// Text with character and entity references resolved, as an attribute value or character data.
std::string resolve(std::string_view s, const Entities& entities) {
    std::string out;
    struct Source {
        std::string_view text;
        size_t pos;
    };
    std::vector<Source> stack{{s, 0}};
    while (!stack.empty()) {
        Source& src = stack.back();
        if (src.pos >= src.text.size()) {
            stack.pop_back();
            continue;
        }
        const size_t amp = src.text.find('&', src.pos);
        if (amp == std::string_view::npos) {
            out.append(src.text.substr(src.pos));
            src.pos = src.text.size();
            continue;
        }
        out.append(src.text.substr(src.pos, amp - src.pos));
        size_t end = 0;
        const std::string_view name = reference_at(src.text, amp, end);
        if (name.empty()) {
            out += '&';
            src.pos = amp + 1;
            continue;
        }
        src.pos = end;
        if (const auto c = character(name)) {
            append_char(out, *c);
        } else if (const auto it = entities.find(std::string(name)); it != entities.end()) {
            stack.push_back({it->second.text, 0});  // acyclic: measured before
        }
    }
    return out;
}

// ---- numbers, style sheets and font sizes ---------------------------------------------------------

// A CSS number at `p` (sign, digits, fraction, exponent); an overflowing one is infinite.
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

// Style text as the CSS parser reads it: comments dropped, escapes resolved.
std::string css_clean(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 1;
            out += ' ';
            continue;
        }
        if (s[i] == '\\' && i + 1 < s.size()) {
            size_t k = i + 1;
            uint32_t v = 0;
            size_t n = 0;
            while (k < s.size() && n < 6 && std::isxdigit(static_cast<unsigned char>(s[k]))) {
                v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(s[k]))
                                                       ? s[k] - '0'
                                                       : lower(s[k]) - 'a' + 10);
                ++k, ++n;
            }
            if (n > 0) {
                if (k < s.size() && is_space(s[k])) ++k;
                append_char(out, v <= 0x10FFFF ? static_cast<char32_t>(v) : U'\uFFFD');
                i = k - 1;
            } else {
                out += s[i + 1];
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

// The largest absolute size (in pixels) and the largest factor on the inherited size that a
// font-size or font value can set. Unknown units count as the largest of either kind.
struct FontBound {
    double absolute = 0.0;
    double relative = 1.0;
    void take(const FontBound& o) {
        absolute = std::max(absolute, o.absolute);
        relative = std::max(relative, o.relative);
    }
};

FontBound font_value(std::string_view v) {
    FontBound b;
    size_t p = 0;
    while (p < v.size()) {
        const char c = v[p];
        if (c == '"' || c == '\'') {
            // A family name: no size in it.
            const size_t close = v.find(c, p + 1);
            p = close == std::string_view::npos ? v.size() : close + 1;
            continue;
        }
        if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-') {
            size_t q = p;
            const auto n = css_number(v, q);
            if (!n) {
                ++p;
                continue;
            }
            size_t u = q;
            while (u < v.size() && (std::isalpha(static_cast<unsigned char>(v[u])) || v[u] == '%')) ++u;
            const std::string unit = lowered(v.substr(q, u - q));
            p = u;
            const double x = *n;
            if (unit.empty() || unit == "px") b.absolute = std::max(b.absolute, x);
            else if (unit == "pt") b.absolute = std::max(b.absolute, x * 4.0 / 3.0);
            else if (unit == "pc") b.absolute = std::max(b.absolute, x * 16.0);
            else if (unit == "in") b.absolute = std::max(b.absolute, x * 96.0);
            else if (unit == "cm") b.absolute = std::max(b.absolute, x * 96.0 / 2.54);
            else if (unit == "mm") b.absolute = std::max(b.absolute, x * 96.0 / 25.4);
            else if (unit == "q") b.absolute = std::max(b.absolute, x * 96.0 / 101.6);
            else if (unit == "em" || unit == "ex" || unit == "rem") b.relative = std::max(b.relative, x);
            else if (unit == "%") b.relative = std::max(b.relative, x / 100.0);
            else {
                b.absolute = std::max(b.absolute, x * 96.0);
                b.relative = std::max(b.relative, x);
            }
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t q = p;
            while (q < v.size() && (std::isalnum(static_cast<unsigned char>(v[q])) || v[q] == '-')) ++q;
            const std::string word = lowered(v.substr(p, q - p));
            if (word == "larger") b.relative = std::max(b.relative, 1.2);
            else if (word.find("large") != std::string::npos || word.find("small") != std::string::npos ||
                     word == "medium") {
                b.absolute = std::max(b.absolute, 24.0);
            }
            p = q;
            continue;
        }
        ++p;
    }
    return b;
}

// Every `property: value` of cleaned style text, selectors or not, the property lowered.
template <class Take>
void each_declaration(std::string_view t, Take&& take) {
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != ';' && t[i] != '{' && t[i] != '}') continue;
        const std::string_view decl = t.substr(start, i - start);
        start = i + 1;
        const size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        take(lowered(trim(decl.substr(0, colon))), decl.substr(colon + 1));
    }
}

// The font declarations of style text (a style attribute or a style sheet, selectors or not).
// Sets `import` when the sheet would load another.
FontBound css_fonts(std::string_view css, bool& import) {
    const std::string t = css_clean(css);
    const std::string lower_t = lowered(t);
    if (lower_t.find("@import") != std::string::npos) import = true;
    FontBound b;
    each_declaration(t, [&](const std::string& prop, std::string_view value) {
        if (prop == "font-size" || prop == "font") b.take(font_value(value));
    });
    return b;
}

// The largest stroke width a stroke-width value can set: absolute lengths in pixels, and the
// factors on the font size (em, ex) and on the viewport's size (%). Unknown units count high.
struct StrokeBound {
    double absolute = 0.0;
    double em = 0.0;
    double percent = 0.0;
    bool declared = false;
    void take(const StrokeBound& o) {
        absolute = std::max(absolute, o.absolute);
        em = std::max(em, o.em);
        percent = std::max(percent, o.percent);
        declared = declared || o.declared;
    }
    double width(double font, double extent) const {
        return std::max({absolute, em * font, percent / 100.0 * extent});
    }
};

StrokeBound stroke_value(std::string_view v) {
    StrokeBound b;
    v = trim(v);
    size_t p = 0;
    const auto n = css_number(v, p);
    if (!n) return b;  // "inherit" and what the renderer cannot read leave the inherited width
    b.declared = true;
    const std::string unit = lowered(trim(v.substr(p)));
    const double x = *n;
    if (unit.empty() || unit == "px") b.absolute = x;
    else if (unit == "pt") b.absolute = x * 4.0 / 3.0;
    else if (unit == "pc") b.absolute = x * 16.0;
    else if (unit == "in") b.absolute = x * 96.0;
    else if (unit == "cm") b.absolute = x * 96.0 / 2.54;
    else if (unit == "mm") b.absolute = x * 96.0 / 25.4;
    else if (unit == "q") b.absolute = x * 96.0 / 101.6;
    else if (unit == "em" || unit == "ex" || unit == "rem") b.em = x;
    else if (unit == "%") b.percent = x;
    else b.absolute = x * 96.0, b.em = x, b.percent = x;
    return b;
}

// The stroke-width declarations of style text (selectors or not).
StrokeBound css_strokes(std::string_view css) {
    const std::string t = css_clean(css);
    StrokeBound b;
    each_declaration(t, [&](const std::string& prop, std::string_view value) {
        if (prop == "stroke-width") b.take(stroke_value(value));
    });
    return b;
}

// The most a transform list can stretch a length: the product of each transform's largest
// stretch (the spectral norm of its matrix). A list the renderer cannot read stretches nothing.
double transform_stretch(std::string_view v) {
    double stretch = 1.0;
    size_t p = 0;
    while (p < v.size()) {
        while (p < v.size() && (is_space(v[p]) || v[p] == ',')) ++p;
        size_t q = p;
        while (q < v.size() && std::isalpha(static_cast<unsigned char>(v[q]))) ++q;
        const std::string name = lowered(v.substr(p, q - p));
        const size_t open = v.find('(', q);
        const size_t close = open == std::string_view::npos ? open : v.find(')', open);
        if (name.empty() || close == std::string_view::npos) break;
        std::vector<double> args;
        const std::string_view inner = v.substr(open + 1, close - open - 1);
        for (size_t k = 0; k < inner.size();) {
            if (is_space(inner[k]) || inner[k] == ',') {
                ++k;
                continue;
            }
            size_t at = k;
            bool negative = inner[k] == '-';
            const auto n = css_number(inner, at);
            if (!n) break;
            args.push_back(negative ? -*n : *n);
            k = at;
        }
        double s = 1.0;
        auto norm = [](double a, double b, double c, double d) {
            const double f = a * a + b * b + c * c + d * d, det = a * d - b * c;
            return std::sqrt((f + std::sqrt(std::max(0.0, f * f - 4.0 * det * det))) / 2.0);
        };
        if (name == "matrix" && args.size() >= 4) s = norm(args[0], args[1], args[2], args[3]);
        else if (name == "scale" && !args.empty()) s = std::max(std::fabs(args[0]), std::fabs(args.size() > 1 ? args[1] : args[0]));
        else if ((name == "skewx" || name == "skewy") && !args.empty()) {
            const double t = std::tan(args[0] * 3.14159265358979323846 / 180.0);
            s = norm(1.0, 0.0, t, 1.0);
        }
        if (std::isnan(s)) s = std::numeric_limits<double>::infinity();
        stretch *= s;
        p = close + 1;
    }
    return stretch;
}

// ---- data URLs --------------------------------------------------------------------------------------

// `budget` is what all compressed documents of the screen may still expand to.
std::optional<std::string> inflate_gzip(std::string_view data, size_t& budget, bool& too_big) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), std::numeric_limits<uInt>::max()));
    char buf[65536];
    int st = Z_OK;
    while (st == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        st = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > budget) {
            too_big = true;
            break;
        }
        if (st == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

struct Payload {
    std::string data;
    bool document = false;  // what the renderer would read as an SVG document
};

// The payload of the data URL starting at `url` ("data:..."), read to the end of `url`.
std::optional<Payload> data_url(std::string_view url) {
    const size_t comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string header = lowered(url.substr(5, comma - 5));
    const bool b64 = header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0;
    const std::string_view rest = url.substr(comma + 1);
    Payload out;
    if (b64) {
        uint32_t acc = 0;
        int bits = 0;
        for (char c : rest) {
            if (is_space(c)) continue;
            if (c == '=') break;
            const int v = base64_value(c);
            if (v < 0) break;
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.data += static_cast<char>((acc >> bits) & 0xFF);
            }
        }
    } else {
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
                out.data += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out.data += rest[i];
            }
        }
    }
    size_t first = 0;
    while (first < out.data.size() && is_space(out.data[first])) ++first;
    out.document = header.find("svg") != std::string::npos || header.find("xml") != std::string::npos ||
                   starts_with(out.data, 0, "\x1f\x8b") || starts_with(out.data, first, "<") ||
                   starts_with(out.data, 0, "\xEF\xBB\xBF") || starts_with(out.data, 0, "\xFE\xFF") ||
                   starts_with(out.data, 0, "\xFF\xFE");
    return out;
}

// ---- references and brackets -------------------------------------------------------------------

// How deep the brackets of style text or an attribute value nest, quoted text and comments aside.
size_t bracket_depth(std::string_view s) {
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            const size_t close = s.find(c, i + 1);
            i = close == std::string_view::npos ? s.size() : close;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? s.size() : close + 1;
        } else if (c == '\\') {
            ++i;
        } else if (c == '(' || c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The ids named by every url(#id) of a value.
template <class Take>
void each_url_id(std::string_view v, Take&& take) {
    for (size_t p = v.find("url("); p != std::string_view::npos; p = v.find("url(", p + 4)) {
        size_t q = p + 4;
        while (q < v.size() && is_space(v[q])) ++q;
        if (q < v.size() && (v[q] == '"' || v[q] == '\'')) ++q;
        if (q >= v.size() || v[q] != '#') continue;
        const size_t id0 = ++q;
        while (q < v.size() && v[q] != ')' && v[q] != '"' && v[q] != '\'' && !is_space(v[q])) ++q;
        if (q > id0) take(v.substr(id0, q - id0));
    }
}

// A font-family (or font) declaration of style text that names too many families.
Refusal family_count(std::string_view css) {
    Refusal out;
    each_declaration(css, [&](const std::string& prop, std::string_view value) {
        if (out || (prop != "font-family" && prop != "font")) return;
        const size_t names = 1 + static_cast<size_t>(std::count(value.begin(), value.end(), ','));
        if (names > kMaxFontFamilies) {
            out = "a " + prop + " names " + std::to_string(names) + " font families, more than the " +
                  std::to_string(kMaxFontFamilies) + " the text renderer looks through";
        }
    });
    return out;
}

// Text of `characters` in runs whose squared lengths sum to `cost`, when it is too much to lay out.
Refusal text_refusal(uint64_t characters, uint64_t cost) {
    if (characters > kMaxTextCharacters) {
        return "the texts hold more than " + std::to_string(kMaxTextCharacters) +
               " characters, more than the text renderer lays out in reasonable time";
    }
    if (cost > kMaxTextCost) {
        return "the texts hold runs of characters that take longer to lay out than " +
               std::to_string(kMaxTextCost / kMaxTextRun / kMaxTextRun) + " runs of " + std::to_string(kMaxTextRun) +
               " characters, more than the text renderer lays out in reasonable time (the cost of a run grows "
               "with the square of its length)";
    }
    return std::nullopt;
}

Refusal crossing_refusal(uint64_t crossings) {
    return "the segments of the paths cross each other about " + std::to_string(crossings) + " times, more than the " +
           std::to_string(kMaxCrossings) + " crossings the renderer sorts out in reasonable time";
}

// ---- the element pass ----------------------------------------------------------------------------

struct Node {
    uint32_t parent = kNone;
    uint32_t first_child = kNone;
    uint32_t last_child = kNone;
    uint32_t next_sibling = kNone;
    FontBound font;
    StrokeBound stroke;
    double stretch = 1.0;  // of the element's own transform
    // The viewport an element with a viewBox maps it onto (a nested svg, a symbol, a marker, a
    // pattern): the smaller side of the viewBox, the larger given side of the viewport, and the
    // larger side given in percent of the viewport around it.
    double view_box = 0.0;
    double view_size = 0.0;
    double view_percent = 0.0;
    bool marker_strokes = false;  // a marker drawn in units of the stroke width of what it marks
    bool text = false;
    uint32_t stops = 0;  // of a gradient
    uint64_t characters = 0;  // of the text the element holds itself
    uint64_t text_cost = 0;   // the squares of its runs' lengths
    uint64_t crossings = 0;   // of its path's segments, estimated
};

struct Open {
    uint32_t node;
    bool filter = false;
    bool style = false;
    uint32_t primitives = 0;  // filter primitives seen so far in a filter
    bool gradient = false;
    uint64_t stops = 0;       // stop elements seen so far in a gradient
};

const char* const kStandardInputs[] = {"SourceGraphic", "SourceAlpha", "BackgroundImage", "BackgroundAlpha",
                                       "FillPaint", "StrokePaint"};

// Numbers in a path's data or a point list: each run of digits and points that follows neither.
uint64_t numbers_in(std::string_view v) {
    uint64_t n = 0;
    bool in_number = false;
    for (char c : v) {
        const bool part = (c >= '0' && c <= '9') || c == '.';
        n += part && !in_number;
        in_number = part || ((c == 'e' || c == 'E') && in_number);
    }
    return n;
}

class Document {
public:
    Document(std::string_view doc, const Entities& entities, int depth, SvgTally& tally)
        : doc_(doc), entities_(entities), depth_(depth), tally_(tally) {}

    Refusal read(size_t from);
    // The largest font size text may be laid out at, the document's root inheriting `initial`;
    // with `any` the largest any element may take (what a document it refers to inherits).
    // With `drawn`, the size is the one it is drawn at, through the transforms above it.
    // Through a viewBox, an element referred to by url (drawn in the space of the element that
    // refers to it) and a marker drawn in units of a stroke as wide as `strokes`.
    double font_bound(double initial, bool any, bool drawn = false, double strokes = 1.0) const;
    // The widest stroke any element may be drawn with, in the root's units, through the
    // transforms above it; `font` bounds the font size of every element.
    double stroke_bound(double font) const;
    // What the document costs as drawn, each use drawing its target again: characters of text,
    // the squares of the text's runs, crossings of path segments, the squares of the stops of
    // every gradient painting.
    struct Drawn {
        uint64_t characters = 0, text_cost = 0, crossings = 0, stop_work = 0;
    };
    Drawn drawn() const;
    const std::vector<Payload>& payloads() const { return payloads_; }
    // The longest chain of elements each held by or referred to by the one before.
    ChainDepth chain() const;
    // Per element, the square of the stops of every gradient it is painted with, summed (a style
    // sheet's gradients counted for every element).
    std::vector<uint64_t> stop_work() const;

private:
    // Walks the element tree, use targets drawn as if inside their use, each node left once
    // after all below it: `fold(parent, child)` for every finished child (an edge back into an
    // open node, a use leading into itself, is never drawn and is skipped), `leave(node)` when
    // a node is done, `root_done(root)` after each tree.
    template <class Fold, class Leave, class Root>
    void post_order(Fold&& fold, Leave&& leave, Root&& root_done) const;
    // How much the element's viewBox stretches what it holds onto its viewport.
    double view_stretch(const Node& node) const;
    // Elements some element or the style sheet refers to by url.
    std::vector<bool> url_targets() const;

    std::string_view doc_;
    const Entities& entities_;
    int depth_;
    SvgTally& tally_;
    std::vector<Node> nodes_;
    std::vector<Open> open_;
    std::unordered_map<std::string, std::vector<uint32_t>> ids_;
    std::vector<std::pair<uint32_t, std::string>> uses_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> use_targets_;
    std::string style_text_;
    size_t run_ = 0;  // characters of the current run inside text
    FontBound sheets_;
    StrokeBound sheet_strokes_;
    double extent_ = 0.0;  // the largest number of the root's width, height and viewBox
    double lengths_ = 0.0;  // the largest size of any viewport and any viewBox's number
    bool import_ = false;
    Refusal url_refusal_;
    std::vector<Payload> payloads_;
    struct PendingReference {
        uint32_t from;
        std::string id;
        uint32_t kind;
    };
    std::vector<PendingReference> references_;
    std::vector<std::string> sheet_ids_;
    std::vector<std::string> kinds_;
    std::unordered_map<std::string, uint32_t> kind_index_;

    void refer(uint32_t from, std::string_view id, std::string_view kind);

    Refusal start(std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& attrs,
                  bool empty);
    void end();
    Refusal scan_urls(std::string_view value, bool whole);
    Refusal character_data(std::string_view text);
    void link_uses();
};

// Character data of the open element: kept when it is a style sheet, counted when it is text.
Refusal Document::character_data(std::string_view text) {
    if (open_.empty()) return std::nullopt;
    if (open_.back().style) style_text_.append(text);
    if (nodes_[open_.back().node].text) {
        const size_t n = characters(text);
        tally_.characters += n;
        const uint64_t cost = 2 * uint64_t{run_} * n + uint64_t{n} * n;
        tally_.text_cost += cost;
        nodes_[open_.back().node].characters += n;
        nodes_[open_.back().node].text_cost += cost;
        run_ += n;
        if (run_ > kMaxTextRun) {
            return "a text holds a run of more than " + std::to_string(kMaxTextRun) +
                   " characters that no element splits, more than the text renderer lays out in reasonable time "
                   "(split it with tspan elements)";
        }
        if (auto r = text_refusal(tally_.characters, tally_.text_cost)) return r;
    }
    return std::nullopt;
}

Refusal Document::scan_urls(std::string_view value, bool whole) {
    for (size_t p = 0; p + 5 <= value.size(); ++p) {
        if (!starts_with_nocase(value, p, "data:")) continue;
        std::string_view url = value.substr(p);
        if (!whole) {
            // Inside url(...): up to the closing quote or parenthesis.
            const size_t stop = url.find_first_of(")\"'");
            if (stop != std::string_view::npos) url = url.substr(0, stop);
        }
        if (auto payload = data_url(url); payload && payload->document) {
            if (depth_ + 1 > kMaxNestedDocuments) {
                return "documents in data URLs nest more than " + std::to_string(kMaxNestedDocuments) + " deep";
            }
            payloads_.push_back(std::move(*payload));
        }
        if (whole) break;
    }
    return std::nullopt;
}

Refusal Document::start(std::string_view qname, const std::vector<std::pair<std::string_view, std::string>>& attrs,
                        bool empty) {
    const std::string_view name = local_name(qname);
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    Node node;
    node.parent = open_.empty() ? kNone : open_.back().node;
    node.text = name == "text" || name == "tspan" || name == "textPath" || name == "tref";
    node.marker_strokes = name == "marker";
    bool pattern_in_box = name == "pattern";  // a pattern's size is a fraction of what it paints
    if (name == "include") return std::string("XInclude is not read");
    ++tally_.elements;
    tally_.texts += node.text;
    std::string_view in_attr;
    bool has_in = false;
    for (const auto& [aname, value] : attrs) {
        const std::string_view local = local_name(aname);
        if (local == "d" || local == "points") {
            const uint64_t n = numbers_in(value);
            tally_.geometry_bytes += value.size();
            tally_.numbers += n;
            tally_.largest_numbers = std::max(tally_.largest_numbers, n);
            node.crossings = estimated_crossings(value, local == "points");
            tally_.crossings += node.crossings;
            if (tally_.crossings > kMaxCrossings) return crossing_refusal(tally_.crossings);
        }
        if (local == "font-size") node.font.take(font_value(css_clean(value)));
        if (local == "font-family" || local == "font" || local == "style") {
            if (auto r = family_count(local == "style" ? css_clean(value) : "font-family:" + css_clean(value))) return r;
        }
        if (local == "style") {
            node.font.take(css_fonts(value, import_));
            node.stroke.take(css_strokes(value));
        }
        if (local == "stroke-width") node.stroke.take(stroke_value(css_clean(value)));
        if (local == "transform") node.stretch *= transform_stretch(value);
        if (local == "viewBox") {
            std::vector<double> box;
            for (size_t p = 0; p < value.size();) {
                if (auto v = css_number(value, p)) box.push_back(*v);
                else ++p;
            }
            if (box.size() == 4) node.view_box = std::min(box[2], box[3]);
            for (double v : box) lengths_ = std::max(lengths_, std::fabs(v));
        }
        if (name == "marker" && local == "markerUnits") node.marker_strokes = trim(value) != "userSpaceOnUse";
        if (name == "pattern" && local == "patternUnits") pattern_in_box = trim(value) != "userSpaceOnUse";
        if ((name == "marker") ? (local == "markerWidth" || local == "markerHeight")
                               : ((local == "width" || local == "height") &&
                                  (name == "svg" || name == "symbol" || name == "pattern" || name == "use"))) {
            const std::string_view v = trim(value);
            size_t p = 0;
            if (const auto given = css_number(v, p)) {
                double size = std::fabs(*given);
                const std::string_view unit = trim(v.substr(p));
                if (unit == "%") {
                    node.view_percent = std::max(node.view_percent, size);
                } else {
                    // An inch is the largest unit of length.
                    if (!unit.empty() && unit != "px") size *= 96.0;
                    node.view_size = std::max(node.view_size, size);
                    lengths_ = std::max(lengths_, size);
                }
            }
        }
        if (nodes_.empty() && (local == "width" || local == "height" || local == "viewBox")) {
            for (size_t p = 0; p < value.size();) {
                if (auto n = css_number(value, p)) extent_ = std::max(extent_, *n);
                else ++p;
            }
        }
        if (local == "id") {
            // Of elements sharing an id the renderer takes one, the first or the last: both are kept.
            auto& owners = ids_[value];
            if (owners.size() < 2) owners.push_back(index);
            else owners.back() = index;
        }
        if (const size_t depth = bracket_depth(value); depth > kMaxBracketDepth) {
            return "the attribute " + quoted(aname) + " nests brackets " + std::to_string(depth) +
                   " deep, more than the " + std::to_string(kMaxBracketDepth) + " the style parser follows";
        }
        if (local == "href") {
            const std::string_view target = trim(value);
            if (!target.empty() && target[0] == '#') refer(index, target.substr(1), name == "use" ? "use" : "href");
        } else {
            each_url_id(value, [&](std::string_view id) { refer(index, id, local); });
        }
        if (local == "href") {
            if (name == "use") {
                const std::string_view ref = trim(value);
                if (!ref.empty() && ref[0] == '#') uses_.emplace_back(index, std::string(ref.substr(1)));
            }
            if (auto r = scan_urls(trim(value), true)) return r;
        } else if (auto r = scan_urls(value, false)) {
            return r;
        }
        if (local == "in") {
            in_attr = trim(value);
            has_in = true;
        }
        if (name == "feConvolveMatrix" && local == "kernelMatrix") {
            // Counted as the renderer's list parser reads them: a sign or a second point starts
            // the next number ("1+1" and "1.5.5" are two).
            size_t numbers = 0;
            for (size_t p = 0; p < value.size();) {
                if (is_space(value[p]) || value[p] == ',') {
                    ++p;
                } else if (css_number(value, p)) {
                    ++numbers;
                } else {
                    break;
                }
            }
            tally_.largest_kernel = std::max<uint64_t>(tally_.largest_kernel, numbers);
            if (numbers > kMaxKernelNumbers) {
                return "feConvolveMatrix has a kernelMatrix of " + std::to_string(numbers) + " numbers, more than the " +
                       std::to_string(kMaxKernelNumbers) + " the renderer takes";
            }
        }
        if (name == "feTurbulence" && local == "numOctaves") {
            size_t p = 0;
            const std::string_view v = trim(value);
            if (const auto n = css_number(v, p); n && *n > kMaxOctaves) {
                return "feTurbulence has numOctaves " + size_text(*n) + ", more than the " +
                       zor_core::text::fmt_plain(kMaxOctaves) + " the renderer is given";
            }
        }
    }
    if (!open_.empty() && open_.back().filter && name.substr(0, 2) == "fe") {
        const uint32_t position = open_.back().primitives++;
        if (name == "feTile") {
            const bool standard = has_in ? std::any_of(std::begin(kStandardInputs), std::end(kStandardInputs),
                                                       [&](const char* s) { return in_attr == s; })
                                         : position == 0;
            if (!standard) {
                return std::string("feTile reads the result of another filter primitive, which the renderer "
                                   "cannot tile when it is empty");
            }
        }
    }
    // Sizes not given: a marker's are 3, a nested svg's fill the viewport around it, and a symbol
    // takes those of the use that draws it.
    if (name == "marker" && node.view_size == 0.0 && node.view_percent == 0.0) node.view_size = 3.0;
    if (pattern_in_box) {
        node.view_percent = std::max(node.view_percent, node.view_size * 100.0);
        node.view_size = 0.0;
    }
    if ((name == "svg" && node.view_size == 0.0) || name == "symbol") {
        node.view_percent = std::max(node.view_percent, 100.0);
    }
    run_ = 0;
    nodes_.push_back(node);
    if (node.parent != kNone) {
        Node& parent = nodes_[node.parent];
        if (parent.last_child == kNone) parent.first_child = index;
        else nodes_[parent.last_child].next_sibling = index;
        parent.last_child = index;
    }
    if (name == "stop" && !open_.empty() && open_.back().gradient && ++open_.back().stops > kMaxGradientStops) {
        return "a gradient has more than " + std::to_string(kMaxGradientStops) +
               " stops, more than the renderer sorts in reasonable time";
    }
    open_.push_back(Open{index, name == "filter", name == "style", 0, name == "linearGradient" || name == "radialGradient", 0});
    if (open_.back().style) style_text_.clear();
    if (empty) end();
    return std::nullopt;
}

void Document::end() {
    run_ = 0;
    if (open_.empty()) return;
    if (open_.back().gradient) nodes_[open_.back().node].stops = static_cast<uint32_t>(open_.back().stops);
    if (open_.back().style) {
        each_url_id(style_text_, [&](std::string_view id) { sheet_ids_.emplace_back(id); });
        sheets_.take(css_fonts(style_text_, import_));
        sheet_strokes_.take(css_strokes(style_text_));
        url_refusal_ = scan_urls(style_text_, false);
        if (auto r = family_count(css_clean(style_text_)); r && !url_refusal_) url_refusal_ = r;
        if (const size_t depth = bracket_depth(style_text_); depth > kMaxBracketDepth && !url_refusal_) {
            url_refusal_ = "a style sheet nests brackets " + std::to_string(depth) + " deep, more than the " +
                           std::to_string(kMaxBracketDepth) + " the style parser follows";
        }
        style_text_.clear();
    }
    open_.pop_back();
}

Refusal Document::read(size_t from) {
    struct Source {
        std::string_view text;
        size_t pos;
    };
    std::vector<Source> sources{{doc_, from}};
    while (!sources.empty()) {
        Source& s = sources.back();
        if (s.pos >= s.text.size()) {
            sources.pop_back();
            continue;
        }
        const std::string_view t = s.text;
        const size_t q = t.find_first_of("<&", s.pos);
        if (auto r = character_data(t.substr(s.pos, q == std::string_view::npos ? t.npos : q - s.pos))) return r;
        if (q == std::string_view::npos) {
            s.pos = t.size();
            continue;
        }
        s.pos = q;
        if (t[q] == '&') {
            size_t end = 0;
            const std::string_view name = reference_at(t, q, end);
            if (name.empty()) {
                s.pos = q + 1;
                continue;
            }
            s.pos = end;
            if (const auto c = character(name)) {
                std::string one;
                append_char(one, *c);
                if (auto r = character_data(one)) return r;
            } else if (const auto it = entities_.find(std::string(name)); it != entities_.end()) {
                sources.push_back({it->second.text, 0});  // acyclic: measured before
            }
            continue;
        }
        if (starts_with(t, q, "<!--")) {
            const size_t e = t.find("-->", q + 4);
            s.pos = e == std::string_view::npos ? t.size() : e + 3;
        } else if (starts_with(t, q, "<![CDATA[")) {
            const size_t e = t.find("]]>", q + 9);
            const size_t stop = e == std::string_view::npos ? t.size() : e;
            if (auto r = character_data(t.substr(q + 9, stop - q - 9))) return r;
            s.pos = e == std::string_view::npos ? t.size() : e + 3;
        } else if (starts_with(t, q, "<!")) {
            // A document type declaration (read before): past its internal subset and its end.
            size_t p = q + 2;
            int brackets = 0;
            while (p < t.size() && !(t[p] == '>' && brackets == 0)) {
                if (t[p] == '"' || t[p] == '\'') {
                    const size_t e = t.find(t[p], p + 1);
                    p = e == std::string_view::npos ? t.size() : e + 1;
                    continue;
                }
                if (t[p] == '[') ++brackets;
                if (t[p] == ']' && brackets > 0) --brackets;
                ++p;
            }
            s.pos = std::min(p + 1, t.size());
        } else if (starts_with(t, q, "<?")) {
            size_t p = q + 2;
            while (p < t.size() && !is_space(t[p]) && !starts_with(t, p, "?>")) ++p;
            if (t.substr(q + 2, p - q - 2) == "xml-stylesheet") {
                return std::string("style sheets named by xml-stylesheet are not read");
            }
            const size_t e = t.find("?>", q + 2);
            s.pos = e == std::string_view::npos ? t.size() : e + 2;
        } else if (starts_with(t, q, "</")) {
            const size_t e = t.find('>', q + 2);
            s.pos = e == std::string_view::npos ? t.size() : e + 1;
            end();
            if (url_refusal_) return url_refusal_;
        } else {
            // A start tag: its name, then attributes up to ">" or "/>".
            size_t p = q + 1;
            while (p < t.size() && !is_space(t[p]) && t[p] != '>' && t[p] != '/') ++p;
            const std::string_view name = t.substr(q + 1, p - q - 1);
            if (name.empty()) {
                s.pos = q + 1;
                continue;
            }
            std::vector<std::pair<std::string_view, std::string>> attrs;
            bool empty = false;
            while (p < t.size()) {
                while (p < t.size() && is_space(t[p])) ++p;
                if (p >= t.size()) break;
                if (t[p] == '>') {
                    ++p;
                    break;
                }
                if (t[p] == '/') {
                    empty = starts_with(t, p, "/>");
                    p += empty ? 2 : 1;
                    if (empty) break;
                    continue;
                }
                if (attrs.size() >= kMaxAttributes) {
                    return "an element " + quoted(local_name(name)) + " has more than " + std::to_string(kMaxAttributes) +
                           " attributes, more than the XML parser reads in reasonable time";
                }
                const size_t a0 = p;
                while (p < t.size() && !is_space(t[p]) && t[p] != '=' && t[p] != '>' && t[p] != '/') ++p;
                const std::string_view aname = t.substr(a0, p - a0);
                while (p < t.size() && is_space(t[p])) ++p;
                if (p >= t.size() || t[p] != '=') {
                    if (p == a0) ++p;
                    continue;
                }
                ++p;
                while (p < t.size() && is_space(t[p])) ++p;
                if (p < t.size() && (t[p] == '"' || t[p] == '\'')) {
                    const size_t close = t.find(t[p], p + 1);
                    const size_t stop = close == std::string_view::npos ? t.size() : close;
                    attrs.emplace_back(aname, resolve(t.substr(p + 1, stop - p - 1), entities_));
                    p = std::min(stop + 1, t.size());
                }
            }
            s.pos = p;
            if (auto r = start(name, attrs, empty)) return r;
        }
    }
    if (import_) return std::string("style sheets named by @import are not read");
    if (url_refusal_) return url_refusal_;
    link_uses();
    return std::nullopt;
}

void Document::refer(uint32_t from, std::string_view id, std::string_view kind) {
    auto [it, added] = kind_index_.emplace(std::string(kind), static_cast<uint32_t>(kinds_.size()));
    if (added) kinds_.emplace_back(kind);
    references_.push_back({from, std::string(id), it->second});
}

ChainDepth Document::chain() const {
    ReferenceGraph g;
    g.parent.reserve(nodes_.size());
    for (const Node& node : nodes_) g.parent.push_back(node.parent);
    for (const auto& r : references_) {
        const auto it = ids_.find(r.id);
        if (it == ids_.end()) continue;
        for (uint32_t to : it->second) g.references.push_back({r.from, to, r.kind});
    }
    for (const std::string& id : sheet_ids_) {
        const auto it = ids_.find(id);
        if (it != ids_.end()) g.sheet_targets.insert(g.sheet_targets.end(), it->second.begin(), it->second.end());
    }
    g.kinds = kinds_;
    return deepest_chain(g);
}

Document::Drawn Document::drawn() const {
    static constexpr uint64_t kCap = uint64_t{1} << 62;
    const std::vector<uint64_t> stops = stop_work();
    std::vector<Drawn> sum(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        sum[i] = {nodes_[i].characters, nodes_[i].text_cost, nodes_[i].crossings, stops[i]};
    }
    auto add = [](Drawn& to, const Drawn& from) {
        to.characters = std::min(to.characters + from.characters, kCap);
        to.text_cost = std::min(to.text_cost + from.text_cost, kCap);
        to.crossings = std::min(to.crossings + from.crossings, kCap);
        to.stop_work = std::min(to.stop_work + from.stop_work, kCap);
    };
    Drawn total;
    post_order([&](uint32_t parent, uint32_t child) { add(sum[parent], sum[child]); }, [](uint32_t) {},
               [&](uint32_t root) { add(total, sum[root]); });
    return total;
}

std::vector<uint64_t> Document::stop_work() const {
    // A gradient without stops of its own takes those of the one it names.
    std::unordered_map<uint32_t, const std::string*> named;
    for (const auto& r : references_) {
        if (kinds_[r.kind] == "href") named.emplace(r.from, &r.id);
    }
    auto stops_of = [&](const std::string& id) {
        uint64_t most = 0;
        const auto it = ids_.find(id);
        if (it == ids_.end()) return most;
        for (uint32_t v : it->second) {
            for (int step = 0; step < 256 && nodes_[v].stops == 0; ++step) {
                const auto next = named.find(v);
                if (next == named.end()) break;
                const auto to = ids_.find(*next->second);
                if (to == ids_.end()) break;
                v = to->second.front();
            }
            most = std::max<uint64_t>(most, nodes_[v].stops);
        }
        return most;
    };
    uint64_t sheet = 0;
    for (const std::string& id : sheet_ids_) sheet = std::max(sheet, stops_of(id));
    // A fill and a stroke on each element may come from the style sheet.
    std::vector<uint64_t> own(nodes_.size(), 2 * sheet * sheet);
    for (const auto& r : references_) {
        const std::string& kind = kinds_[r.kind];
        if (kind == "href" || kind == "use") continue;
        const uint64_t s = stops_of(r.id);
        own[r.from] = std::min(own[r.from] + s * s, kMaxStopWork + 1);
    }
    return own;
}

void Document::link_uses() {
    for (const auto& [use, id] : uses_) {
        const auto it = ids_.find(id);
        if (it == ids_.end()) continue;
        auto& targets = use_targets_[use];
        targets.insert(targets.end(), it->second.begin(), it->second.end());
    }
}

template <class Fold, class Leave, class Root>
void Document::post_order(Fold&& fold, Leave&& leave, Root&& root_done) const {
    const size_t n = nodes_.size();
    std::vector<uint8_t> state(n, 0);  // 0 new, 1 open, 2 done
    struct Frame {
        uint32_t node;
        uint32_t next_child;
        size_t next_use;
    };
    for (uint32_t root = 0; root < n; ++root) {
        if (nodes_[root].parent != kNone || state[root] != 0) continue;
        std::vector<Frame> stack{{root, nodes_[root].first_child, 0}};
        state[root] = 1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            uint32_t next = kNone;
            if (f.next_child != kNone) {
                next = f.next_child;
                f.next_child = nodes_[next].next_sibling;
            } else if (const auto it = use_targets_.find(f.node);
                       it != use_targets_.end() && f.next_use < it->second.size()) {
                next = it->second[f.next_use++];
            }
            if (next != kNone) {
                if (state[next] == 0) {
                    state[next] = 1;
                    stack.push_back({next, nodes_[next].first_child, 0});
                } else if (state[next] == 2) {
                    fold(f.node, next);
                }
                continue;
            }
            const uint32_t i = f.node;
            leave(i);
            state[i] = 2;
            stack.pop_back();
            if (!stack.empty()) fold(stack.back().node, i);
        }
        root_done(root);
    }
}

double Document::view_stretch(const Node& node) const {
    // The root's viewBox maps onto the image, whose size is bounded on its own.
    if (node.parent == kNone || !(node.view_box > 0.0)) return 1.0;
    const double around = std::max({extent_, lengths_, 100.0});
    return std::max(node.view_size, around * node.view_percent / 100.0) / node.view_box;
}

std::vector<bool> Document::url_targets() const {
    std::vector<bool> out(nodes_.size(), false);
    auto mark = [&](const std::string& id) {
        if (const auto it = ids_.find(id); it != ids_.end()) {
            for (uint32_t v : it->second) out[v] = true;
        }
    };
    for (const auto& r : references_) {
        if (kinds_[r.kind] != "use") mark(r.id);
    }
    for (const auto& id : sheet_ids_) mark(id);
    return out;
}

// For each subtree the largest size its text may take given the size P it inherits is
// max(A, P * R). Children and the targets of a use element (drawn as if inside it) fold into
// their parent; a use that leads back into itself is never drawn, so that edge counts nothing.
double Document::font_bound(double initial, bool any, bool drawn, double strokes) const {
    const size_t n = nodes_.size();
    std::vector<double> big_a(n, 0.0), big_r(n, 0.0), child_a(n, 0.0), child_r(n, 0.0);
    double bound = 0.0;
    // Drawn, each element stretches what it holds by its transform and viewBox (a marker by the
    // stroke too); what is referred to by url is drawn in the space of the element referring to
    // it, stretched at most by the largest stretch of any element of the document.
    std::vector<double> stretch(n, 1.0);
    if (drawn) {
        for (size_t i = 0; i < n; ++i) {
            stretch[i] = nodes_[i].stretch * view_stretch(nodes_[i]) *
                         (nodes_[i].marker_strokes ? std::max(strokes, 1.0) : 1.0);
            if (std::isnan(stretch[i])) stretch[i] = std::numeric_limits<double>::infinity();
        }
        // The largest stretch of an element drawn where it stands (what is referred to by url is
        // drawn where it is referred to).
        const std::vector<bool> targets = url_targets();
        std::vector<double> below(n, 1.0);
        double most = 1.0;
        post_order(
            [&](uint32_t parent, uint32_t child) {
                if (!targets[child]) below[parent] = std::max(below[parent], below[child]);
            },
            [&](uint32_t i) { below[i] = std::max(1.0, stretch[i] * below[i]); },
            [&](uint32_t root) { most = std::max(most, below[root]); });
        for (size_t i = 0; i < n; ++i) {
            if (targets[i]) stretch[i] *= most;
        }
    }
    post_order(
        [&](uint32_t parent, uint32_t child) {
            child_a[parent] = std::max(child_a[parent], big_a[child]);
            child_r[parent] = std::max(child_r[parent], big_r[child]);
        },
        [&](uint32_t i) {
            FontBound mine = nodes_[i].font;
            mine.take(sheets_);
            const bool text = any || nodes_[i].text;
            const double m = stretch[i];
            big_a[i] = m * std::max({text ? mine.absolute : 0.0, child_a[i], mine.absolute * child_r[i]});
            big_r[i] = m * std::max(text ? mine.relative : 0.0, mine.relative * child_r[i]);
            for (double* v : {&big_a[i], &big_r[i]})
                if (std::isnan(*v)) *v = std::numeric_limits<double>::infinity();
        },
        [&](uint32_t root) { bound = std::max({bound, big_a[root], initial * big_r[root]}); });
    return bound;
}

// For each subtree the widest stroke given the width W it inherits is max(A, W * R), through
// the transforms from the subtree's root down; an element that declares a width inherits none.
// A style sheet may give any element its width, which bounds every element's width from below.
double Document::stroke_bound(double font) const {
    const double extent = std::max(extent_, 100.0) * std::sqrt(2.0);
    const size_t n = nodes_.size();
    std::vector<double> big_a(n, 0.0), big_r(n, 0.0), big_c(n, 0.0);
    std::vector<double> child_a(n, 0.0), child_r(n, 0.0), child_c(n, 0.0);
    double bound = 0.0, chain = 0.0;
    post_order(
        [&](uint32_t parent, uint32_t child) {
            child_a[parent] = std::max(child_a[parent], big_a[child]);
            child_r[parent] = std::max(child_r[parent], big_r[child]);
            child_c[parent] = std::max(child_c[parent], big_c[child]);
        },
        [&](uint32_t i) {
            const Node& node = nodes_[i];
            const double m = node.stretch;
            if (node.stroke.declared) {
                const double w = node.stroke.width(font, extent);
                big_a[i] = m * std::max({w, child_a[i], w * child_r[i]});
                big_r[i] = 0.0;
            } else {
                big_a[i] = m * child_a[i];
                big_r[i] = m * std::max(1.0, child_r[i]);
            }
            big_c[i] = m * std::max(1.0, child_c[i]);
            for (double* v : {&big_a[i], &big_r[i], &big_c[i]})
                if (std::isnan(*v)) *v = std::numeric_limits<double>::infinity();
        },
        [&](uint32_t root) {
            // The initial width is 1.
            bound = std::max({bound, big_a[root], big_r[root]});
            chain = std::max(chain, big_c[root]);
        });
    if (sheet_strokes_.declared) bound = std::max(bound, sheet_strokes_.width(font, extent) * std::max(chain, 1.0));
    return bound;
}

Refusal screen(std::string_view svg, int depth, uint64_t chain_base, double initial_font, size_t& inflate_budget,
               SvgTally& tally) {
    if (starts_with(svg, 0, "\x1f\x8b")) {
        // The renderer reads a compressed document as what it expands to.
        bool too_big = false;
        const auto inflated = inflate_gzip(svg, inflate_budget, too_big);
        if (too_big) {
            return "compressed documents expand to more than " + std::to_string(kMaxInflated) + " bytes";
        }
        if (!inflated) return std::nullopt;
        if (depth + 1 > kMaxNestedDocuments) {
            return "documents in data URLs nest more than " + std::to_string(kMaxNestedDocuments) + " deep";
        }
        inflate_budget -= inflated->size();
        return screen(*inflated, depth + 1, chain_base, initial_font, inflate_budget, tally);
    }
    tally.bytes += svg.size();
    std::string storage;
    std::string_view doc;
    bool wide = false;
    if (auto r = narrow(svg, storage, doc, wide)) return r;
    if (auto r = check_encoding(doc, wide)) return r;

    Entities entities;
    size_t prolog_end = 0;
    if (const auto subset = internal_subset(doc, prolog_end)) {
        if (auto r = read_entities(doc, *subset, entities)) return r;
        if (auto r = measure_entities(entities)) return r;
    }
    if (auto r = count_expansion(doc.substr(prolog_end), entities)) return r;

    Document d(doc, entities, depth, tally);
    // From the start: a processing instruction in the prolog counts too.
    if (auto r = d.read(0)) return r;
    // Every use lays its target's text out, paints its gradients and sorts its paths again.
    const auto cost = d.drawn();
    if (auto r = text_refusal(cost.characters, cost.text_cost)) return r;
    if (cost.crossings > kMaxCrossings) return crossing_refusal(cost.crossings);
    if (cost.stop_work > kMaxStopWork) {
        return "painting elements with gradients would sort more stops than " + std::to_string(kMaxStopUses) +
               " paintings with " + std::to_string(kMaxGradientStops) +
               " stops, more than the renderer sorts in reasonable time (each painting sorts its gradient's stops "
               "anew, at a cost of their square)";
    }
    // A document in a data URL is drawn from inside this one: its chain continues this one's.
    const ChainDepth chain = d.chain();
    const uint64_t chain_depth = chain_base + chain.depth;
    if (chain_depth > kMaxChainDepth) {
        return "elements nest " + std::to_string(chain_depth) + " deep" +
               (chain.kind.empty() ? std::string() : " through what they hold and refer to (most often by " +
                                                         quoted(chain.kind) + ")") +
               ", more than the " + std::to_string(kMaxChainDepth) + " the renderer follows";
    }
    const double bound = d.font_bound(initial_font, false);
    if (!(bound <= kMaxFontSize)) {
        return "text would be laid out at a font size of " + size_text(bound) + ", above the " +
               zor_core::text::fmt_plain(kMaxFontSize) + " the text renderer can lay out";
    }
    // A referenced document's text inherits the size of the element that draws it.
    const double inherited = std::max(initial_font, d.font_bound(initial_font, true));
    const double stroke = d.stroke_bound(inherited);
    // The text renderer lays glyphs out at the size they are drawn at, after every transform.
    const double drawn = d.font_bound(initial_font, false, true, stroke);
    if (!(drawn <= kMaxFontSize)) {
        return "text would be drawn at a font size of " + size_text(drawn) + " through the transforms above it, "
               "above the " + zor_core::text::fmt_plain(kMaxFontSize) + " the text renderer can lay out";
    }
    if (!(stroke <= kMaxStrokeWidth)) {
        return "a stroke would be drawn " + size_text(stroke) + " wide, above the " +
               zor_core::text::fmt_plain(kMaxStrokeWidth) + " the renderer draws";
    }
    for (const Payload& p : d.payloads()) {
        if (auto r = screen(p.data, depth + 1, chain_depth, inherited, inflate_budget, tally)) {
            return "an SVG document in a data URL: " + *r;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> screen_svg(std::string_view svg, SvgTally* tally) {
    size_t inflate_budget = kMaxInflated;
    SvgTally counted;
    auto refusal = screen(svg, 0, 0, 12.0, inflate_budget, counted);
    if (tally) *tally = counted;
    return refusal;
}

}  // namespace zor_viz::export_
