// libFuzzer target for the render configuration reader and its validation (which also runs both
// expression languages on whatever texts the input holds). Any input must give a configuration
// or an error with a position, never a crash, a hang or a sanitizer report; nesting stops at 127
// levels whatever the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zor_viz/config.hpp"

namespace {
volatile size_t sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = zor_viz::config::Config::from_json(text);
    if (parsed) {
        sink = sink + parsed->asts.size() + parsed->config.solid.size();
        for (const auto& a : parsed->config.annotation) sink = sink + a.points(parsed->config.constants).size();
    } else {
        sink = sink + parsed.error().message().size() + parsed.error().code().size();
        if (auto help = parsed.error().help()) sink = sink + help->size();
    }
    return 0;
}
