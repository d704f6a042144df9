/*
 * Parses the text signatures carried by the definitions in frame.hpp into Signature records, binds
 * each call's positional and keyword arguments against them, and supplies the creation slots
 * shared by every class. parse_signature runs once per definition while the module is imported:
 * split_params breaks up the parameter list, and default_value turns each written default into a
 * Python object. bind_arguments runs on every call and fills one slot per parameter, first from
 * positionals, then from keywords, then from defaults. Signatures, their default objects and kept
 * texts are never freed.
 */
#include "frame.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zor_py {

namespace {

// Strips only spaces, tabs and newlines from both ends, so " color=True " becomes "color=True".
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// The parameters between the parentheses, split at top-level commas.
std::vector<std::string> split_params(std::string_view inner) {
    // A comma splits only outside brackets and quotes, and a quote ends at the next matching quote
    // character. For example, "x, y=(1, 2), z='a,b'" gives "x", "y=(1, 2)" and "z='a,b'". Empty
    // text gives no parameters, so "f()" has none.
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    int depth = 0;
    for (char c : inner) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!trim(cur).empty()) out.push_back(trim(cur));
    return out;
}

// The Python value of a default written in a text signature.
PyObject* default_value(const std::string& lit, const std::string& sig) {
    // Tries the forms in a fixed order: None, True or False, then a quoted string, then an
    // integer, then a float. "0" becomes int 0, while "0.5" becomes a float because strtoll stops
    // at the dot. Anything else, including an empty literal, fails the import.
    if (lit == "None") return Py_NewRef(Py_None);
    if (lit == "True") return Py_NewRef(Py_True);
    if (lit == "False") return Py_NewRef(Py_False);
    if (lit.size() >= 2 && (lit.front() == '"' || lit.front() == '\'') && lit.back() == lit.front())
        return PyUnicode_FromStringAndSize(lit.data() + 1, Py_ssize_t(lit.size() - 2));
    char* end = nullptr;
    const long long i = std::strtoll(lit.c_str(), &end, 10);
    if (end && *end == '\0' && !lit.empty()) return PyLong_FromLongLong(i);
    const double d = std::strtod(lit.c_str(), &end);
    if (end && *end == '\0' && !lit.empty()) return PyFloat_FromDouble(d);
    throw std::logic_error("unsupported default '" + lit + "' in text signature " + sig);
}

}  // namespace

namespace detail {

// The returned pointer stays valid for the whole process because the string itself is kept.
const char* keep_text(std::string s) { return keep<std::string>(std::move(s))->c_str(); }

namespace {

// The class attributes of `type` that are objects of `type` itself (the members of an
// enumeration), as "Name.MEMBER" joined by ", ", in the order they were added.
std::string members_of(PyTypeObject* type, const std::string& name) {
    nb::object dict = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__dict__"));
    if (!dict.is_valid()) raise_from_python();
    nb::object items = nb::steal(PyMapping_Items(dict.ptr()));
    if (!items.is_valid()) raise_from_python();
    std::string out;
    const Py_ssize_t n = PyList_Size(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(items.ptr(), i);  // borrowed
        // Items that are not (key, value) pairs are skipped rather than failing the message that
        // is being built.
        if (!item || !PyTuple_Check(item) || PyTuple_Size(item) != 2) continue;
        PyObject* key = PyTuple_GetItem(item, 0);
        PyObject* value = PyTuple_GetItem(item, 1);
        // Only values whose type is exactly `type` count. A class with a member R0 yields
        // "Orientation.R0", and a class with no such attributes yields an empty string.
        if (!key || !value || Py_TYPE(value) != type || !PyUnicode_Check(key)) continue;
        if (!out.empty()) out += ", ";
        out += name + "." + to_string(key);
    }
    return out;
}

}  // namespace

// Installed as the creation slot of each class that defines no constructor. guarded turns the
// TypeError into a Python exception and returns nullptr.
PyObject* no_constructor_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        nb::object name_obj = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
        if (!name_obj.is_valid()) raise_from_python();
        const std::string name = to_string(name_obj);
        std::string text = "No constructor defined for " + name;
        // An enumeration is reached through its members, which is what someone calling it with a
        // number is looking for.
        if (const std::string members = members_of(type, name); !members.empty())
            text += "; use one of its members: " + members;
        raise_type_error(std::move(text));
    });
}

// Objects are complete when their creation slot returns; __init__ has nothing left to do.
int accept_init(PyObject*, PyObject*, PyObject*) noexcept { return 0; }

}  // namespace detail

