#pragma once
// The call frame of the module: how classes, methods, properties, protocol slots and module
// functions are defined so that every entry point follows the same sequence:
//   parse arguments against the text signature -> check and borrow the receiver -> convert
//   each argument in order (a TypeError gets "argument 'name': " in front) -> run the body ->
//   convert the result into a new Python object -> release the borrows -> raise any failure.
// Bodies are captureless lambdas passed as template arguments; their parameter types say how
// each argument is converted (see FromPy below) and their first parameter, for members, says
// how the receiver is held: `const PyX&` shared, `PyX&` exclusive. See FRAME.md.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "borrow.hpp"
#include "convert.hpp"
#include "py_errors.hpp"

namespace zor_py {

// ---- argument conversion by parameter type --------------------------------------------------

template <class P>
struct FromPy;  // static P convert(nb::handle)

template <>
struct FromPy<nb::handle> {
    static nb::handle convert(nb::handle h) { return h; }
};
template <>
struct FromPy<nb::object> {
    static nb::object convert(nb::handle h) { return nb::borrow(h); }
};
template <>
struct FromPy<bool> {
    static bool convert(nb::handle h) { return to_bool(h); }
};
template <std::integral I>
    requires(!std::same_as<I, bool>)
struct FromPy<I> {
    static I convert(nb::handle h) { return to_int<I>(h); }
};
template <>
struct FromPy<double> {
    static double convert(nb::handle h) { return to_f64(h); }
};
template <>
struct FromPy<std::string> {
    static std::string convert(nb::handle h) { return to_string(h); }
};
template <>
struct FromPy<VertexList> {
    static VertexList convert(nb::handle h) { return to_vertex_list(h); }
};
template <>
struct FromPy<VertexArg> {
    static VertexArg convert(nb::handle h) { return to_vertex_arg(h); }
};
template <>
struct FromPy<LayerArg> {
    static LayerArg convert(nb::handle h) { return to_layer_arg(h); }
};
template <>
struct FromPy<PathArg> {
    static PathArg convert(nb::handle h) { return to_path_arg(h); }
};
// None means absent.
template <class P>
struct FromPy<std::optional<P>> {
    static std::optional<P> convert(nb::handle h) {
        if (h.is_none()) return std::nullopt;
        return FromPy<P>::convert(h);
    }
};
// A list argument: any sequence but str; items converted in order.
void check_list_argument(nb::handle h);
template <class P>
struct FromPy<std::vector<P>> {
    static std::vector<P> convert(nb::handle h) {
        check_list_argument(h);
        nb::object iter = nb::steal(PyObject_GetIter(h.ptr()));
        if (!iter.is_valid()) raise_from_python();
        std::vector<P> out;
        while (PyObject* raw = PyIter_Next(iter.ptr())) {
            nb::object item = nb::steal(raw);
            out.push_back(FromPy<P>::convert(item));
        }
        if (PyErr_Occurred()) raise_from_python();
        return out;
    }
};
// An object of exactly class T, held shared / exclusively for the call.
template <BindingType T>
struct FromPy<Ref<T>> {
    static Ref<T> convert(nb::handle h) { return ref_of<T>(h); }
};
template <BindingType T>
struct FromPy<Mut<T>> {
    static Mut<T> convert(nb::handle h) { return mut_of<T>(h); }
};
// An object of exactly class T, its value copied out.
template <BindingType T>
struct FromPy<T> {
    static T convert(nb::handle h) { return copy_of<T>(h); }
};

// ---- result conversion ------------------------------------------------------------------------

template <class R>
nb::object to_py(R&& r);
template <BindingType T>
nb::object make_object(T value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_tuple_like : std::false_type {};
template <class... T>
struct is_tuple_like<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class R>
nb::object to_py(R&& r) {
    using D = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<D, nb::object>) {
        return std::forward<R>(r);
    } else if constexpr (std::is_base_of_v<nb::handle, D>) {
        return nb::borrow(r);
    } else if constexpr (std::is_same_v<D, bool>) {
        return nb::borrow(r ? Py_True : Py_False);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return nb::steal(PyLong_FromLongLong(static_cast<long long>(r)));
    } else if constexpr (std::is_integral_v<D>) {
        return nb::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(r)));
    } else if constexpr (std::is_floating_point_v<D>) {
        return nb::steal(PyFloat_FromDouble(static_cast<double>(r)));
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        return nb::steal(PyUnicode_FromStringAndSize(r.data(), Py_ssize_t(r.size())));
    } else if constexpr (std::is_same_v<D, const char*>) {
        return nb::steal(PyUnicode_FromString(r));
    } else if constexpr (detail::is_optional<D>::value) {
        if (!r) return nb::none();
        return to_py(std::move(*r));
    } else if constexpr (detail::is_vector<D>::value) {
        nb::object list = nb::steal(PyList_New(Py_ssize_t(r.size())));
        if (!list.is_valid()) raise_from_python();
        Py_ssize_t i = 0;
        for (auto& item : r) {
            nb::object o = to_py(std::move(item));
            if (!o.is_valid()) raise_from_python();
            PyList_SetItem(list.ptr(), i++, o.release().ptr());
        }
        return list;
    } else if constexpr (detail::is_tuple_like<D>::value) {
        return std::apply(
            [](auto&&... items) {
                nb::object t = nb::steal(PyTuple_New(Py_ssize_t(sizeof...(items))));
                if (!t.is_valid()) raise_from_python();
                Py_ssize_t i = 0;
                ((PyTuple_SetItem(t.ptr(), i++, to_py(std::move(items)).release().ptr())), ...);
                return t;
            },
            std::move(r));
    } else {
        static_assert(BindingType<D>, "no Python conversion for this result type");
        return make_object(D(std::forward<R>(r)));
    }
}

