#pragma once
// The window's panels on the toolkit: cells, switches and layers on the left, the design tree on
// the right, DRC results at the bottom and the canvas in the middle.

#include <functional>

#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer {

class Panels {
public:
    void frame(LayoutViewer& v, const std::function<void()>& canvas);

private:
    float left_w_ = 200, right_w_ = 300, bottom_h_ = 150;
};

}  // namespace zor_gui::viewer
