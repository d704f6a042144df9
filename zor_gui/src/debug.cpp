/*
 * Debug logging is on when set_debug_logging turned it on, or when ZOR_VIEWER_DEBUG existed at the
 * first query; the variable is read only once.
 */
#include "zor_gui/debug.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace zor_gui::viewer::debug {
namespace {
std::atomic<bool> g_debug_logging{false};
std::once_flag g_env_once;
bool g_env_enabled = false;
}  // namespace

void set_debug_logging(bool on) { g_debug_logging.store(on); }

bool debug_logging() {
    if (g_debug_logging.load()) return true;
    std::call_once(g_env_once, [] { g_env_enabled = std::getenv("ZOR_VIEWER_DEBUG") != nullptr; });
    return g_env_enabled;
}

}  // namespace zor_gui::viewer::debug
