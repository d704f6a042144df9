// The debug switch: the flag, and the environment variable read at most once per process.

#include <gtest/gtest.h>

#include <cstdlib>

#include "zor_gui/debug.hpp"

namespace zor_gui::viewer::debug {
namespace {

TEST(DebugSwitch, FlagFirstThenTheEnvironmentReadOnce) {
    ::unsetenv("ZOR_VIEWER_DEBUG");
    set_debug_logging(true);
    ::setenv("ZOR_VIEWER_DEBUG", "", 1);  // a process whose flag is on has not read it yet
    EXPECT_TRUE(debug_logging());
    set_debug_logging(false);
    EXPECT_TRUE(debug_logging());  // present, even empty: on
    ::unsetenv("ZOR_VIEWER_DEBUG");
    EXPECT_TRUE(debug_logging());  // read once: later changes change nothing
}

}  // namespace
}  // namespace zor_gui::viewer::debug
