// The module functions enable_profiling, profile_begin and profile_end.

#include <optional>
#include <string>

#include "frame.hpp"
#include "registry.hpp"
#include "zor_core/profile.hpp"

namespace zor_py {
namespace {

const Registrar enable_registrar("enable_profiling", [](nb::module_& m) {
    // This sets the process-wide profiling switch. It does not open a session; profile_begin does
    // that.
    def_function<[](bool enabled) { zor_core::profile::set_enabled(enabled); }>(
        m, "enable_profiling(enabled=True)",
        "Turn the live profiling dashboard on or off (also via the `ZOR_PROFILE`\n"
        "environment variable). When on, instrumented operations such as\n"
        "`read_gds_file` print a live RSS + per-phase timing report to stderr.");
});

const Registrar begin_registrar("profile_begin", [](nb::module_& m) {
    def_function<[](std::optional<std::string> title) {
        // A missing title falls back to "profile" as the session name.
        zor_core::profile::session_begin(title ? *title : std::string("profile"));
    }>(m, "profile_begin(title=None)",
       "Open a profiling session spanning arbitrary code (the `zor_pux.profile`\n"
       "context manager routes here). Re-entrant; nested calls share the outermost\n"
       "session's live sampler and final report.");
});

const Registrar end_registrar("profile_end", [](nb::module_& m) {
    def_function<[]() {
        // Joining the sampler can wait up to one sampling period; let other threads run.
        nb::gil_scoped_release unlocked;
        // This call runs without the interpreter lock, so it must not touch Python objects.
        zor_core::profile::session_end();
    }>(m, "profile_end()",
       "Close the session opened by `profile_begin`; the outermost close stops the\n"
       "live sampler and prints the per-phase report.");
});

}  // namespace
}  // namespace zor_py
