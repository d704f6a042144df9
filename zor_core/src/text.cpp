/*
 * Text helpers for reports and messages: number formatting built on std::to_chars, UTF-8 checking,
 * decoding and encoding, escaping of control and unprintable characters, and padding measured in
 * scalar values. shortest_decimal and positional turn a double into its shortest digits and lay
 * them out. fmt_plain, fmt_debug, fmt_fixed and fmt_short each pick one layout, and all four hand
 * NaN and infinities to non_finite first. decode_utf8 serves quoted_debug, escape_with,
 * scalar_count and the pad functions, turning each invalid byte into one U+FFFD so that every byte
 * is consumed. format_list fills "{}" holes from an array of strings.
 */
#include "zor_core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace zor_core::text {

namespace {

// The shortest round-trip digits of |v| (finite, non-zero or zero) and the decimal exponent of
// the first digit: v = 0.d1d2d3... * 10^(exp+1), i.e. d1.d2d3... * 10^exp.
struct Decimal {
    std::string digits;  // no leading zeros except the single "0" of zero
    int exp = 0;
};

// 0.125 prints as "1.25e-01", giving digits "125" and exp -1. 1500 prints as "1.5e+03", giving
// "15" and 3. Zero gives "0" and 0. The sign is dropped here and added back by the callers.
Decimal shortest_decimal(double v) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v),
                                   std::chars_format::scientific);
    Decimal d;
    if (ec != std::errc{}) return d;  // cannot happen for a 64-byte buffer
    const char* p = buf.data();
    // The mantissa's digits are kept and its point dropped. The exponent after 'e' is then parsed
    // by hand, sign included.
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') d.digits.push_back(*p);
    }
    if (p < end) {
        ++p;  // 'e'
        int sign = 1;
        if (p < end && (*p == '+' || *p == '-')) {
            if (*p == '-') sign = -1;
            ++p;
        }
        int e = 0;
        for (; p < end; ++p) e = e * 10 + (*p - '0');
        d.exp = sign * e;
    }
    // to_chars never emits trailing zeros in the shortest form except for zero itself.
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Positional form of a decimal (no exponent); `keep_point` appends ".0" to whole numbers.
std::string positional(const Decimal& d, bool keep_point) {
    const int n = static_cast<int>(d.digits.size());
    std::string s;
    // A whole number is the digits followed by exp - (n - 1) zeros, so "15" with exp 3 gives
    // "1500".
    if (d.exp >= n - 1) {
        s = d.digits;
        s.append(static_cast<size_t>(d.exp - (n - 1)), '0');
        if (keep_point) s += ".0";
    } else if (d.exp >= 0) {
        s = d.digits.substr(0, static_cast<size_t>(d.exp) + 1);
        s += '.';
        s += d.digits.substr(static_cast<size_t>(d.exp) + 1);
    } else {
        s = "0.";
        s.append(static_cast<size_t>(-d.exp - 1), '0');
        s += d.digits;
    }
    return s;
}

// Returns null for finite values, which tells the callers to carry on with normal formatting.
const char* non_finite(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return nullptr;
}

bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0xa0)) return false;  // Cc, and U+00A0 (Zs)
    if (c == 0xad) return false;                             // soft hyphen (Cf)
    if ((c >= 0x600 && c <= 0x605) || c == 0x61c || c == 0x6dd || c == 0x70f || c == 0x890 ||
        c == 0x891 || c == 0x8e2 || c == 0x180e || c == 0x1680)
        return false;
    if ((c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) ||
        (c >= 0x205f && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f) || c == 0x3000)
        return false;
    if (c >= 0xd800 && c <= 0xf8ff) return false;  // surrogates and private use
    if ((c >= 0xfdd0 && c <= 0xfdef) || c == 0xfeff || (c >= 0xfff0 && c <= 0xfffb)) return false;
    if ((c & 0xfffe) == 0xfffe) return false;  // the two non-characters ending every plane
    if (c == 0x110bd || c == 0x110cd || (c >= 0x13430 && c <= 0x1343f) ||
        (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a))
        return false;
    if (c >= 0xe0000 && c <= 0xe0fff) return false;  // tags and unassigned
    if (c >= 0xf0000) return false;                   // supplementary private use
    return true;
}

