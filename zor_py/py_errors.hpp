#pragma once
// How failures leave the module. Bodies throw C++ values; one translation at every entry point
// turns them into the Python error indicator:
//   PyException            -> that exception kind with that text (raise_* helpers below)
//   nb::python_error       -> restored unchanged (an error that came from Python itself)
//   std::bad_alloc         -> MemoryError; with its text when it is a refusal for lack of
//                             address space (zor_core::OutOfRoom)
//   errors::InvariantFailure and any other C++ exception
//                          -> the internal-error exception (derived from BaseException, so
//                             `except Exception` does not swallow a broken invariant)
// Core errors become exceptions through raise_error() / unwrap(), which pick the conversion by
// the error's type.

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <utility>

#include "diagnostic_text.hpp"
#include "zor_core/drc/error.hpp"
#include "zor_core/errors/convention.hpp"
#include "zor_core/errors/exception_state.hpp"
#include "zor_core/expected.hpp"
#include "zor_core/io/error.hpp"
#include "zor_core/legalize/error.hpp"

namespace zor_py {

namespace nb = nanobind;

// A Python exception to raise: its class (a borrowed built-in exception type) and its text.
struct PyException {
    PyObject* type;
    std::string message;
};

[[noreturn]] void raise(PyObject* type, std::string message);
[[noreturn]] inline void raise_type_error(std::string m) { raise(PyExc_TypeError, std::move(m)); }
[[noreturn]] inline void raise_value_error(std::string m) { raise(PyExc_ValueError, std::move(m)); }
[[noreturn]] inline void raise_overflow_error(std::string m) { raise(PyExc_OverflowError, std::move(m)); }
[[noreturn]] inline void raise_index_error(std::string m) { raise(PyExc_IndexError, std::move(m)); }
[[noreturn]] inline void raise_runtime_error(std::string m) { raise(PyExc_RuntimeError, std::move(m)); }
[[noreturn]] inline void raise_attribute_error(std::string m) { raise(PyExc_AttributeError, std::move(m)); }
[[noreturn]] inline void raise_io_error(std::string m) { raise(PyExc_OSError, std::move(m)); }

// A UserWarning with `text`, attributed to the frame `stacklevel` levels up (1: the script line
// that called into the module).
inline void warn_user(std::string_view text, int stacklevel = 1) {
    nb::module_ warnings = nb::module_::import_("warnings");
    warnings.attr("warn")(nb::str(text.data(), text.size()), nb::handle(PyExc_UserWarning), stacklevel);
}

// Throws the error currently set in the interpreter (after a failed C-API call) as a C++ value.
[[noreturn]] void raise_from_python();

// The internal-error exception class: derived directly from BaseException, created once, not
// an attribute of the module.
PyObject* internal_error_type();

// Inside a catch block (or with an exception in flight): sets the Python error indicator from
// the current C++ exception as described at the top of this file. Never throws.
void set_error_from_current_exception() noexcept;

// The text of an exception value, str(exc); "<unprintable>" if even that fails. Copying the
// text may throw std::bad_alloc, which the entry turns into MemoryError.
std::string exception_text(nb::handle exc);

// Runs `body` and converts whatever it throws; `on_error` is what the C slot returns then.
template <class R, class F>
R guarded(R on_error, F&& body) noexcept {
    zor_core::errors::make_exception_state();
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return on_error;
    }
}

// ---- core errors -----------------------------------------------------------------------------

// Each core error type reaches Python one way, whichever call returns it: its error_style
// below. Raise core errors only through raise_error / unwrap, never by picking a style at the
// call site.
enum class ErrorStyle {
    Diagnostic,   // ValueError("[code] message\n  help: help"), the default
    MessageOnly,  // ValueError(message)
    Io,           // OSError(message)
};

template <class E>
struct error_style {
    static constexpr ErrorStyle value = ErrorStyle::Diagnostic;
};

// The types that do not take the default. A new core error type that should not either gets
// its line here.
template <>
struct error_style<zor_core::io::errors::IoError> {
    static constexpr ErrorStyle value = ErrorStyle::Io;
};
template <>
struct error_style<zor_core::drc::error::DrcError> {
    static constexpr ErrorStyle value = ErrorStyle::MessageOnly;
};
template <>
struct error_style<zor_core::legalize::error::LegalizeConfigError> {
    static constexpr ErrorStyle value = ErrorStyle::MessageOnly;
};

// The text of the diagnostic style is diagnostic_text(e) (diagnostic_text.hpp).
template <class E>
    requires zor_core::errors::Diagnostic<E>
[[noreturn]] void raise_error(const E& e) {
    if constexpr (error_style<E>::value == ErrorStyle::Io) {
        raise_io_error(std::string(e.message()));
    } else if constexpr (error_style<E>::value == ErrorStyle::MessageOnly) {
        raise_value_error(std::string(e.message()));
    } else {
        raise_value_error(diagnostic_text(e));
    }
}

// A legalization error that wraps a configuration error reads as that configuration error does
// (the message alone), whichever call returns it; its other variants take the default.
[[noreturn]] inline void raise_error(const zor_core::legalize::error::LegalizeError& e) {
    if (const auto* c = std::get_if<zor_core::legalize::error::LegalizeConfigError>(&e.v)) raise_error(*c);
    raise_value_error(diagnostic_text(e));
}

// The value of a core result, or its error raised as above.
template <class T, class E>
T unwrap(zor_core::expected<T, E>&& r) {
    if (!r.has_value()) raise_error(r.error());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace zor_py
