#pragma once
// The one error type of the file formats: GDSII reading (the stream codec included), writing and
// conversion, and the technology-file reader (read, parse with a line number, invalid entry).
// Producers compose the payload text; the error only adds the prefix of its message, and prints
// control characters and bytes that are not UTF-8 of the payload escaped (text::escape_controls):
// payloads carry names and paths from files, which must not reach a terminal raw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zor_core::io::errors {

struct IoError {
    struct ReadFailed {
        std::string text;
        friend bool operator==(const ReadFailed&, const ReadFailed&) = default;
    };
    struct WriteFailed {
        std::string text;
        friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
    };
    struct ConversionFailed {
        std::string text;
        friend bool operator==(const ConversionFailed&, const ConversionFailed&) = default;
    };
    struct TechFileReadFailed {
        std::string text;
        friend bool operator==(const TechFileReadFailed&, const TechFileReadFailed&) = default;
    };
    struct TechFileParseError {
        // Counted from 1; 0 when the failure lies at the end of the text.
        uint64_t line = 0;
        std::string message;
        friend bool operator==(const TechFileParseError&, const TechFileParseError&) = default;
    };
    struct TechFileInvalidRule {
        std::string text;
        // The line of the entry, counted from 1; 0 when no line is known.
        uint64_t line = 0;
        friend bool operator==(const TechFileInvalidRule&, const TechFileInvalidRule&) = default;
    };
    using Variant = std::variant<ReadFailed, WriteFailed, ConversionFailed, TechFileReadFailed,
                                 TechFileParseError, TechFileInvalidRule>;
    Variant v;

    IoError(ReadFailed e) : v(std::move(e)) {}
    IoError(WriteFailed e) : v(std::move(e)) {}
    IoError(ConversionFailed e) : v(std::move(e)) {}
    IoError(TechFileReadFailed e) : v(std::move(e)) {}
    IoError(TechFileParseError e) : v(std::move(e)) {}
    IoError(TechFileInvalidRule e) : v(std::move(e)) {}

    static IoError read_failed(std::string t) { return ReadFailed{std::move(t)}; }
    static IoError write_failed(std::string t) { return WriteFailed{std::move(t)}; }
    static IoError conversion_failed(std::string t) { return ConversionFailed{std::move(t)}; }
    static IoError tech_file_read_failed(std::string t) { return TechFileReadFailed{std::move(t)}; }
    static IoError tech_file_parse_error(uint64_t line, std::string message) {
        return TechFileParseError{line, std::move(message)};
    }
    static IoError tech_file_invalid_rule(std::string t, uint64_t line = 0) {
        return TechFileInvalidRule{std::move(t), line};
    }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }

    std::string message() const;
    // `ReadFailed("...")`, `TechFileParseError { line: 3, message: "..." }`,
    // `TechFileInvalidRule { line: 3, text: "..." }` (a TechFileInvalidRule without a line as
    // `TechFileInvalidRule("...")`).
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace zor_core::io::errors
