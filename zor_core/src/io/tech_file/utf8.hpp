#pragma once
// Exact UTF-8 decoding for the technology-file reader: the well-formed byte sequences of the
// Unicode standard and nothing else (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zor_core::io::tech_file::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t cp;      // kReplacement for an ill-formed sequence
    uint8_t length;   // bytes consumed: 1..4, and 1 for an ill-formed sequence
    bool valid;
};

// Decodes the scalar value starting at `pos` (< text.size()).
Decoded decode(std::string_view text, size_t pos);

// The byte offset of the first ill-formed sequence, or text.size() when the text is valid.
size_t first_invalid(std::string_view text);
inline bool is_valid(std::string_view text) { return first_invalid(text) == text.size(); }

void append(std::string& out, char32_t cp);

}  // namespace zor_core::io::tech_file::utf8
