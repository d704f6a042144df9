// libFuzzer target for the height language: any text gives a number (possibly not finite) or a
// syntax error at an offset inside the text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "zexpr.hpp"

namespace {
volatile uint64_t sink = 0;
const std::map<std::string, double> kConstants{{"h", 2.5}, {"t_ox", 0.01}, {"big", 1e308}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = zor_viz::zexpr::eval(text, kConstants);
    if (v) {
        uint64_t bits = 0;
        std::memcpy(&bits, &*v, sizeof bits);
        sink = sink + bits;
    } else {
        const auto* s = v.error().as<zor_viz::VizError::Syntax>();
        if (s == nullptr || s->offset > size) __builtin_trap();
        sink = sink + v.error().message().size();
    }
    return 0;
}
