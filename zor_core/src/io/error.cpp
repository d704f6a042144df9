#include "zor_core/io/error.hpp"

#include "zor_core/text.hpp"

namespace zor_core::io::errors {

namespace {

struct VariantText {
    std::string_view name;
    std::string_view prefix;
    std::string_view code;
    std::string_view help;
};

// Every kind has its own case and the switch has no default, so a kind added without its texts
// stops the build (-Wswitch).
constexpr VariantText texts(IoError::Kind k) {
    switch (k) {
        case IoError::Kind::ReadFailed:
            return {"ReadFailed", "GDS read failed: ", "io::gds::read_failed",
                    "Check that the file exists, is readable, and is a valid GDSII stream file (binary, not "
                    "gzipped — decompress .gds.gz first)."};
        case IoError::Kind::WriteFailed:
            return {"WriteFailed", "GDS write failed: ", "io::gds::write_failed",
                    "Check that the target directory exists and is writable, and that the design contains at "
                    "least one cell with valid geometry."};
        case IoError::Kind::ConversionFailed:
            return {"ConversionFailed", "GDS conversion error: ", "io::gds::conversion_failed",
                    "The file parsed as GDSII but could not be converted into the design database — usually a "
                    "structure reference to a missing cell or degenerate geometry. Inspect the named element in "
                    "the source file."};
        case IoError::Kind::TechFileReadFailed:
            return {"TechFileReadFailed", "tech file read failed: ", "io::tech_file::read_failed",
                    "Check that the .tf file path is correct and the file is readable."};
        case IoError::Kind::TechFileParseError:
            return {"TechFileParseError", "tech file parse error at line ",
                    "io::tech_file::parse_error",
                    "The tech file contains a construct the parser does not recognize at the reported line. Fix "
                    "the syntax, or remove the offending section if it is not needed for DRC."};
        case IoError::Kind::TechFileInvalidRule:
            return {"TechFileInvalidRule", "invalid tech file entry: ", "io::tech_file::invalid_rule",
                    "The entry parsed but its value is out of range or inconsistent (e.g. a non-integer DBU "
                    "conversion or a negative rule value). Check the units block and the named rule in the tech "
                    "file."};
    }
    return {"ReadFailed", "", "", ""};
}

}  // namespace

std::string IoError::message() const {
    std::string out(texts(kind).prefix);
    if (kind == Kind::TechFileParseError) out += std::to_string(line) + ": ";
    out += text;
    return out;
}

std::string IoError::debug() const {
    std::string out(texts(kind).name);
    if (kind == Kind::TechFileParseError) {
        return out + " { line: " + std::to_string(line) + ", message: " + zor_core::text::quoted_debug(text) +
               " }";
    }
    return out + "(" + zor_core::text::quoted_debug(text) + ")";
}

std::string_view IoError::code() const { return texts(kind).code; }

std::optional<std::string> IoError::help() const { return std::string(texts(kind).help); }

}  // namespace zor_core::io::errors
