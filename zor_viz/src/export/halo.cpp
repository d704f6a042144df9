#include "export/halo.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "zor_viz/export.hpp"

namespace zor_viz::export_ {

namespace {

enum class Kind { Number, Name, String, Open, Close, Keyword, End, Bad };

struct Token {
    Kind kind = Kind::End;
    size_t begin = 0;
    size_t end = 0;
    double value = 0.0;
};

bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The tokens of a content stream, with where each lies. Anything outside the syntax a content
// stream may hold (procedure braces, an unterminated string, a stray ">") is Bad.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        const size_t n = s_.size();
        while (i_ < n) {
            if (white(s_[i_])) {
                ++i_;
            } else if (s_[i_] == '%') {
                while (i_ < n && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
            } else {
                break;
            }
        }
        Token t;
        t.begin = i_;
        if (i_ >= n) return t;
        const char c = s_[i_];
        if (c == '(') {
            int depth = 0;
            while (i_ < n) {
                const char d = s_[i_++];
                if (d == '\\') {
                    ++i_;
                } else if (d == '(') {
                    ++depth;
                } else if (d == ')' && --depth == 0) {
                    break;
                }
            }
            t.kind = depth == 0 ? Kind::String : Kind::Bad;
        } else if (c == '<' && i_ + 1 < n && s_[i_ + 1] == '<') {
            i_ += 2;
            t.kind = Kind::Open;
        } else if (c == '>' && i_ + 1 < n && s_[i_ + 1] == '>') {
            i_ += 2;
            t.kind = Kind::Close;
        } else if (c == '<') {
            ++i_;
            while (i_ < n && (hex_digit(s_[i_]) || white(s_[i_]))) ++i_;
            t.kind = i_ < n && s_[i_] == '>' ? Kind::String : Kind::Bad;
            ++i_;
        } else if (c == '[' || c == ']') {
            ++i_;
            t.kind = c == '[' ? Kind::Open : Kind::Close;
        } else if (c == '/') {
            ++i_;
            while (i_ < n && !white(s_[i_]) && !delimiter(s_[i_])) ++i_;
            t.kind = Kind::Name;
        } else if (delimiter(c)) {
            ++i_;
            t.kind = Kind::Bad;
        } else {
            while (i_ < n && !white(s_[i_]) && !delimiter(s_[i_])) ++i_;
            t.kind = Kind::Keyword;
            if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
                const char* first = s_.data() + t.begin + (c == '+' ? 1 : 0);
                const char* last = s_.data() + i_;
                const auto r = std::from_chars(first, last, t.value, std::chars_format::fixed);
                t.kind = r.ec == std::errc() && r.ptr == last && std::isfinite(t.value) ? Kind::Number : Kind::Bad;
            }
        }
        t.end = std::min(i_, n);
        return t;
    }

    std::string_view text(const Token& t) const { return s_.substr(t.begin, t.end - t.begin); }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// What the rewrite follows of the graphics state; q and Q save and restore it.
struct State {
    int mark = -1;         // the fill colour is marks[mark]
    std::string_view rgb;  // how the fill colour was set, when by an "rg"
    std::string_view font;
    double font_size = 0.0;
    double horizontal = 100.0;
};

// A rotation and uniform scale, possibly mirrored, within the precision the converter prints.
bool similarity(const std::array<double, 4>& m) {
    const double tol = 1e-5 * (std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[2]) + std::fabs(m[3]));
    return (std::fabs(m[0] - m[3]) <= tol && std::fabs(m[1] + m[2]) <= tol) ||
           (std::fabs(m[0] + m[3]) <= tol && std::fabs(m[1] - m[2]) <= tol);
}