// Decodes one scalar value at s[i]; advances i. Invalid sequences decode to U+FFFD, one byte.
char32_t decode_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // cont(k) gives the low six bits of the k-th byte after the lead byte, or -1 when that byte is
    // past the end or is not a continuation byte.
    auto cont = [&](size_t k) -> int {
        if (i + k >= s.size()) return -1;
        auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xc0) == 0x80 ? (b & 0x3f) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so the two-byte range starts at
    // 0xC2.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        int c1 = cont(1);
        if (c1 >= 0) {
            i += 2;
            return char32_t(((b0 & 0x1f) << 6) | c1);
        }
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            char32_t c = char32_t(((b0 & 0x0f) << 12) | (c1 << 6) | c2);
            // Three-byte results below U+0800 are overlong, and surrogates are not scalar values.
            // Both fall through to U+FFFD.
            if (c >= 0x800 && !(c >= 0xd800 && c <= 0xdfff)) {
                i += 3;
                return c;
            }
        }
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            char32_t c = char32_t(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
            if (c >= 0x10000 && c <= 0x10ffff) {
                i += 4;
                return c;
            }
        }
    }
    // A failure consumes only the lead byte, so the bytes after it are decoded afresh.
    ++i;
    return 0xfffd;
}

}  // namespace

std::string fmt_plain(double v) {
    if (const char* nf = non_finite(v)) return nf;
    // signbit keeps the sign of -0.0, so it prints as "-0".
    std::string s = std::signbit(v) ? "-" : "";
    return s + positional(shortest_decimal(v), false);
}

std::string fmt_debug(double v) {
    if (const char* nf = non_finite(v)) return nf;
    std::string s = std::signbit(v) ? "-" : "";
    Decimal d = shortest_decimal(v);
    // Exponent form applies outside the range from 1e-4 up to, but not including, 1e16: 1e20 gives
    // "1e20", 0.00001 gives "1e-5" and 2.5e-7 gives "2.5e-7". Otherwise the positional form keeps
    // ".0", so 3 gives "3.0" and 0.0001 gives "0.0001".
    if (v != 0.0 && (d.exp < -4 || d.exp >= 16)) {
        s += d.digits[0];
        if (d.digits.size() > 1) {
            s += '.';
            s += d.digits.substr(1);
        }
        s += 'e';
        s += std::to_string(d.exp);
        return s;
    }
    return s + positional(d, true);
}

std::string fmt_fixed(double v, int decimals) {
    if (const char* nf = non_finite(v)) return nf;
    // A negative count of decimals is treated as 0.
    if (decimals < 0) decimals = 0;
    // The longest fixed form of a double has 309 integer digits plus the decimals.
    std::string buf(static_cast<size_t>(decimals) + 330, '\0');
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                   std::chars_format::fixed, decimals);
    // If to_chars still reports an error, this falls back to the shortest plain form.
    if (ec != std::errc{}) return fmt_plain(v);
    buf.resize(static_cast<size_t>(end - buf.data()));
    return buf;
}

std::string fmt_short(double v) {
    if (const char* nf = non_finite(v)) return nf;
    char buf[32];
    // Six significant digits in general form: 1234567 gives "1.23457e+06", which is trimmed to
    // "1.23457e6", while 0.5 stays "0.5".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    if (ec != std::errc{}) return fmt_plain(v);
    std::string out(buf, end);
    // The exponent loses its '+' and its leading zeros, while a '-' stays, so "1e-05" becomes
    // "1e-5". The last exponent digit is never removed.
    if (const size_t e = out.find('e'); e != std::string::npos) {
        size_t at = e + 1;
        if (out[at] == '+') {
            out.erase(at, 1);
        } else if (out[at] == '-') {
            ++at;
        }
        while (at + 1 < out.size() && out[at] == '0') out.erase(at, 1);
    }
    return out;
}

