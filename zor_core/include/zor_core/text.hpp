#pragma once
// Text forms shared by every message of the system.
//
// Two float forms appear in messages, both shortest round-trip:
//   plain  (display): never an exponent; whole numbers without ".0"   1, 0.0000001, 333.3333333333333
//   debug:            whole numbers keep ".0"; exponent when the decimal exponent is < -4 or >= 16
//                     (1e-5, 1.5e16; no "+", no leading zeros)
// NaN prints as "NaN", infinities as "inf" / "-inf" in every form.
// Fixed decimals round the exact binary value (ties of exactly representable halves to even).
// Field widths count Unicode scalar values, not bytes and not display columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace zor_core::text {

// Shortest round-trip text without exponent; "-0" for negative zero.
std::string fmt_plain(double v);
// Shortest round-trip text in the debug shape ("1.0", "1e-5", "1.5e16", "-0.0").
std::string fmt_debug(double v);
// Fixed number of decimals, rounding the exact binary value ({:.2} -> fmt_fixed(v, 2)).
std::string fmt_fixed(double v, int decimals);
// Six significant digits for ratios and units in prose: "4", "0.833333", "1e-9", "2.5e-10" (an
// exponent as printf's %g would choose it, without a plus sign or leading zeros).
std::string fmt_short(double v);

// A quoted string in debug form: "\"a\\tb\"". Escapes \" \\ \t \n \r \0 and other non-printable
// characters as \u{hex} (lower case). Bytes that are not valid UTF-8 print as U+FFFD.
std::string quoted_debug(std::string_view s);

// Text from outside (a name read from a file, a path) made safe to print inside a message: control
// characters become \0 \t \n \r or \u{hex} (so no escape sequence reaches a terminal), and bytes
// that are not UTF-8 become \xhh. Everything else is kept, backslashes included, so that escaping
// escaped text changes nothing.
std::string escape_controls(std::string_view s);

// A path for messages: bytes that are not UTF-8 read as U+FFFD (as Python decodes file names
// with errors="replace"), control characters escaped as by escape_controls.
std::string display_path(std::string_view s);

// Number of Unicode scalar values in UTF-8 text (continuation bytes are not counted).
size_t scalar_count(std::string_view s);

// {:>width}: right-aligned, padded with `fill` on the left.
std::string pad_left(std::string_view s, size_t width, char fill = ' ');
// {:<width}: left-aligned, padded on the right.
std::string pad_right(std::string_view s, size_t width, char fill = ' ');
// {:^width}: centred; an odd remainder goes to the right.
std::string pad_center(std::string_view s, size_t width, char fill = ' ');

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), as a strict decoder such as Python's requires.
bool is_valid_utf8(std::string_view s) noexcept;

// Appends one UTF-8 encoded scalar value.
void append_utf8(std::string& out, char32_t c);

// Bytes read as Latin-1 text, in UTF-8: each byte the character of its value (0xE9 is é).
std::string latin1_to_utf8(std::string_view bytes);

// ---- "{}" formatting ------------------------------------------------------------------------
// format("cell '{}' has {} shapes", name, n): each "{}" takes the next argument in its display
// form (floats in the plain form); "{{" and "}}" are literal braces. Missing arguments leave the
// placeholder empty; surplus arguments are ignored.

inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string to_text(char c) { return std::string(1, c); }
inline std::string to_text(bool b) { return b ? "true" : "false"; }
inline std::string to_text(double v) { return fmt_plain(v); }
inline std::string to_text(float v) { return fmt_plain(static_cast<double>(v)); }
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
std::string to_text(I v) {
    return std::to_string(v);
}

std::string format_list(std::string_view pattern, const std::string* args, size_t n);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return format_list(pattern, nullptr, 0);
    } else {
        const std::string parts[] = {to_text(args)...};
        return format_list(pattern, parts, sizeof...(Args));
    }
}

}  // namespace zor_core::text
