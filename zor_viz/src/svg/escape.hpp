#pragma once
// Texts going into SVG: element content, attribute values and comments.

#include <string>
#include <string_view>

namespace zor_viz::svg {

// "&", "<", ">" as entities.
inline void append_text(std::string& out, std::string_view s) {
    for (char c : s) {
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
    for (char c : s) {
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
    for (char c : s) {
        if (c == '-' && prev == '-') out += ' ';
        out += c;
        prev = c;
    }
}

}  // namespace zor_viz::svg
