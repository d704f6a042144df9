// libFuzzer target for the technology-file reader: tokenizer, parser and build, then every text
// rendering of what was read. Any input must give a technology or an error, never a crash, a hang
// or a sanitizer report; every error of a parse or a build names a line of the text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/tech_file/parser.hpp"
#include "io/tech_file/tokenizer.hpp"
#include "zor_core/io/tech_file_reader.hpp"
#include "zor_core/tech/report.hpp"
#include "zor_core/tech/technology.hpp"

namespace {
// Keeps the work from being optimised away.
volatile size_t sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zor_core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    namespace tf = io::tech_file;
    auto tokens = tf::tokenizer::tokenize_tech_file(text);
    if (tokens) {
        for (const auto& t : *tokens) sink = sink + tf::tokenizer::render(t.token).size();
    }
    // The reader parses as it tokenizes; it must read exactly as parsing the whole token list.
    auto listed = tokens ? tf::parser::parse(*tokens)
                         : expected<tf::dto::TechFileDto, tf::tokenizer::Failure>(unexpected(tokens.error()));
    auto streamed = tf::parser::parse_text(text);
    if (bool(listed) != bool(streamed)) __builtin_trap();
    if (listed && !(*listed == *streamed)) __builtin_trap();
    if (!listed && !(listed.error() == streamed.error())) __builtin_trap();

    auto tech = io::tech_file_reader::TechFileReader::parse_str(text);
    if (!tech) {
        const auto& e = tech.error();
        const auto* parse = e.get_if<io::errors::IoError::TechFileParseError>();
        const auto* invalid = e.get_if<io::errors::IoError::TechFileInvalidRule>();
        if ((parse && parse->line == 0) || (invalid && invalid->line == 0)) __builtin_trap();
        sink = sink + e.message().size() + e.debug().size();
        return 0;
    }
    sink = sink + tech->summary().size() + tech->report(true).size();
    std::vector<drc::rules::DRCRule> rules;
    for (const auto* r : tech->iter_active_rules()) rules.push_back(*r);
    std::unordered_map<uint16_t, std::string> names;
    for (const auto& [id, info] : tech->iter_layer_info()) names[id.layer] = info->def.name;
    sink = sink + project::report::format_rules_table(rules, names, false).size();
    return 0;
}
