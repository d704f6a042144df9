#pragma once
// The native window: GLFW, OpenGL and the immediate-mode toolkit around the viewer. Runs its event
// loop on the calling thread and returns when the window is closed.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zor_core/expected.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

struct WindowOptions {
    int width = 1200;
    int height = 800;
    std::string title = "GDS Layout Viewer (via Python)";
    // Drives the window without a user (benchmarks): called before every frame with the frame
    // number and the previous frame's duration; returning false closes the window. With a driver
    // the loop never waits for events.
    std::function<bool(LayoutViewer&, int frame, float last_frame_ms)> driver;
    // After every frame the window writes its picture there (PPM), replaced in one step.
    std::optional<std::filesystem::path> screenshot;
};

// Creates the window, then the viewer with `create`, and runs until the window closes. The error
// text says why the window could not run.
zor_core::expected<void, std::string> run_window(const std::function<std::unique_ptr<LayoutViewer>()>& create,
                                                 const WindowOptions& options);

}  // namespace zor_gui::viewer
