// libFuzzer target for the TOML conversion: the nesting scan that runs before the TOML reader,
// the reader and the JSON writer. Any input must give JSON or a configuration error, never a
// crash; JSON that comes out nests no deeper than the JSON reader takes, so a scan that counts
// fewer levels than the reader builds is a finding too. What converts is read and validated as
// well, so that a failure's look-up of its TOML line (which reads the text again) runs too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toml_depth.hpp"
#include "zor_viz/config.hpp"
#include "zor_viz/zor_viz.hpp"

namespace {

volatile size_t sink = 0;

// The deepest nesting of a JSON text, brackets inside strings not counted.
size_t json_depth(std::string_view j) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < j.size(); ++i) {
        const char c = j[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) deepest = depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto json = zor_viz::toml_to_json(text);
    if (json) {
        if (json_depth(*json) > zor_viz::toml_depth::kMaxDepth) __builtin_trap();
        sink = sink + json->size();
        auto parsed = zor_viz::config::Config::from_json(*json);
        sink = sink + (parsed ? parsed->asts.size() : parsed.error().message().size());
    } else {
        if (json.error().code() != "viz::config::invalid") __builtin_trap();
        sink = sink + json.error().message().size();
    }
    return 0;
}