bool is_valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        // lo and hi bound only the second byte. The lead-byte cases below narrow them to reject
        // overlong forms, surrogates and values past U+10FFFF. Later bytes only need to be
        // continuation bytes.
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut short by the end of the string is invalid.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    // Uses one to four bytes, with thresholds at 0x80, 0x800 and 0x10000. For example, U+00E9
    // becomes 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // Each Latin-1 byte is the code point of the same value. Bytes of 0x80 and above become two
    // UTF-8 bytes, hence the reserve of twice the input size.
    for (char b : bytes) append_utf8(out, char32_t(uint8_t(b)));
    return out;
}

std::string quoted_debug(std::string_view s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    size_t i = 0;
    while (i < s.size()) {
        // An invalid byte decodes to U+FFFD, which counts as printable and is written as that
        // character, so the output is always valid UTF-8.
        const char32_t c = decode_utf8(s, i);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (is_printable(c)) {
                    append_utf8(out, c);
                } else {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
                    out += hex;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// Shared by escape_controls and display_path: `invalid` appends what stands for a byte that is
// not UTF-8.
template <class Invalid>
std::string escape_with(std::string_view s, Invalid&& invalid) {
    bool plain = true;
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7f) {
            plain = false;
            break;
        }
    }
    // Fast path: a string made only of printable ASCII is returned as a copy, without decoding.
    if (plain) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        const size_t at = i;
        const char32_t c = decode_utf8(s, i);
        // A genuine U+FFFD in the input takes three bytes, so a one-byte step marks an invalid
        // byte.
        if (c == 0xfffd && i - at == 1) {
            invalid(out, static_cast<unsigned char>(s[at]));
            continue;
        }
        switch (c) {
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\0': out += "\\0"; break;
            default:
                // Only C0 and C1 controls are escaped here. All other characters, including those
                // quoted_debug treats as unprintable, are copied as their original bytes.
                if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
                    out += hex;
                } else {
                    out.append(s.substr(at, i - at));
                }
        }
    }
    return out;
}

}  // namespace

std::string escape_controls(std::string_view s) {
    return escape_with(s, [](std::string& out, unsigned char b) {
        char hex[8];
        // Each invalid byte appears as \x followed by two lower-case hex digits, for example
        // "\xff".
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(b));
        out += hex;
    });
}

std::string display_path(std::string_view s) {
    // Invalid bytes become U+FFFD, so the result is valid UTF-8, and controls are still escaped.
    return escape_with(s, [](std::string& out, unsigned char) { append_utf8(out, 0xfffd); });
}

// Each invalid byte counts as one scalar value, while "é" (two bytes) also counts as one.
size_t scalar_count(std::string_view s) {
    size_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        decode_utf8(s, i);
        ++n;
    }
    return n;
}

std::string pad_left(std::string_view s, size_t width, char fill) {
    const size_t n = scalar_count(s);
    std::string out;
    // A string already at or over the width is returned unchanged, never cut.
    if (n < width) out.assign(width - n, fill);
    out += s;
    return out;
}

std::string pad_right(std::string_view s, size_t width, char fill) {
    const size_t n = scalar_count(s);
    std::string out(s);
    if (n < width) out.append(width - n, fill);
    return out;
}

std::string pad_center(std::string_view s, size_t width, char fill) {
    const size_t n = scalar_count(s);
    if (n >= width) return std::string(s);
    const size_t total = width - n;
    // An odd amount of fill puts the extra character on the right: "ab" centred in 5 gets one fill
    // on the left and two on the right.
    const size_t left = total / 2;
    std::string out(left, fill);
    out += s;
    out.append(total - left, fill);
    return out;
}

std::string format_list(std::string_view pattern, const std::string* args, size_t n) {
    std::string out;
    out.reserve(pattern.size() + 16 * n);
    size_t next = 0;
    // "{{" and "}}" give literal braces, and "{}" takes the next argument. A "{}" with no argument
    // left yields nothing, extra arguments are ignored, and lone braces are copied as they are.
    // For example, "{} of {{x}}" with "3" gives "3 of {x}".
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            if (next < n) out += args[next];
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zor_core::text
