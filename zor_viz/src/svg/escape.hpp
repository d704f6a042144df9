#pragma once
// Texts going into SVG: element content, attribute values and comments. Configuration texts may
// hold characters XML allows nowhere (the C0 controls other than tab, line feed and carriage
// return, U+FFFE and U+FFFF), and noncharacters (U+FDD0 to U+FDEF, and the last two code points
// of every plane) that the SVG reader takes but the PDF's text strings refuse; they are left
// out, so every document parses and every output renders.

#include <cstddef>
#include <string>
#include <string_view>

namespace zor_viz::svg {

// Length of the forbidden character starting at s[i], 0 when s[i] starts an allowed one. The
// texts are UTF-8: U+FDD0 to U+FDEF are EF B7 90 to EF B7 AF, U+FFFE and U+FFFF are EF BF BE
// and EF BF BF, and U+nFFFE and U+nFFFF of the planes above are F0 to F4, then a byte whose low
// four bits are all set, then BF, then BE or BF.
inline size_t forbidden_at(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (c == 0xEF) {
        if (at(1) == 0xBF && (at(2) & 0xFE) == 0xBE) return 3;
        if (at(1) == 0xB7 && at(2) >= 0x90 && at(2) <= 0xAF) return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && (at(1) & 0xCF) == 0x8F && at(2) == 0xBF && (at(3) & 0xFE) == 0xBE) return 4;
    return 0;
}

// "&", "<", ">" as entities.
inline void append_text(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (const size_t skip = forbidden_at(s, i)) {
            i += skip - 1;
            continue;
        }
        const char c = s[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

// Configuration texts inside double-quoted attributes: a name holding a quote or an ampersand
// must not end the attribute or start an entity.
inline void append_attr(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (const size_t skip = forbidden_at(s, i)) {
            i += skip - 1;
            continue;
        }
        const char c = s[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

// A comment may not hold "--": a blank goes between every two adjacent hyphens.
inline void append_comment(std::string& out, std::string_view s) {
    char prev = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (const size_t skip = forbidden_at(s, i)) {
            i += skip - 1;
            continue;
        }
        const char c = s[i];
        if (c == '-' && prev == '-') out += ' ';
        out += c;
        prev = c;
    }
}

}  // namespace zor_viz::svg