// A new Python object of class T holding `value`. The object is allocated by the one nanobind
// call that lets a failed allocation reach us (its table of live objects grows as they are made):
// nb::cast makes that allocation inside a function that may not throw, so running out of memory
// there ended the process instead of raising MemoryError.
template <BindingType T>
nb::object make_object(T value) {
    if (!type_object<T>) throw std::logic_error(std::string("class ") + T::py_name + " is not registered");
    nb::object o = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(type_object<T>)));
    // Until it is marked ready the object owns no value: a throwing copy leaves nothing to destroy.
    new (nb::inst_ptr<T>(o)) T(std::move(value));
    nb::inst_mark_ready(o);
    return o;
}

// ---- signatures and argument binding ------------------------------------------------------------

// A parsed text signature such as "distance_to($self, other)" or "LayerId(layer, datatype=0)".
struct Signature {
    std::string name;             // "distance_to"
    std::string display;          // "Vertex.distance_to", used in the binding layer's messages
    bool has_self = false;        // "$self" first
    std::vector<std::string> params;
    std::vector<PyObject*> defaults;  // nullptr = required; otherwise a reference kept forever
    std::string text;             // the signature text itself
};

// Parses `text`; `owner` is the class name for members (nullptr for module functions).
// A malformed signature fails the import.
Signature* parse_signature(const char* text, const char* owner);

// Fills out[0..params) from positional and keyword arguments; TypeError on count or keyword
// mistakes. Defaults are borrowed references.
void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Prefixes a TypeError that escapes `f` with "argument 'name': ".
template <class F>
decltype(auto) with_argument_name(const std::string& name, F&& f) {
    try {
        return f();
    } catch (PyException& e) {
        if (e.type == PyExc_TypeError) e.message = "argument '" + name + "': " + e.message;
        throw;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        throw PyException{PyExc_TypeError, "argument '" + name + "': " + exception_text(e.value())};
    }
}

