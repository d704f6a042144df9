#pragma once
// The core's aggregate error: one value that carries the error of any core area and answers
// message, code and help exactly as the wrapped error does.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zor_core/drc/error.hpp"
#include "zor_core/geo/error.hpp"
#include "zor_core/io/error.hpp"
#include "zor_core/legalize/error.hpp"
#include "zor_core/library/error.hpp"

namespace zor_core::errors {

struct Error {
    std::variant<io::errors::IoError, library::errors::LibraryError, drc::error::DrcError,
                 geo::GeoError, legalize::error::LegalizeError>
        v;

    Error(io::errors::IoError e) : v(std::move(e)) {}
    Error(library::errors::LibraryError e) : v(std::move(e)) {}
    Error(drc::error::DrcError e) : v(std::move(e)) {}
    Error(geo::GeoError e) : v(std::move(e)) {}
    Error(legalize::error::LegalizeError e) : v(std::move(e)) {}

    std::string message() const;
    // Io(...), Library(...), Drc(...), Geo(...), Legalize(...).
    std::string debug() const;
    std::string_view code() const;
    std::optional<std::string> help() const;
};

}  // namespace zor_core::errors
