/*
 * Turns each IoError record into four texts: a user-facing message, a debug form, a stable code
 * and an optional help line. Two private visitors do the work: texts gives the fixed strings of
 * each record kind, and payload gives the record's own text and, for the two tech-file records, a
 * line. The public methods combine them, so a record's texts and payload must agree on whether a
 * line is shown.
 */
#include "zor_core/io/error.hpp"

#include "zor_core/overloaded.hpp"
#include "zor_core/text.hpp"

namespace zor_core::io::errors {

namespace {

// Fixed strings of one record kind: name starts debug output, prefix starts the message, code and
// help are returned as they are.
struct RecordText {
    std::string_view name;
    std::string_view prefix;
    std::string_view code;
    std::string_view help;
};

// One case per record and no catch-all, so a record added without its texts stops the build.
RecordText texts(const IoError::Variant& v) {
    using E = IoError;
    return std::visit(
        overloaded{
            [](const E::ReadFailed&) -> RecordText {
                return {"ReadFailed", "GDS read failed: ", "io::gds::read_failed",
                        "Check that the file exists, is readable, and is a valid GDSII stream file (binary, "
                        "not gzipped — decompress .gds.gz first)."};
            },
            [](const E::WriteFailed&) -> RecordText {
                return {"WriteFailed", "GDS write failed: ", "io::gds::write_failed",
                        "Check that the target directory exists and is writable, and that the design "
                        "contains at least one cell with valid geometry."};
            },
            [](const E::ConversionFailed&) -> RecordText {
                return {"ConversionFailed", "GDS conversion error: ", "io::gds::conversion_failed",
                        "The file parsed as GDSII but could not be converted into the design database — "
                        "usually a structure reference to a missing cell or degenerate geometry. Inspect the "
                        "named element in the source file."};
            },
            [](const E::TechFileReadFailed&) -> RecordText {
                return {"TechFileReadFailed", "tech file read failed: ", "io::tech_file::read_failed",
                        "Check that the .tf file path is correct and the file is readable."};
            },
            [](const E::TechFileParseError&) -> RecordText {
                // This prefix already ends in "at line ", so message appends only the number and
                // ": ".
                return {"TechFileParseError", "tech file parse error at line ", "io::tech_file::parse_error",
                        "The tech file contains a construct the parser does not recognize at the reported "
                        "line. Fix the syntax, or remove the offending section if it is not needed for DRC."};
            },
            [](const E::TechFileInvalidRule&) -> RecordText {
                // This prefix must end in ": ", because message cuts those two characters to
                // splice in " at line N" when a line is known.
                return {"TechFileInvalidRule", "invalid tech file entry: ", "io::tech_file::invalid_rule",
                        "The entry parsed but its value is out of range or inconsistent (e.g. a non-integer "
                        "DBU conversion or a negative rule value). Check the units block and the named rule in "
                        "the tech file."};
            },
        },
        v);
}

// The payload text of every record, and the line of the two tech-file records that carry one
// (TechFileInvalidRule only when it is known).
struct Payload {
    // Points into the visited record, so a Payload is valid only while that variant lives.
    const std::string* text = nullptr;
    std::optional<uint64_t> line;
    // The field label debug prints beside the line; the default matches TechFileParseError, whose
    // text member is named message.
    std::string_view text_field = "message";
};

Payload payload(const IoError::Variant& v) {
    using E = IoError;
    return std::visit(overloaded{
                          [](const E::ReadFailed& e) { return Payload{&e.text}; },
                          [](const E::WriteFailed& e) { return Payload{&e.text}; },
                          [](const E::ConversionFailed& e) { return Payload{&e.text}; },
                          [](const E::TechFileReadFailed& e) { return Payload{&e.text}; },
                          [](const E::TechFileParseError& e) {
                              return Payload{&e.message, e.line};
                          },
                          [](const E::TechFileInvalidRule& e) {
                              // A line of 0 counts as unknown: the record then prints like the
                              // line-less ones, for example TechFileInvalidRule("...") in debug
                              // output.
                              return Payload{&e.text, e.line > 0 ? std::optional<uint64_t>(e.line) : std::nullopt,
                                             "text"};
                          },
                      },
                      v);
}

}  // namespace

std::string IoError::message() const {
    std::string out(texts(v).prefix);
    const Payload p = payload(v);
    if (const auto* e = std::get_if<TechFileParseError>(&v)) {
        out += std::to_string(e->line) + ": ";
    } else if (p.line) {
        // "invalid tech file entry: " becomes "invalid tech file entry at line 12: ".
        out.resize(out.size() - 2);
        out += " at line " + std::to_string(*p.line) + ": ";
    }
    // The payload is escaped here, after the prefix and line are built, so control characters in
    // file-derived text reach no terminal raw.
    out += zor_core::text::escape_controls(*p.text);
    return out;
}

std::string IoError::debug() const {
    std::string out(texts(v).name);
    const Payload p = payload(v);
    // With a line, debug output takes a struct-like form, e.g. TechFileInvalidRule { line: 12,
    // text: <quoted text> }.
    if (p.line) {
        return out + " { line: " + std::to_string(*p.line) + ", " + std::string(p.text_field) + ": " +
               zor_core::text::quoted_debug(*p.text) + " }";
    }
    // Without a line it is the name followed by the quoted text in parentheses, e.g.
    // ReadFailed(<quoted text>).
    return out + "(" + zor_core::text::quoted_debug(*p.text) + ")";
}

std::string_view IoError::code() const { return texts(v).code; }

// Every record kind has a help text, so this never returns an empty optional.
std::optional<std::string> IoError::help() const { return std::string(texts(v).help); }

}  // namespace zor_core::io::errors
