// The visualisation functions that work on a configuration alone: viz_toml_to_json,
// viz_validate_config and viz_required_layers. They hold the interpreter lock throughout.

#include <string>
#include <vector>

#include "frame.hpp"
#include "registry.hpp"
#include "zor_viz/zor_viz.hpp"

namespace zor_py {
namespace {

const Registrar toml_registrar("viz_toml_to_json", [](nb::module_& m) {
    def_function<[](std::string toml_text) { return unwrap(zor_viz::toml_to_json(toml_text)); }>(
        m, "viz_toml_to_json(toml_text)",
        "Re-encodes a TOML render config as JSON (no validation; the config is\nvalidated when rendered).");
});

const Registrar validate_registrar("viz_validate_config", [](nb::module_& m) {
    def_function<[](std::string config_json) { unwrap(zor_viz::validate_config_json(config_json)); }>(
        m, "viz_validate_config(config_json)", "Validates a JSON render config without rendering.");
});

const Registrar layers_registrar("viz_required_layers", [](nb::module_& m) {
    def_function<[](std::string config_json) { return unwrap(zor_viz::required_layers(config_json)); }>(
        m, "viz_required_layers(config_json)", "Every layer identifier a JSON render config references.");
});

}  // namespace
}  // namespace zor_py