namespace detail {

template <class F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const> {
    using result = R;
    using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const noexcept> : callable_traits<R (C::*)(A...) const> {};
template <class R, class... A>
struct callable_traits<R (*)(A...)> {
    using result = R;
    using args = std::tuple<A...>;
};
template <class R, class... A>
struct callable_traits<R (*)(A...) noexcept> : callable_traits<R (*)(A...)> {};

template <auto F>
using traits_of = callable_traits<std::remove_cv_t<decltype(F)>>;

template <class Tuple>
struct tail;
template <class H, class... T>
struct tail<std::tuple<H, T...>> {
    using type = std::tuple<T...>;
};

template <class Tuple>
struct self_of;
template <class H, class... T>
struct self_of<std::tuple<H, T...>> {
    using type = H;
};

template <class P>
using stored_t = std::remove_cvref_t<P>;

template <class P>
stored_t<P> convert_param(const Signature& sig, size_t i, PyObject* h) {
    return with_argument_name(sig.params[i],
                              [&]() -> stored_t<P> { return FromPy<stored_t<P>>::convert(h); });
}

// Converts args[0..N) into the parameter types, in order, and calls `call` with them.
template <class Params, class Call, size_t... I>
nb::object convert_and_call(const Signature& sig, PyObject** argv, Call&& call, std::index_sequence<I...>) {
    (void)sig;
    (void)argv;
    std::tuple<stored_t<std::tuple_element_t<I, Params>>...> values{
        convert_param<std::tuple_element_t<I, Params>>(sig, I, argv[I])...};
    return call(std::move(std::get<I>(values))...);
}

template <class R, class Call>
nb::object call_and_wrap(Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return nb::none();
    } else {
        return to_py(call());
    }
}

// Receiver guard chosen by the constness of the body's first parameter.
template <class SelfParam>
struct Receiver {
    using T = std::remove_cvref_t<SelfParam>;
    static constexpr bool exclusive = !std::is_const_v<std::remove_reference_t<SelfParam>>;
    using Guard = std::conditional_t<exclusive, Exclusive<T>, Shared<T>>;
    static Guard hold(PyObject* self) {
        if (!is_instance<T>(self))
            raise_type_error(std::string("expected ") + T::py_name + " receiver, got '" + type_name_of(self) +
                             "'");
        return Guard(self);
    }
};

template <size_t N>
struct ArgBuffer {
    PyObject* v[N == 0 ? 1 : N] = {};
};

// Body of a function or static method (no receiver).
template <auto F>
PyObject* call_free(const Signature& sig, PyObject* args, PyObject* kwargs) {
    using Tr = traits_of<F>;
    using Params = typename Tr::args;
    constexpr size_t N = std::tuple_size_v<Params>;
    ArgBuffer<N> argv;
    if (N > 0 || args || kwargs) bind_arguments(sig, args, kwargs, argv.v);
    nb::object r = convert_and_call<Params>(
        sig, argv.v,
        [](auto&&... p) { return call_and_wrap<typename Tr::result>([&] { return F(std::move(p)...); }); },
        std::make_index_sequence<N>{});
    return r.release().ptr();
}

// Body of a method: the receiver is held first, then the arguments are converted.
template <auto F>
PyObject* call_method(const Signature& sig, PyObject* self, PyObject* args, PyObject* kwargs) {
    using Tr = traits_of<F>;
    using SelfParam = typename self_of<typename Tr::args>::type;
    using Params = typename tail<typename Tr::args>::type;
    constexpr size_t N = std::tuple_size_v<Params>;
    ArgBuffer<N> argv;
    if (N > 0 || args || kwargs) bind_arguments(sig, args, kwargs, argv.v);
    auto guard = Receiver<SelfParam>::hold(self);
    nb::object r = convert_and_call<Params>(
        sig, argv.v,
        [&guard](auto&&... p) {
            return call_and_wrap<typename Tr::result>([&] { return F(*guard, std::move(p)...); });
        },
        std::make_index_sequence<N>{});
    return r.release().ptr();
}

template <auto F>
struct Entry {
    static inline Signature* sig = nullptr;

