// The Python classes LayerId, CellId, Orientation and EndStyle.

#include "ids.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "frame.hpp"
#include "registry.hpp"

namespace zor_py {

using zor_core::geo::EndStyle;
using zor_core::library::CellId;
using zor_core::library::LayerId;
using zor_core::geo::Orientation;

namespace {

// Equality of the enumeration classes: same class by value, then any machine-size integer
// (bools included); everything else is left to the interpreter (identity).
template <class T>
std::optional<bool> enum_equals(const T& self, nb::handle other) {
    // Both sides are compared as Py_ssize_t, whichever class and integer type they start from.
    const auto mine = static_cast<Py_ssize_t>(self.value);
    // Same class: equal when the underlying values match, so Orientation.R0 == Orientation.R0 is
    // true for two separately fetched objects.
    if (is_instance<T>(other)) return mine == static_cast<Py_ssize_t>(copy_of<T>(other).value);
    // to_int throws for a non-integer or an out-of-range value; both exception kinds are
    // swallowed, so comparing with "Round" or 2**80 falls back to identity and yields False.
    try {
        return mine == to_int<Py_ssize_t>(other);
    } catch (PyException&) {
    } catch (nb::python_error&) {
    }
    return std::nullopt;
}

// This one name feeds both repr and the class-attribute names, so EndStyle.Round prints as
// "EndStyle.Round".
constexpr std::string_view end_style_name(EndStyle e) {
    switch (e) {
        case EndStyle::Butt: return "Butt";
        case EndStyle::Round: return "Round";
        case EndStyle::Square: return "Square";
    }
    // Reached only by a value outside the three enumerators, which is then named "Butt".
    return "Butt";
}

// LayerId.drawing(5) builds the same layer/datatype pair as LayerId(5), since both give datatype
// 0.
const Registrar layer_id_registrar("LayerId", [](nb::module_& m) {
    ClassDef<PyLayerId>("(layer, datatype=0)")
        .constructor<[](uint16_t layer, uint16_t datatype) { return PyLayerId(LayerId{layer, datatype}); }>()
        .static_method<[](uint16_t layer) { return PyLayerId(LayerId{layer, 0}); }>(
            "drawing(layer)", "Convenience constructor for the default \"drawing\" purpose (datatype=0).")
        .property<[](const PyLayerId& s) { return s.value.layer; }>("layer")
        .property<[](const PyLayerId& s) { return s.value.datatype; }>("datatype")
        .finish(m);
});

// The id goes through CellId::of; no accessors are registered, so Python cannot read it back.
const Registrar cell_id_registrar("CellId", [](nb::module_& m) {
    ClassDef<PyCellId>("(id)")
        .constructor<[](uint32_t id) { return PyCellId(CellId::of(id)); }>()
        .finish(m);
});

const Registrar orientation_registrar("Orientation", [](nb::module_& m) {
    // Kept as a named object because class attributes are added in a loop before finish.
    ClassDef<PyOrientation> def;
    def.repr<[](const PyOrientation& s) {
           return "Orientation." + std::string(zor_core::geo::orientation_name(s.value));
       }>()
        .equality<[](const PyOrientation& s, nb::handle o) { return enum_equals(s, o); }>()
        .as_int<[](const PyOrientation& s) { return static_cast<int64_t>(s.value); }>();
    // Each lambda captures its orientation by value, so every attribute, named by
    // orientation_name, yields its own orientation.
    for (Orientation o : zor_core::geo::kAllOrientations) {
        def.class_attr(std::string(zor_core::geo::orientation_name(o)).c_str(),
                       [o] { return make_object(PyOrientation(o)); });
    }
    // Called after all attributes are added, so the class is complete when it joins the module.
    def.finish(m);
});

const Registrar end_style_registrar("EndStyle", [](nb::module_& m) {
    ClassDef<PyEndStyle> def;
    def.repr<[](const PyEndStyle& s) { return "EndStyle." + std::string(end_style_name(s.value)); }>()
        .equality<[](const PyEndStyle& s, nb::handle o) { return enum_equals(s, o); }>()
        .as_int<[](const PyEndStyle& s) { return static_cast<int64_t>(s.value); }>();
    // This list must match the cases in end_style_name, or an attribute is missing or gets the
    // fallback name.
    for (EndStyle e : {EndStyle::Butt, EndStyle::Round, EndStyle::Square}) {
        def.class_attr(std::string(end_style_name(e)).c_str(), [e] { return make_object(PyEndStyle(e)); });
    }
    def.finish(m);
});

}  // namespace

}  // namespace zor_py
