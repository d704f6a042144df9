#pragma once
// The viewer's debug switch: set by launch_viewer, also on whenever ZOR_VIEWER_DEBUG exists in the
// environment (read once per process, the first time the flag is off and asked).

namespace zor_gui::viewer::debug {

void set_debug_logging(bool on);
bool debug_logging();

}  // namespace zor_gui::viewer::debug