    static PyObject* function(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
        return guarded<PyObject*>(nullptr, [&] { return call_free<F>(*sig, args, kwargs); });
    }
    static PyObject* function_noargs(PyObject*, PyObject*) noexcept {
        return guarded<PyObject*>(nullptr, [&] { return call_free<F>(*sig, nullptr, nullptr); });
    }
    static PyObject* method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
        return guarded<PyObject*>(nullptr, [&] { return call_method<F>(*sig, self, args, kwargs); });
    }
    static PyObject* method_noargs(PyObject* self, PyObject*) noexcept {
        return guarded<PyObject*>(nullptr, [&] { return call_method<F>(*sig, self, nullptr, nullptr); });
    }
    static PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
        return guarded<PyObject*>(nullptr, [&] {
            using Params = typename traits_of<F>::args;
            constexpr size_t N = std::tuple_size_v<Params>;
            ArgBuffer<N> argv;
            bind_arguments(*sig, args, kwargs, argv.v);
            nb::object r = convert_and_call<Params>(
                *sig, argv.v, [](auto&&... p) { return to_py(F(std::move(p)...)); },
                std::make_index_sequence<N>{});
            return r.release().ptr();
        });
    }
};

PyObject* no_constructor_new(PyTypeObject* type, PyObject*, PyObject*) noexcept;
int accept_init(PyObject*, PyObject*, PyObject*) noexcept;

// Keeps definitions alive for the life of the process (type objects and functions point into
// them and are never freed).
template <class T, class... A>
T* keep(A&&... a) {
    static std::vector<std::unique_ptr<T>>* store = new std::vector<std::unique_ptr<T>>();
    store->push_back(std::make_unique<T>(std::forward<A>(a)...));
    return store->back().get();
}

const char* keep_text(std::string s);

template <size_t N>
constexpr bool takes_no_arguments = (N == 0);

}  // namespace detail

// ---- module functions -----------------------------------------------------------------------------

// Adds a module function. `sig` is its text signature, e.g. "union(shapes)"; the body's
// parameters match the signature's, in order. A body without parameters refuses any argument.
template <auto F>
void def_function(nb::module_& m, const char* sig, const char* doc = "") {
    using Params = typename detail::traits_of<F>::args;
    constexpr size_t N = std::tuple_size_v<Params>;
    Signature* s = parse_signature(sig, nullptr);
    if (s->params.size() != N || s->has_self) throw std::logic_error(std::string("signature/body mismatch: ") + sig);
    detail::Entry<F>::sig = s;
    auto* def = detail::keep<PyMethodDef>();
    def->ml_name = detail::keep_text(s->name);
    def->ml_doc = detail::keep_text(std::string(sig) + "\n--\n\n" + doc);
    if constexpr (N == 0) {
        def->ml_meth = &detail::Entry<F>::function_noargs;
        def->ml_flags = METH_NOARGS;
    } else {
        def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::Entry<F>::function));
        def->ml_flags = METH_VARARGS | METH_KEYWORDS;
    }
    nb::object modname = m.attr("__name__");
    // Bound to the module, as built-in module functions are: fn.__self__ is the module.
    nb::object fn = nb::steal(PyCFunction_NewEx(def, m.ptr(), modname.ptr()));
    if (!fn.is_valid()) raise_from_python();
    m.attr(def->ml_name) = fn;
}

// ---- classes ---------------------------------------------------------------------------------------

enum class BinaryOp { Add, Subtract, And, Or, Xor };

// Builds one class the way the module's object model wants it: final (no subclasses), no
// instance dictionary or weak references, module "builtins", class docstring
// "Name(sig)\n--\n\ndoc", and "No constructor defined for Name" when it has no constructor.
template <BindingType T>
class ClassDef {
public:
    // `text_signature` is the constructor's, e.g. "(x, y)", or nullptr for none.
    explicit ClassDef(const char* text_signature = nullptr, const char* doc = "")
        : text_signature_(text_signature ? text_signature : ""), doc_(doc ? doc : "") {}

