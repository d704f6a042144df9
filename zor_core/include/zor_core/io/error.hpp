#pragma once
// The one error type of the file formats: GDSII reading, writing and conversion, and the
// technology-file reader (read, parse with a line number, invalid entry). Producers compose the
// payload text; the error only adds the prefix of its message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor_core::io::errors {

struct IoError {
    enum class Kind : uint8_t {
        ReadFailed = 0,
        WriteFailed = 1,
        ConversionFailed = 2,
        TechFileReadFailed = 3,
        TechFileParseError = 4,
        TechFileInvalidRule = 5,
    };
    Kind kind = Kind::ReadFailed;
    // Counted from 1; 0 when a parse failure lies at the end of the text. Only TechFileParseError.
    uint64_t line = 0;
    // The payload text (the `message` field of TechFileParseError).
    std::string text;

    static IoError read_failed(std::string t) { return {Kind::ReadFailed, 0, std::move(t)}; }
    static IoError write_failed(std::string t) { return {Kind::WriteFailed, 0, std::move(t)}; }
    static IoError conversion_failed(std::string t) {
        return {Kind::ConversionFailed, 0, std::move(t)};
    }
    static IoError tech_file_read_failed(std::string t) {
        return {Kind::TechFileReadFailed, 0, std::move(t)};
    }
    static IoError tech_file_parse_error(uint64_t line, std::string message) {
        return {Kind::TechFileParseError, line, std::move(message)};
    }
    static IoError tech_file_invalid_rule(std::string t) {
        return {Kind::TechFileInvalidRule, 0, std::move(t)};
    }

    std::string message() const;
    // `ReadFailed("...")`, `TechFileParseError { line: 3, message: "..." }`.
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace zor_core::io::errors
