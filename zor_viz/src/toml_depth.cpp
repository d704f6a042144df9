// The scan follows TOML's own grammar as far as nesting goes: strings (so that brackets inside
// them count for nothing), keys and their dots, table headers, arrays and inline tables; scalars
// are skipped whole. Where the text is no TOML the scan skips to the next line and goes on, so it
// never stops short of what the reader would still read.

#include "toml_depth.hpp"

#include <set>
#include <string>
#include <vector>

#include "zor_core/text.hpp"

namespace zor_viz::toml_depth {

namespace {

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Component {
    size_t at = 0;      // byte offset where the component starts
    std::string text;   // its key, escapes resolved (only kept for table headers)
};

class Scanner {
public:
    explicit Scanner(std::string_view t) : t_(t) {}

    // Byte offset of the first level beyond the limit, if any.
    std::optional<size_t> run() {
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
        size_t table_level = 1;
        while (p_ < t_.size() && !bad_) {
            skip_blanks();
            if (p_ >= t_.size()) break;
            const char c = t_[p_];
            if (c == '#') {
                skip_to_line_end();
            } else if (c == '\n' || c == '\r') {
                ++p_;
            } else if (c == '[') {
                table_level = header();
                skip_to_line_end();
            } else {
                std::vector<Component> key;
                if (!read_key(key, false)) {
                    skip_to_line_end();
                    continue;
                }
                const size_t value_level = dotted(key, table_level);
                skip_blanks();
                if (bad_ || p_ >= t_.size() || t_[p_] != '=') {
                    skip_to_line_end();
                    continue;
                }
                ++p_;
                value(value_level);
                skip_to_line_end();
            }
        }
        return bad_;
    }

private:
    std::string_view t_;
    size_t p_ = 0;
    std::optional<size_t> bad_;
    // Header paths (each component as its length, ':' and its bytes) that name arrays of tables.
    std::set<std::string> arrays_of_tables_;

    bool open(size_t level, size_t at) {
        if (level > kMaxDepth && !bad_) bad_ = at;
        return !bad_;
    }

    void skip_blanks() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
    }

    // Inside arrays and inline tables: blanks, comments and line breaks.
    void skip_space() {
        while (p_ < t_.size()) {
            const char c = t_[p_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++p_;
            } else if (c == '#') {
                while (p_ < t_.size() && t_[p_] != '\n') ++p_;
            } else {
                break;
            }
        }
    }

    void skip_to_line_end() {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
    }

    // A table header "[a.b]" or "[[a.b]]"; returns the level of the table it opens.
    size_t header() {
        const bool array = t_.substr(p_, 2) == "[[";
        p_ += array ? 2 : 1;
        std::vector<Component> key;
        read_key(key, true);
        size_t level = 1;
        std::string path;
        for (size_t i = 0; i < key.size(); ++i) {
            path += std::to_string(key[i].text.size()) + ':' + key[i].text;
            const bool last = i + 1 == key.size();
            if (last && array) {
                // The array and its new element.
                level += 2;
                arrays_of_tables_.insert(path);
            } else {
                level += arrays_of_tables_.count(path) ? 2 : 1;
            }
            if (!open(level, key[i].at)) break;
        }
        return level;
    }

    // The tables a dotted key opens below `level`; returns the level its value belongs to.
    size_t dotted(const std::vector<Component>& key, size_t level) {
        for (size_t i = 0; i + 1 < key.size(); ++i) {
            if (!open(level + i + 1, key[i].at)) break;
        }
        return level + key.size() - 1;
    }

    // A key of one or more components joined by dots; false when none could be read.
    bool read_key(std::vector<Component>& key, bool keep_text) {
        while (true) {
            skip_blanks();
            if (p_ >= t_.size()) return !key.empty();
            Component comp;
            comp.at = p_;
            const char c = t_[p_];
            if (c == '"') {
                ++p_;
                basic_string_line(keep_text ? &comp.text : nullptr);
            } else if (c == '\'') {
                ++p_;
                const size_t start = p_;
                while (p_ < t_.size() && t_[p_] != '\'' && t_[p_] != '\n') ++p_;
                if (keep_text) comp.text = std::string(t_.substr(start, p_ - start));
                if (p_ < t_.size() && t_[p_] == '\'') ++p_;
            } else if (bare_key_char(c)) {
                const size_t start = p_;
                while (p_ < t_.size() && bare_key_char(t_[p_])) ++p_;
                if (keep_text) comp.text = std::string(t_.substr(start, p_ - start));
            } else {
                return !key.empty();
            }
            key.push_back(std::move(comp));
            skip_blanks();
            if (p_ >= t_.size() || t_[p_] != '.') return true;
            ++p_;
        }
    }

