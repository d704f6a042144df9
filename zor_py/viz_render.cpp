// The renderers of the visualisation library. With the interpreter lock held they flatten the
// named cell onto the layers the configuration needs; the render itself runs on private copies
// with the lock released, so other Python threads go on meanwhile.

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "frame.hpp"
#include "layout_types.hpp"
#include "registry.hpp"
#include "zor_viz/export.hpp"
#include "zor_viz/zor_viz.hpp"

namespace zor_py {
namespace {

using zor_core::library::Cell;
using zor_core::library::LayerId;

// The cell flattened onto the configuration's layers; a configuration error or an unknown cell
// raises before anything is flattened.
Cell viz_flat_cell(const PyDesign& design, const std::string& cell_name, const std::string& config_json) {
    const auto& tech = design.design.technology();
    std::vector<LayerId> ids = unwrap(zor_viz::required_layer_ids(config_json, tech));
    const auto& lib = design.design.lib;
    const auto id = lib.get_id_by_name(cell_name);
    const auto not_found = [&] { return zor_viz::VizError(zor_viz::VizError::CellNotFound{cell_name}); };
    if (!id) raise_error(not_found());
    auto key = [](const LayerId& l) { return std::pair(l.layer, l.datatype); };
    auto flat = lib.flatten_layers(*id, [&](LayerId l) {
        return std::binary_search(ids.begin(), ids.end(), l,
                                  [&](const LayerId& a, const LayerId& b) { return key(a) < key(b); });
    });
    if (!flat) raise_error(not_found());
    return std::move(*flat);
}

const Registrar svg_registrar("viz_render_svg", [](nb::module_& m) {
    def_function<[](Ref<PyDesign> design, std::string cell_name, std::string config_json) {
        // The job owns everything the render reads; all three are gone before the lock returns.
        std::optional<zor_core::expected<zor_viz::SvgResult, zor_viz::VizError>> result;
        struct Job {
            Cell cell;
            zor_core::project::technology::Technology tech;
            std::string text;
        };
        Job job{viz_flat_cell(*design, cell_name, config_json), design->design.technology(), config_json};
        {
            nb::gil_scoped_release unlocked;
            // Declared after the release, so dropped before the lock is taken back.
            const Job owned = std::move(job);
            result.emplace(zor_viz::render_svg_json(owned.cell, owned.tech, owned.text));
        }
        auto r = unwrap(std::move(*result));
        return std::tuple<std::string, std::vector<std::string>>{std::move(r.svg), std::move(r.warnings)};
    }>(m, "viz_render_svg(design, cell_name, config_json)",
       "Renders a 2.5D / cross-section SVG of a cell from a JSON render config.\nReturns `(svg, warnings)`.\n\n"
       "The cell is flattened in native code and the render runs with the GIL released.");
});

// The render job of the PDF and glTF renderers: owned copies, dropped before the lock returns.
struct RenderJob {
    Cell cell;
    zor_core::project::technology::Technology tech;
    std::string text;
};

template <class R, class F>
R run_unlocked(RenderJob job, F&& render) {
    std::optional<R> result;
    {
        nb::gil_scoped_release unlocked;
        const RenderJob owned = std::move(job);
        result.emplace(render(owned));
    }
    return std::move(*result);
}

nb::object to_bytes(const std::string& data) { return nb::bytes(data.data(), data.size()); }

const Registrar glb_registrar("viz_render_glb", [](nb::module_& m) {
    def_function<[](Ref<PyDesign> design, std::string cell_name, std::string config_json) -> nb::object {
        RenderJob job{viz_flat_cell(*design, cell_name, config_json), design->design.technology(), config_json};
        auto r = run_unlocked<zor_core::expected<std::string, zor_viz::VizError>>(
            std::move(job), [](const RenderJob& j) { return zor_viz::render_glb_json(j.cell, j.tech, j.text); });
        return to_bytes(unwrap(std::move(r)));
    }>(m, "viz_render_glb(design, cell_name, config_json)",
       "Exports a cell as a binary glTF (`.glb`) mesh from a JSON render config.\n\n"
       "Same solids as the axonometric SVG (clip, cutaway and z exaggeration\napplied); `view.mode` is ignored.");
});

const Registrar pdf_registrar("viz_render_pdf", [](nb::module_& m) {
    def_function<[](Ref<PyDesign> design, std::string cell_name, std::string config_json) {
        RenderJob job{viz_flat_cell(*design, cell_name, config_json), design->design.technology(), config_json};
        auto r = unwrap(run_unlocked<zor_core::expected<zor_viz::PdfResult, zor_viz::VizError>>(
            std::move(job), [](const RenderJob& j) { return zor_viz::render_pdf_json(j.cell, j.tech, j.text); }));
        return std::tuple<nb::object, std::vector<std::string>>{to_bytes(r.pdf), std::move(r.warnings)};
    }>(m, "viz_render_pdf(design, cell_name, config_json)",
       "Renders a cell straight to a vector PDF from a JSON render config.\nReturns `(pdf, warnings)`.\n\n"
       "Same figure as `viz_render_svg`; fonts embedded, no external converter.");
});

// A Python number as a 32-bit float: beyond the float range it becomes an infinity (the size
// check then refuses it), never an out-of-range conversion.
float to_f32(double v) {
    constexpr double lim = 3.4028234663852886e38;
    if (v > lim) return std::numeric_limits<float>::infinity();
    if (v < -lim) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

const Registrar png_registrar("viz_svg_to_png", [](nb::module_& m) {
    def_function<[](nb::handle svg, nb::handle scale) -> nb::object {
        // The caller's str is read in place: its UTF-8 form lives as long as the object, which the
        // call's arguments keep alive while the lock is released.
        const std::string_view text = with_argument_name("svg", [&] {
            if (!PyUnicode_Check(svg.ptr())) raise_type_error("expected str, got '" + type_name_of(svg) + "'");
            Py_ssize_t n = 0;
            const char* p = PyUnicode_AsUTF8AndSize(svg.ptr(), &n);
            if (!p) raise_from_python();
            return std::string_view(p, static_cast<size_t>(n));
        });
        const float s = to_f32(with_argument_name("scale", [&] { return to_f64(scale); }));
        std::optional<zor_core::expected<std::string, zor_viz::VizError>> result;
        {
            nb::gil_scoped_release unlocked;
            result.emplace(zor_viz::export_::svg_to_png(text, s));
        }
        return to_bytes(unwrap(std::move(*result)));
    }>(m, "viz_svg_to_png(svg, scale=1.0)", "Rasterises a rendered SVG string to PNG at `scale` pixels per SVG unit.");
});

}  // namespace
}  // namespace zor_py
