#include "py_errors.hpp"

#include <new>
#include <string_view>

#include "zor_core/address_space.hpp"

namespace zor_py {

void raise(PyObject* type, std::string message) { throw PyException{type, std::move(message)}; }

void raise_from_python() {
    if (!PyErr_Occurred()) raise(PyExc_SystemError, "a C-API call failed without setting an error");
    throw nb::python_error();
}

PyObject* internal_error_type() {
    // Created under the interpreter lock on first use and kept for the life of the process.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "zor_pux.InternalError",
        "Raised when a call stops on a broken internal invariant; not an Exception, so "
        "generic handlers do not hide it.",
        PyExc_BaseException, nullptr);
    return type ? type : PyExc_SystemError;
}

std::string exception_text(nb::handle exc) {
    nb::object s = nb::steal(PyObject_Str(exc.ptr()));
    if (!s.is_valid()) {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p) {
        PyErr_Clear();
        return "<unprintable>";
    }
    return std::string(p, size_t(n));
}

namespace {

PyObject* builtin_kind(nb::exception_type t) {
    switch (t) {
        case nb::exception_type::stop_iteration: return PyExc_StopIteration;
        case nb::exception_type::index_error: return PyExc_IndexError;
        case nb::exception_type::key_error: return PyExc_KeyError;
        case nb::exception_type::value_error: return PyExc_ValueError;
        case nb::exception_type::type_error: return PyExc_TypeError;
        case nb::exception_type::buffer_error: return PyExc_BufferError;
        case nb::exception_type::import_error: return PyExc_ImportError;
        case nb::exception_type::attribute_error: return PyExc_AttributeError;
        default: return PyExc_RuntimeError;
    }
}

// Sets the error indicator with the whole text: PyErr_SetString would stop at the first NUL byte.
// Otherwise it does what PyErr_SetString does: strict UTF-8, and a text that does not decode
// leaves the exception without a value.
void set_error(PyObject* type, std::string_view text) noexcept {
    PyObject* value = PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
    PyErr_SetObject(type, value);
    Py_XDECREF(value);
}

}  // namespace

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (PyException& e) {
        set_error(e.type, e.message);
    } catch (nb::python_error& e) {
        e.restore();
    } catch (nb::builtin_exception& e) {
        set_error(builtin_kind(e.type()), e.what());
    } catch (const zor_core::errors::InvariantFailure& f) {
        set_error(internal_error_type(), f.message);
    } catch (const zor_core::OutOfRoom& e) {
        set_error(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_error(internal_error_type(), e.what());
    } catch (...) {
        set_error(internal_error_type(), "internal failure of unknown kind");
    }
}

}  // namespace zor_py