    // Constructor: F(params...) -> T, parameters as in the text signature.
    template <auto F>
    ClassDef& constructor() {
        using Params = typename detail::traits_of<F>::args;
        Signature* s = parse_signature((std::string(T::py_name) + text_signature_).c_str(), nullptr);
        s->display = T::py_name;
        if (s->params.size() != std::tuple_size_v<Params>)
            throw std::logic_error(std::string("constructor signature/body mismatch for ") + T::py_name);
        detail::Entry<F>::sig = s;
        has_ctor_ = true;
        slots_.push_back({Py_tp_new, reinterpret_cast<void*>(&detail::Entry<F>::construct)});
        return *this;
    }

    // Method: F(const T& self | T& self, params...) -> R; `sig` like "dot($self, other)".
    template <auto F>
    ClassDef& method(const char* sig, const char* doc = "") {
        using Params = typename detail::tail<typename detail::traits_of<F>::args>::type;
        constexpr size_t N = std::tuple_size_v<Params>;
        Signature* s = parse_signature(sig, T::py_name);
        if (!s->has_self || s->params.size() != N)
            throw std::logic_error(std::string("method signature/body mismatch: ") + sig);
        detail::Entry<F>::sig = s;
        PyMethodDef def{};
        def.ml_name = detail::keep_text(s->name);
        def.ml_doc = detail::keep_text(std::string(sig) + "\n--\n\n" + doc);
        if constexpr (N == 0) {
            def.ml_meth = &detail::Entry<F>::method_noargs;
            def.ml_flags = METH_NOARGS;
        } else {
            def.ml_meth =
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::Entry<F>::method));
            def.ml_flags = METH_VARARGS | METH_KEYWORDS;
        }
        methods_.push_back(def);
        return *this;
    }

    // Static method: F(params...) -> R; `sig` like "drawing(layer)".
    template <auto F>
    ClassDef& static_method(const char* sig, const char* doc = "") {
        using Params = typename detail::traits_of<F>::args;
        constexpr size_t N = std::tuple_size_v<Params>;
        Signature* s = parse_signature(sig, T::py_name);
        if (s->has_self || s->params.size() != N)
            throw std::logic_error(std::string("static method signature/body mismatch: ") + sig);
        detail::Entry<F>::sig = s;
        PyMethodDef def{};
        def.ml_name = detail::keep_text(s->name);
        def.ml_doc = detail::keep_text(std::string(sig) + "\n--\n\n" + doc);
        if constexpr (N == 0) {
            def.ml_meth = &detail::Entry<F>::function_noargs;
            def.ml_flags = METH_NOARGS | METH_STATIC;
        } else {
            def.ml_meth =
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::Entry<F>::function));
            def.ml_flags = METH_VARARGS | METH_KEYWORDS | METH_STATIC;
        }
        methods_.push_back(def);
        return *this;
    }

    // Read-only property: Get(const T&) -> R.
    template <auto Get>
    ClassDef& property(const char* name, const char* doc = "") {
        getsets_.push_back({detail::keep_text(name), &getter<Get>, nullptr, detail::keep_text(doc), nullptr});
        return *this;
    }

    // Read-write property: Set(T&, V) with V converted before the object is held exclusively.
    // Deleting it raises AttributeError "can't delete attribute".
    template <auto Get, auto Set>
    ClassDef& property_rw(const char* name, const char* doc = "") {
        getsets_.push_back(
            {detail::keep_text(name), &getter<Get>, &setter<Set>, detail::keep_text(doc), nullptr});
        return *this;
    }

    // repr(o) / str(o): F(const T&) -> std::string.
    template <auto F>
    ClassDef& repr() {
        slots_.push_back({Py_tp_repr, reinterpret_cast<void*>(&unary_str<F>)});
        return *this;
    }
    template <auto F>
    ClassDef& str() {
        slots_.push_back({Py_tp_str, reinterpret_cast<void*>(&unary_str<F>)});
        return *this;
    }

    // hash(o): F(const T&) -> int64_t (-1 becomes -2).
    template <auto F>
    ClassDef& hash() {
        has_hash_ = true;
        slots_.push_back({Py_tp_hash, reinterpret_cast<void*>(&hash_slot<F>)});
        return *this;
    }

    // == and !=: F(const T&, nb::handle other) -> std::optional<bool>; nothing means "not
    // implemented" (the interpreter then falls back to identity). Ordering comparisons are not
    // implemented. A class with equality and no hash() is unhashable.
    template <auto F>
    ClassDef& equality() {
        has_eq_ = true;
        slots_.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<F>)});
        return *this;
    }

    // len(o): F(const T&) -> size_t.
    template <auto F>
    ClassDef& len() {
        slots_.push_back({Py_sq_length, reinterpret_cast<void*>(&len_slot<F>)});
        slots_.push_back({Py_mp_length, reinterpret_cast<void*>(&len_slot<F>)});
        return *this;
    }

    // o[i]: F(const T&, Py_ssize_t idx) -> R, or F(const T&, uint64_t idx) for an unsigned index
    // (a negative one is an OverflowError). The index is converted as an integer argument named
    // "idx"; the same body answers the sequence protocol, so iteration walks 0, 1, 2, ... until
    // the body raises IndexError.
    template <auto F>
    ClassDef& getitem() {
        slots_.push_back({Py_mp_subscript, reinterpret_cast<void*>(&subscript<F>)});
        slots_.push_back({Py_sq_item, reinterpret_cast<void*>(&sq_item<F>)});
        return *this;
    }

    // int(o): F(const T&) -> integer. Only int(): the object does not become an index.
    template <auto F>
    ClassDef& as_int() {
        slots_.push_back({Py_nb_int, reinterpret_cast<void*>(&unary_obj<F>)});
        return *this;
    }

    // Binary operator without reflected form: F(const T&, nb::handle other) -> nb::object; an
    // invalid (null) result, a receiver of another class, a held receiver or a TypeError while
    // converting `other` all give NotImplemented.
    template <auto F>
    ClassDef& binary(BinaryOp op) {
        int slot = Py_nb_add;
        switch (op) {
            case BinaryOp::Add: slot = Py_nb_add; break;
            case BinaryOp::Subtract: slot = Py_nb_subtract; break;
            case BinaryOp::And: slot = Py_nb_and; break;
            case BinaryOp::Or: slot = Py_nb_or; break;
            case BinaryOp::Xor: slot = Py_nb_xor; break;
        }
        slots_.push_back({slot, reinterpret_cast<void*>(&binary_slot<F>)});
        return *this;
    }

    // iter(o): F(const T&) -> R (a new iterator object), or the object itself with iter_self().
    template <auto F>
    ClassDef& iter() {
        slots_.push_back({Py_tp_iter, reinterpret_cast<void*>(&unary_obj<F>)});
        return *this;
    }
    ClassDef& iter_self() {
        slots_.push_back({Py_tp_iter, reinterpret_cast<void*>(&self_iter)});
        return *this;
    }
    // next(o): F(T& self) -> std::optional<R>; nothing ends the iteration (StopIteration).
    template <auto F>
    ClassDef& next() {
        slots_.push_back({Py_tp_iternext, reinterpret_cast<void*>(&next_slot<F>)});
        return *this;
    }

    // A class attribute made once, after the class exists (e.g. Orientation.R0); every read
    // returns that same object.
    ClassDef& class_attr(const char* name, std::function<nb::object()> make) {
        attrs_.emplace_back(name, std::move(make));
        return *this;
    }

    // Creates the class and adds it to the module. Call from the class's Registrar callback.
    nb::handle finish(nb::module_& m);

