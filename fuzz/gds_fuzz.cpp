// libFuzzer target: GDSII parsing and conversion, then the walks and the writer on whatever
// library came out. No input may crash, hang, or read outside its buffer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/gds_reader.hpp"
#include "io/gds_writer.hpp"

namespace {
volatile size_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = zor_core::io::gds_reader::GdsReader::read_bytes(std::span<const uint8_t>(data, size));
    if (!r) {
        g_sink = r.error().message().size();
        return 0;
    }
    const auto& lib = r->first;
    size_t n = 0;
    for (const auto& [id, cell] : lib.cells) {
        auto box = lib.hierarchical_aabb(id);
        n += size_t(box.max.x) ^ size_t(box.min.y);
        if (auto flat = lib.flatten(id)) n += flat->version;
    }
    auto bytes = zor_core::io::gds_writer::GdsWriter::convert_library(lib, 1000, std::nullopt);
    n += bytes ? bytes->size() : bytes.error().message().size();
    g_sink = n;
    return 0;
}