    // The rest of a one-line basic string after its opening quote, its text kept when asked.
    void basic_string_line(std::string* text) {
        while (p_ < t_.size()) {
            const char c = t_[p_];
            if (c == '"') {
                ++p_;
                return;
            }
            if (c == '\n') return;
            if (c == '\\' && p_ + 1 < t_.size()) {
                const char e = t_[p_ + 1];
                p_ += 2;
                if (!text) continue;
                switch (e) {
                    case 'b': *text += '\b'; break;
                    case 't': *text += '\t'; break;
                    case 'n': *text += '\n'; break;
                    case 'f': *text += '\f'; break;
                    case 'r': *text += '\r'; break;
                    case 'u':
                    case 'U': {
                        const size_t digits = e == 'u' ? 4 : 8;
                        char32_t cp = 0;
                        size_t k = 0;
                        for (; k < digits && p_ + k < t_.size() && hex_digit(t_[p_ + k]) >= 0; ++k) {
                            cp = cp * 16 + static_cast<char32_t>(hex_digit(t_[p_ + k]));
                        }
                        if (k == digits && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                            zor_core::text::append_utf8(*text, cp);
                            p_ += k;
                        } else {
                            *text += '\\';
                            *text += e;
                        }
                        break;
                    }
                    default: *text += e;
                }
                continue;
            }
            if (text) *text += c;
            ++p_;
        }
    }

    // After a multi-line string's opening delimiter: up to and past the closing one, which may be
    // followed by one or two more quotes that belong to the text.
    void multiline_string(char quote) {
        const bool escapes = quote == '"';
        while (p_ < t_.size()) {
            const char c = t_[p_];
            if (escapes && c == '\\') {
                p_ += 2;
                continue;
            }
            if (c == quote && p_ + 2 < t_.size() && t_[p_ + 1] == quote && t_[p_ + 2] == quote) {
                p_ += 3;
                for (int extra = 0; extra < 2 && p_ < t_.size() && t_[p_] == quote; ++extra) ++p_;
                return;
            }
            ++p_;
        }
        p_ = t_.size();
    }

    // One value held by a table or array at `level`.
    void value(size_t level) {
        skip_blanks();
        if (p_ >= t_.size()) return;
        const char c = t_[p_];
        if (c == '"' || c == '\'') {
            if (t_.substr(p_, 3) == std::string(3, c)) {
                p_ += 3;
                multiline_string(c);
            } else if (c == '"') {
                ++p_;
                basic_string_line(nullptr);
            } else {
                ++p_;
                while (p_ < t_.size() && t_[p_] != '\'' && t_[p_] != '\n') ++p_;
                if (p_ < t_.size() && t_[p_] == '\'') ++p_;
            }
        } else if (c == '[') {
            if (!open(level + 1, p_)) return;
            ++p_;
            while (!bad_) {
                skip_space();
                if (p_ >= t_.size()) return;
                if (t_[p_] == ']') {
                    ++p_;
                    return;
                }
                if (t_[p_] == ',') {
                    ++p_;
                    continue;
                }
                const size_t before = p_;
                value(level + 1);
                if (p_ == before) ++p_;
            }
        } else if (c == '{') {
            if (!open(level + 1, p_)) return;
            ++p_;
            while (!bad_) {
                skip_space();
                if (p_ >= t_.size()) return;
                if (t_[p_] == '}') {
                    ++p_;
                    return;
                }
                if (t_[p_] == ',') {
                    ++p_;
                    continue;
                }
                std::vector<Component> key;
                if (!read_key(key, false)) {
                    ++p_;
                    continue;
                }
                const size_t value_level = dotted(key, level + 1);
                skip_blanks();
                if (bad_ || p_ >= t_.size() || t_[p_] != '=') continue;
                ++p_;
                value(value_level);
            }
        } else {
            // A number, boolean, date or time: up to the next separator.
            while (p_ < t_.size()) {
                const char s = t_[p_];
                if (s == ',' || s == ']' || s == '}' || s == '#' || s == '\n' || s == ' ' || s == '\t' || s == '[' ||
                    s == '{' || s == '"' || s == '\'') {
                    break;
                }
                ++p_;
            }
        }
    }
};

}  // namespace

std::optional<Place> too_deep(std::string_view text) {
    const std::optional<size_t> at = Scanner(text).run();
    if (!at) return std::nullopt;
    Place place{1, 1};
    size_t line_start = 0;
    for (size_t i = 0; i < *at; ++i) {
        if (text[i] == '\n') {
            ++place.line;
            line_start = i + 1;
        }
    }
    // A byte-order mark is no character of the first line.
    if (line_start == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") line_start = 3;
    for (size_t i = line_start; i < *at; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++place.column;
    }
    return place;
}

}  // namespace zor_viz::toml_depth