private:
    template <auto Get>
    static PyObject* getter(PyObject* self, void*) noexcept {
        return guarded<PyObject*>(nullptr, [&] {
            using R = typename detail::traits_of<Get>::result;
            auto guard = detail::Receiver<const T&>::hold(self);
            return detail::call_and_wrap<R>([&] { return Get(*guard); }).release().ptr();
        });
    }

    template <auto Set>
    static int setter(PyObject* self, PyObject* value, void*) noexcept {
        return guarded<int>(-1, [&] {
            if (!value) raise_attribute_error("can't delete attribute");
            using V = detail::stored_t<std::tuple_element_t<1, typename detail::traits_of<Set>::args>>;
            V v = FromPy<V>::convert(value);
            auto guard = detail::Receiver<T&>::hold(self);
            Set(*guard, std::move(v));
            return 0;
        });
    }

    template <auto F>
    static PyObject* unary_str(PyObject* self) noexcept {
        return guarded<PyObject*>(nullptr, [&] {
            auto guard = detail::Receiver<const T&>::hold(self);
            return to_py(F(*guard)).release().ptr();
        });
    }

    template <auto F>
    static PyObject* unary_obj(PyObject* self) noexcept {
        return guarded<PyObject*>(nullptr, [&] {
            auto guard = detail::Receiver<const T&>::hold(self);
            return to_py(F(*guard)).release().ptr();
        });
    }

    template <auto F>
    static Py_hash_t hash_slot(PyObject* self) noexcept {
        return guarded<Py_hash_t>(-1, [&]() -> Py_hash_t {
            auto guard = detail::Receiver<const T&>::hold(self);
            const int64_t h = F(*guard);
            return h == -1 ? -2 : static_cast<Py_hash_t>(h);
        });
    }

    template <auto F>
    static Py_ssize_t len_slot(PyObject* self) noexcept {
        return guarded<Py_ssize_t>(-1, [&] {
            auto guard = detail::Receiver<const T&>::hold(self);
            return static_cast<Py_ssize_t>(F(*guard));
        });
    }

    // The index type of a getitem body: its second parameter (Py_ssize_t, or uint64_t for an
    // unsigned index).
    template <auto F>
    using index_t = detail::stored_t<std::tuple_element_t<1, typename detail::traits_of<F>::args>>;

    template <auto F>
    static PyObject* subscript(PyObject* self, PyObject* key) noexcept {
        return guarded<PyObject*>(nullptr, [&] {
            auto guard = detail::Receiver<const T&>::hold(self);
            const auto idx = with_argument_name("idx", [&] { return zor_py::to_int<index_t<F>>(key); });
            return to_py(F(*guard, idx)).release().ptr();
        });
    }

    template <auto F>
    static PyObject* sq_item(PyObject* self, Py_ssize_t idx) noexcept {
        return guarded<PyObject*>(nullptr, [&] {
            auto guard = detail::Receiver<const T&>::hold(self);
            if constexpr (std::is_unsigned_v<index_t<F>>) {
                // The same refusal as the conversion of a negative index in o[i].
                if (idx < 0)
                    raise_overflow_error("integer " + std::to_string(idx) +
                                         " does not fit in an unsigned 64-bit integer");
                return to_py(F(*guard, static_cast<index_t<F>>(idx))).release().ptr();
            } else {
                return to_py(F(*guard, idx)).release().ptr();
            }
        });
    }

    template <auto F>
    static PyObject* richcompare(PyObject* self, PyObject* other, int op) noexcept {
        return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
            if ((op != Py_EQ && op != Py_NE) || !is_instance<T>(self)) return Py_NewRef(Py_NotImplemented);
            if constexpr (has_borrow_flag<T>) {
                if (!value_ptr<T>(self)->borrow_flag.try_shared()) return Py_NewRef(Py_NotImplemented);
                value_ptr<T>(self)->borrow_flag.release_shared();
            }
            auto guard = detail::Receiver<const T&>::hold(self);
            std::optional<bool> eq = F(*guard, nb::handle(other));
            if (!eq) return Py_NewRef(Py_NotImplemented);
            const bool r = (op == Py_EQ) ? *eq : !*eq;
            return Py_NewRef(r ? Py_True : Py_False);
        });
    }

    template <auto F>
    static PyObject* binary_slot(PyObject* a, PyObject* b) noexcept {
        return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
            if (!is_instance<T>(a)) return Py_NewRef(Py_NotImplemented);
            if constexpr (has_borrow_flag<T>) {
                if (!value_ptr<T>(a)->borrow_flag.try_shared()) return Py_NewRef(Py_NotImplemented);
                value_ptr<T>(a)->borrow_flag.release_shared();
            }
            auto guard = detail::Receiver<const T&>::hold(a);
            nb::object r;
            try {
                r = F(*guard, nb::handle(b));
            } catch (PyException& e) {
                if (e.type != PyExc_TypeError) throw;
                return Py_NewRef(Py_NotImplemented);
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_TypeError)) throw;
                return Py_NewRef(Py_NotImplemented);
            }
            if (!r.is_valid()) return Py_NewRef(Py_NotImplemented);
            return r.release().ptr();
        });
    }

    static PyObject* self_iter(PyObject* self) noexcept { return Py_NewRef(self); }

    template <auto F>
    static PyObject* next_slot(PyObject* self) noexcept {
        return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
            auto guard = detail::Receiver<T&>::hold(self);
            auto r = F(*guard);
            if (!r) return nullptr;  // exhausted: no error set means StopIteration
            return to_py(std::move(*r)).release().ptr();
        });
    }

    std::string text_signature_;
    std::string doc_;
    bool has_ctor_ = false;
    bool has_eq_ = false;
    bool has_hash_ = false;
    std::vector<PyType_Slot> slots_;
    std::vector<PyMethodDef> methods_;
    std::vector<PyGetSetDef> getsets_;
    std::vector<std::pair<std::string, std::function<nb::object()>>> attrs_;
};

