#pragma once
// What every step of the SVG screen reads with: the answer a step gives (a refusal naming why, or
// nothing), and the few character tests its readers share. Internal to the screen's sources.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "zor_core/text.hpp"

namespace zor_viz::export_::screening {

using Refusal = std::optional<std::string>;

inline constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a hexadecimal digit; -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
    return -1;
}

// A character of a name in style text: a letter, a digit, "-", "_" or any byte of a character
// beyond ASCII.
inline bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

inline bool starts_with(std::string_view s, size_t at, std::string_view prefix) {
    return s.size() >= at && s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A name without its namespace prefix.
inline std::string_view local_name(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline std::string quoted(std::string_view s) { return zor_core::text::quoted_debug(s.substr(0, 64)); }

// A size in a message: plain below 10^16, with an exponent above ("1e30", "inf").
inline std::string size_text(double v) {
    return v < 1e16 ? zor_core::text::fmt_plain(v) : zor_core::text::fmt_debug(v);
}

inline void append_char(std::string& out, char32_t c) {
    if (c == 0) return;
    zor_core::text::append_utf8(out, c);
}

}  // namespace zor_viz::export_::screening