bool is_any(std::string_view op, std::initializer_list<std::string_view> ops) {
    for (std::string_view o : ops) {
        if (op == o) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> rewrite_label_text(std::string_view content, const Halo* halo, bool hidden,
                                              const std::function<bool(std::string_view font)>& strokable) {
    Lexer lex(content);
    std::string out;
    out.reserve(content.size() * (halo ? 2 : 1) + 64);
    size_t copied = 0;
    // The text up to `at` as it is, then `text` in place of what lies up to `resume`.
    const auto insert = [&](size_t at, std::string_view text, size_t resume) {
        out.append(content, copied, at - copied);
        out += text;
        copied = resume;
    };
    constexpr std::string_view unread = "/Span<</ActualText()>>BDC ";
    std::string rim_state = "q ";
    for (float v : halo ? halo->color : std::array<float, 3>{}) rim_state += pdf_num(v) + ' ';
    rim_state += "RG 1 j 0 J [] 0 d 1 Tr\n";
    const auto is = [](const std::vector<Token>& operands, const std::array<int, 3>& c) {
        bool same = true;
        for (size_t k = 0; k < 3; ++k) same = same && std::fabs(operands[k].value * 255.0 - c[k]) < 0.4;
        return same;
    };

    State st;
    std::vector<State> saved;
    std::vector<Token> operands;
    size_t operands_begin = 0;
    int depth = 0;
    bool in_text = false;
    // A marked text object: where it begins, the state before it (the saved and restored state
    // around its two drawings brings that back), and the line widths its outline needs before
    // its showing operators.
    int marked = -1;
    size_t marked_begin = 0;
    State before;
    std::vector<std::pair<size_t, std::string>> widths;
    double last_width = -1.0;
    std::array<double, 4> tm{1.0, 0.0, 0.0, 1.0};
    const auto numbers = [&](size_t count) {
        if (operands.size() != count) return false;
        for (const Token& t : operands) {
            if (t.kind != Kind::Number) return false;
        }
        return true;
    };

    for (;;) {
        const Token t = lex.next();
        if (t.kind == Kind::End) break;
        if (t.kind == Kind::Bad) return std::nullopt;
        if (depth == 0 && operands.empty()) operands_begin = t.begin;
        if (t.kind == Kind::Open) {
            ++depth;
            continue;
        }
        if (t.kind == Kind::Close) {
            if (--depth < 0) return std::nullopt;
            if (depth == 0) operands.push_back(Token{Kind::Open, operands_begin, t.end, 0.0});
            continue;
        }
        if (depth > 0) continue;
        const std::string_view word = lex.text(t);
        if (t.kind != Kind::Keyword || word == "true" || word == "false" || word == "null") {
            operands.push_back(t);
            continue;
        }
        const size_t at = operands.empty() ? t.begin : operands_begin;
        if (word == "q") {
            saved.push_back(st);
        } else if (word == "Q") {
            if (saved.empty() || in_text) return std::nullopt;
            st = saved.back();
            saved.pop_back();
        } else if (word == "BT") {
            if (in_text) return std::nullopt;
            in_text = true;
            tm = {1.0, 0.0, 0.0, 1.0};
            marked = st.mark;
            if (marked >= 0) {
                out.append(content, copied, at - copied);
                copied = at;
                marked_begin = at;
                before = st;
                widths.clear();
                last_width = -1.0;
            } else if (hidden) {
                insert(at, unread, at);
            }
        } else if (word == "ET") {
            if (!in_text) return std::nullopt;
            in_text = false;
            if (marked >= 0) {
                const std::string_view object = content.substr(marked_begin, t.end - marked_begin);
                out += unread;
                out += rim_state;
                size_t from = 0;
                for (const auto& [pos, w] : widths) {
                    out.append(object, from, pos - marked_begin - from);
                    out += w;
                    from = pos - marked_begin;
                }
                out.append(object, from, object.size() - from);
                out += "\nQ EMC\n";
                if (hidden) out += unread;
                out += "q ";
                for (float v : halo->marks[static_cast<size_t>(marked)].fill) out += pdf_num(v) + ' ';
                out += "rg\n";
                out += object;
                out += hidden ? "\nQ EMC" : "\nQ";
                copied = t.end;
                st = before;
                marked = -1;
            } else if (hidden) {
                insert(t.end, " EMC", t.end);
            }
        } else if (word == "rg") {
            if (!numbers(3)) return std::nullopt;
            if (halo && is(operands, halo->again)) {
                // The renderer starts a text object after every change of colour.
                if (st.rgb.empty() || in_text) return std::nullopt;
                insert(at, st.rgb, t.end);
            } else {
                int mark = -1;
                for (size_t k = 0; halo && k < halo->marks.size() && mark < 0; ++k) {
                    if (is(operands, halo->marks[k].mark)) mark = static_cast<int>(k);
                }
                // A text object is drawn in a mark or not as a whole.
                if (in_text && mark != marked) return std::nullopt;
                st.mark = mark;
                st.rgb = content.substr(at, t.end - at);
            }
        } else if (word == "RG") {
            // A mark strokes nothing: the renderer's own drawing in it (the box it draws for a
            // glyph the font lacks) would keep the mark's colour.
            if (!numbers(3)) return std::nullopt;
            if (halo && is(operands, halo->again)) return std::nullopt;
            for (size_t k = 0; halo && k < halo->marks.size(); ++k) {
                if (is(operands, halo->marks[k].mark)) return std::nullopt;
            }
        } else if (is_any(word, {"g", "k", "sc", "scn", "cs"})) {
            if (in_text && marked >= 0) return std::nullopt;
            st.mark = -1;
            st.rgb = {};
        } else if (word == "Tf") {
            if (operands.size() != 2 || operands[0].kind != Kind::Name || operands[1].kind != Kind::Number) {
                return std::nullopt;
            }
            st.font = lex.text(operands[0]);
            st.font_size = operands[1].value;
        } else if (word == "Tz") {
            if (!numbers(1)) return std::nullopt;
            st.horizontal = operands[0].value;
        } else if (word == "Tm") {
            if (!numbers(6)) return std::nullopt;
            tm = {operands[0].value, operands[1].value, operands[2].value, operands[3].value};
        } else if (is_any(word, {"Tj", "TJ", "'", "\""})) {
            // A font set inside a marked object ends with it.
            if (!in_text || st.font.empty()) return std::nullopt;
            if (marked >= 0) {
                if (!strokable(st.font) || st.horizontal != 100.0 || !similarity(tm)) return std::nullopt;
                // The text matrix maps the font's em into user space, where the reader strokes.
                const double em = std::fabs(st.font_size) * std::sqrt(std::fabs(tm[0] * tm[3] - tm[1] * tm[2]));
                const double width = halo->width * em;
                if (!(width > 0.0) || !std::isfinite(static_cast<float>(width))) return std::nullopt;
                if (width != last_width) {
                    widths.emplace_back(at, pdf_num(static_cast<float>(width)) + " w ");
                    last_width = width;
                }
            }
        } else if (word == "Tr") {
            if (marked >= 0) return std::nullopt;
        } else if (is_any(word, {"f", "F", "f*", "B", "B*", "b", "b*", "sh", "Do"})) {
            if (st.mark >= 0) return std::nullopt;
        } else if (is_any(word, {"BI", "ID", "EI"})) {
            return std::nullopt;
        }
        operands.clear();
    }
    if (in_text || depth != 0 || !operands.empty()) return std::nullopt;
    out.append(content, copied, content.size() - copied);
    return out;
}

}  // namespace zor_viz::export_
