#include "io/tech_file/utf8.hpp"

namespace zor_core::io::tech_file::utf8 {

namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

Decoded decode(std::string_view text, size_t pos) {
    const auto at = [&](size_t i) -> unsigned char {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0;
    };
    const unsigned char b0 = at(0);
    if (b0 < 0x80) return {b0, 1, true};
    const Decoded bad{kReplacement, 1, false};
    const size_t left = text.size() - pos;
    if (in(b0, 0xC2, 0xDF)) {
        if (left < 2 || !in(at(1), 0x80, 0xBF)) return bad;
        return {char32_t((b0 & 0x1F) << 6 | (at(1) & 0x3F)), 2, true};
    }
    if (in(b0, 0xE0, 0xEF)) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
        if (left < 3 || !in(at(1), lo, hi) || !in(at(2), 0x80, 0xBF)) return bad;
        return {char32_t((b0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F)), 3, true};
    }
    if (in(b0, 0xF0, 0xF4)) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        if (left < 4 || !in(at(1), lo, hi) || !in(at(2), 0x80, 0xBF) || !in(at(3), 0x80, 0xBF)) {
            return bad;
        }
        return {char32_t((b0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 |
                         (at(3) & 0x3F)),
                4, true};
    }
    return bad;
}

size_t first_invalid(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        Decoded d = decode(text, pos);
        if (!d.valid) return pos;
        pos += d.length;
    }
    return text.size();
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace zor_core::io::tech_file::utf8