// Shared tail of ClassDef::finish: sets the module "builtins", adds the class attributes.
void finish_class(nb::handle cls, const char* py_name,
                  std::vector<std::pair<std::string, std::function<nb::object()>>>& attrs);

template <BindingType T>
nb::handle ClassDef<T>::finish(nb::module_& m) {
    if (!has_ctor_) slots_.push_back({Py_tp_new, reinterpret_cast<void*>(&detail::no_constructor_new)});
    slots_.push_back({Py_tp_init, reinterpret_cast<void*>(&detail::accept_init)});
    if (has_eq_ && !has_hash_)
        slots_.push_back({Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)});
    if (!methods_.empty()) {
        auto* table = detail::keep<std::vector<PyMethodDef>>(methods_);
        table->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
        slots_.push_back({Py_tp_methods, table->data()});
    }
    if (!getsets_.empty()) {
        auto* table = detail::keep<std::vector<PyGetSetDef>>(getsets_);
        table->push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
        slots_.push_back({Py_tp_getset, table->data()});
    }
    auto* slots = detail::keep<std::vector<PyType_Slot>>(slots_);
    slots->push_back(PyType_Slot{0, nullptr});

    std::string doc;
    if (!text_signature_.empty()) doc = std::string(T::py_name) + text_signature_ + "\n--\n\n";
    doc += doc_;
    nb::handle cls;
    if (doc.empty()) {
        cls = nb::class_<T>(m, T::py_name, nb::is_final(), nb::type_slots(slots->data()));
    } else {
        cls = nb::class_<T>(m, T::py_name, nb::is_final(), nb::type_slots(slots->data()),
                            detail::keep_text(doc));
    }
    type_object<T> = reinterpret_cast<PyTypeObject*>(cls.ptr());
    finish_class(cls, T::py_name, attrs_);
    return cls;
}

}  // namespace zor_py
