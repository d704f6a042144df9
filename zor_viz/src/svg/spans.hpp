#pragma once
// Element content of a long text for the SVG renderer. The renderer measures a text run by
// tessellating its whole outline at once, and a line of glyphs keeps every edge in the sweep
// together, so one run of n glyphs costs n²; runs of bounded length in <tspan>s cost n in all and
// lay out end to end like the single run. Short texts, nearly every label, are written whole.
//
// The renderer trims the blanks at each run's ends, so the runs keep their blanks as they are
// (xml:space="preserve") and the text is first given the white-space handling that the whole
// text would get: line breaks removed, tabs made blanks, blanks at both ends removed, a row of
// blanks made one. Cuts go after a blank where one is near, so that text extraction still sees
// whole words; else between letters, never where glyphs join or combine.

#include <algorithm>
#include <string>
#include <string_view>

#include "svg/escape.hpp"

namespace zor_viz::svg {

// Texts of at most this many bytes stay one run; longer ones are cut into runs of this many
// bytes or a few times more.
inline constexpr size_t kRunBytes = 256;

namespace spans_detail {

inline bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The scalar value starting at byte i (U+FFFD for a broken sequence).
inline char32_t scalar_at(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return c;
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    char32_t v = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if (!continuation(s[i + k])) return 0xFFFD;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    return v;
}

// Marks that attach to the scalar before them, joiners and selectors, and the scripts whose
// letters change shape with their neighbours: a cut before one of these would change the glyphs.
inline bool binds_to_previous(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x08FF) ||
           (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x0F00 && c <= 0x109F) || (c >= 0x1780 && c <= 0x18AF) ||
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0000 && c <= 0xE01EF);
}

// The text as the renderer shows a text element's content by default.
inline std::string collapse_blanks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (char c : s) {
        if (c == '\n' || c == '\r') continue;
        if (c == ' ' || c == '\t') {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// Where the run starting at `start` ends: after a blank once it holds kRunBytes; failing that
// within four times as many bytes, between two ASCII letters or digits there; failing that within
// eight times, between two scalars where the second does not bind to the first; failing all, at
// the first scalar boundary after that.
inline size_t run_end(std::string_view s, size_t start) {
    const size_t n = s.size();
    if (n - start <= kRunBytes) return n;
    const size_t near = std::min(n, start + 4 * kRunBytes), far = std::min(n, start + 8 * kRunBytes);
    for (size_t i = start + kRunBytes; i < near; ++i) {
        if (s[i - 1] == ' ') return i;
    }
    for (size_t i = start + kRunBytes; i < near; ++i) {
        if (ascii_alnum(s[i - 1]) && ascii_alnum(s[i])) return i;
    }
    for (size_t i = near; i < far; ++i) {
        if (continuation(s[i])) continue;
        size_t p = i - 1;
        while (p > start && continuation(s[p])) --p;
        if (scalar_at(s, p) == 0x200D || binds_to_previous(scalar_at(s, i))) continue;
        return i;
    }
    size_t i = far;
    while (i < n && continuation(s[i])) ++i;
    return i;
}

}  // namespace spans_detail

inline void append_text_runs(std::string& out, std::string_view s) {
    if (s.size() <= kRunBytes) {
        append_text(out, s);
        return;
    }
    const std::string t = spans_detail::collapse_blanks(s);
    for (size_t start = 0; start < t.size();) {
        const size_t end = spans_detail::run_end(t, start);
        out += "<tspan xml:space=\"preserve\">";
        append_text(out, std::string_view(t).substr(start, end - start));
        out += "</tspan>";
        start = end;
    }
}

}  // namespace zor_viz::svg
