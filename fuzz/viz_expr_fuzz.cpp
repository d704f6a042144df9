// libFuzzer target for the layer expression language: tokenizer and precedence parser, then the
// walks over the tree (identifiers, copy, structural text). Deep nesting must be refused, never
// overflow the stack.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "zor_viz/expr.hpp"

namespace {
volatile size_t sink = 0;
const std::map<std::string, double> kConstants{{"w", 0.1}, {"gap", 2.5}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ast = zor_viz::expr::parse(text, kConstants);
    if (ast) {
        const zor_viz::expr::Ast copy = *ast;
        sink = sink + copy.idents().size() + ast->debug().size();
    } else {
        const auto* s = ast.error().as<zor_viz::VizError::Syntax>();
        if (s == nullptr || s->offset > size) __builtin_trap();
        sink = sink + ast.error().message().size();
    }
    return 0;
}
