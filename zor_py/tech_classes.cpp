// The Python classes FillStyle, LayerStyle, LayerDef, ViaLayer and ElectricalParameter.

#include <array>
#include <optional>
#include <string>

#include "frame.hpp"
#include "registry.hpp"
#include "tech_types.hpp"
#include "zor_core/text.hpp"

namespace zor_py {

using zor_core::project::style::FillStyle;

namespace {

constexpr std::array<FillStyle, 6> kFills = {FillStyle::Solid,        FillStyle::NoFill,
                                             FillStyle::Diagonal,     FillStyle::DiagonalBack,
                                             FillStyle::Horizontal,   FillStyle::Vertical};

// == and != against another FillStyle or any machine-size integer (bools and NumPy integers
// included); anything else is not comparable, so == is False and != True.
std::optional<bool> fill_equals(const PyFillStyle& self, nb::handle other) {
    const auto mine = static_cast<Py_ssize_t>(self.value);
    if (is_instance<PyFillStyle>(other)) return mine == static_cast<Py_ssize_t>(copy_of<PyFillStyle>(other).value);
    try {
        return mine == to_int<Py_ssize_t>(other);
    } catch (PyException&) {
    } catch (nb::python_error&) {
    }
    return std::nullopt;
}

const Registrar fill_style_registrar("FillStyle", [](nb::module_& m) {
    ClassDef<PyFillStyle> def;
    def.repr<[](const PyFillStyle& s) {
           return "FillStyle." + std::string(zor_core::project::style::fill_name(s.value));
       }>()
        .equality<[](const PyFillStyle& s, nb::handle o) { return fill_equals(s, o); }>()
        .as_int<[](const PyFillStyle& s) { return static_cast<int64_t>(s.value); }>();
    for (FillStyle f : kFills) {
        def.class_attr(std::string(zor_core::project::style::fill_name(f)).c_str(),
                       [f] { return make_object(PyFillStyle(f)); });
    }
    def.finish(m);
});

const Registrar layer_style_registrar("LayerStyle", [](nb::module_& m) {
    ClassDef<PyLayerStyle>("(r, g, b, visible, fill, name)", "")
        .constructor<[](uint8_t r, uint8_t g, uint8_t b, bool visible, PyFillStyle fill, std::string name) {
            PyLayerStyle s;
            s.style = zor_core::project::style::LayerStyle{std::move(name), r, g, b, 255, visible, fill.value};
            return s;
        }>()
        .finish(m);
});

const Registrar layer_def_registrar("LayerDef", [](nb::module_& m) {
    using zor_core::text::quoted_debug;
    ClassDef<PyLayerDef>()
        .property<[](const PyLayerDef& s) { return s.layer; }>("layer")
        .property<[](const PyLayerDef& s) { return s.datatype; }>("datatype")
        .property<[](const PyLayerDef& s) { return s.name; }>("name")
        .property<[](const PyLayerDef& s) { return std::tuple(s.r, s.g, s.b); }>(
            "color", "The layer's display colour as an `(r, g, b)` tuple (0–255).")
        .property<[](const PyLayerDef& s) { return s.visible; }>(
            "visible", "Whether the layer is marked visible in the technology's display style.")
        .property<[](const PyLayerDef& s) { return s.fill; }>(
            "fill", "The fill pattern name (e.g. \"Solid\", \"Diagonal\", \"NoFill\").")
        .property<[](const PyLayerDef& s) { return s.abbrev; }>("abbrev")
        .str<[](const PyLayerDef& s) {
            return s.name + " (" + std::to_string(s.layer) + ":" + std::to_string(s.datatype) +
                   ", abbrev=" + s.abbrev + ")";
        }>()
        .repr<[](const PyLayerDef& s) {
            return "LayerDef(layer=" + std::to_string(s.layer) + ", datatype=" + std::to_string(s.datatype) +
                   ", name=" + quoted_debug(s.name) + ", abbrev=" + quoted_debug(s.abbrev) + ")";
        }>()
        .finish(m);
});

const Registrar via_layer_registrar("ViaLayer", [](nb::module_& m) {
    ClassDef<PyViaLayer>()
        .property<[](const PyViaLayer& s) { return s.bottom; }>("bottom")
        .property<[](const PyViaLayer& s) { return s.cut; }>("cut")
        .property<[](const PyViaLayer& s) { return s.top; }>("top")
        .repr<[](const PyViaLayer& s) {
            return "ViaLayer(bottom=" + std::to_string(s.bottom) + ", cut=" + std::to_string(s.cut) +
                   ", top=" + std::to_string(s.top) + ")";
        }>()
        .finish(m);
});

const Registrar electrical_parameter_registrar("ElectricalParameter", [](nb::module_& m) {
    ClassDef<PyElectricalParameter>()
        .property<[](const PyElectricalParameter& s) { return s.kind; }>("kind")
        .property<[](const PyElectricalParameter& s) { return s.layer; }>("layer")
        .property<[](const PyElectricalParameter& s) { return s.value; }>("value")
        .repr<[](const PyElectricalParameter& s) {
            return "ElectricalParameter(" + s.kind + ", layer=" + std::to_string(s.layer) +
                   ", value=" + zor_core::text::fmt_plain(s.value) + ")";
        }>()
        .finish(m);
});

}  // namespace

}  // namespace zor_py