// The name is the text before the first '(' and the parameters lie between it and the last ')'.
// For example, "render($self, color=True)" gives name "render", has_self set, params ["color"] and
// defaults [True]. $self is never stored in params.
Signature* parse_signature(const char* text, const char* owner) {
    auto* s = detail::keep<Signature>();
    const std::string t(text);
    s->text = t;
    const size_t open = t.find('('), close = t.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw std::logic_error("malformed text signature: " + t);
    s->name = trim(std::string_view(t).substr(0, open));
    s->display = owner ? std::string(owner) + "." + s->name : s->name;
    const std::vector<std::string> parts = split_params(std::string_view(t).substr(open + 1, close - open - 1));
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "$self") {
            // $self anywhere but first would shift every positional index that bind_arguments
            // relies on.
            if (i != 0) throw std::logic_error("$self must come first: " + t);
            s->has_self = true;
            continue;
        }
        const size_t eq = p.find('=');
        if (eq == std::string::npos) {
            // A non-null last default means the previous parameter had one, so "f(a=1, b)" is
            // refused just as Python refuses it.
            if (!s->defaults.empty() && s->defaults.back() != nullptr)
                throw std::logic_error("required parameter after a default: " + t);
            s->params.push_back(p);
            s->defaults.push_back(nullptr);
        } else {
            s->params.push_back(trim(std::string_view(p).substr(0, eq)));
            PyObject* v = default_value(trim(std::string_view(p).substr(eq + 1)), t);
            // A null result means creating the Python object failed, and the pending Python error
            // is raised.
            if (!v) raise_from_python();
            s->defaults.push_back(v);
        }
    }
    return s;
}

// `out` must have room for sig.params.size() entries; every entry it receives is a borrowed
// reference.
void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    const size_t n = sig.params.size();
    for (size_t i = 0; i < n; ++i) out[i] = nullptr;
    const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
    // For example, with one parameter and three positionals the message reads "X() takes at most 1
    // positional argument (3 given)".
    if (size_t(nargs) > n) {
        raise_type_error(sig.display + "() takes " +
                         (n == 0 ? std::string("no arguments")
                                 : "at most " + std::to_string(n) + " positional argument" + (n == 1 ? "" : "s")) +
                         " (" + std::to_string(nargs) + " given)");
    }
    // Positionals fill slots in order, so any keyword that follows can only land on a later or
    // still-empty slot.
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GetItem(args, i);
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) raise_type_error(sig.display + "() keywords must be strings");
            const char* k = PyUnicode_AsUTF8AndSize(key, nullptr);
            if (!k) raise_from_python();
            size_t idx = n;
            for (size_t i = 0; i < n; ++i) {
                // A linear search by name, which is cheap for the short parameter lists these
                // signatures have.
                if (sig.params[i] == k) {
                    idx = i;
                    break;
                }
            }
            if (idx == n) raise_type_error(sig.display + "() got an unexpected keyword argument '" + k + "'");
            // A keyword that names a slot already filled, by a positional or by the same name, is
            // a duplicate.
            if (out[idx]) raise_type_error(sig.display + "() got multiple values for argument '" + k + "'");
            out[idx] = value;
        }
    }
    std::vector<std::string> missing;
    for (size_t i = 0; i < n; ++i) {
        if (out[i]) continue;
        // Defaults fill only the slots that are still empty after positionals and keywords.
        if (sig.defaults[i]) {
            out[i] = sig.defaults[i];
        } else {
            missing.push_back("'" + sig.params[i] + "'");
        }
    }
    if (!missing.empty()) {
        std::string list;
        // For example, missing a and b gives "missing required arguments 'a', 'b'".
        for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
        raise_type_error(sig.display + "() missing required argument" + (missing.size() == 1 ? " " : "s ") +
                         list);
    }
}

void check_list_argument(nb::handle h) {
    // str is a sequence, but it is refused so that "abc" is not taken as a list of three
    // characters.
    if (PyUnicode_Check(h.ptr())) raise_type_error("expected a list, got 'str'");
    if (!PySequence_Check(h.ptr())) raise_type_error("expected a sequence, got '" + type_name_of(h) + "'");
}

void finish_class(nb::handle cls, const char*, std::vector<std::pair<std::string, std::function<nb::object()>>>& attrs) {
    // The class name parameter is not used. Attributes are made here in the order they were added,
    // once the class exists, so a factory may create instances of the class itself.
    if (PyObject_SetAttrString(cls.ptr(), "__module__", nb::str("builtins").ptr()) != 0) raise_from_python();
    for (auto& [name, make] : attrs) {
        nb::object value = make();
        if (PyObject_SetAttrString(cls.ptr(), name.c_str(), value.ptr()) != 0) raise_from_python();
    }
}

}  // namespace zor_py
