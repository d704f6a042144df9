// libFuzzer target: GDSII parsing and conversion, then the walks and the writer on whatever
// library came out. No input may crash, hang, or read outside its buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "zor_core/io/gds_reader.hpp"
#include "zor_core/io/gds_writer.hpp"

namespace {
volatile size_t g_sink;
}

namespace {
// A few bytes can legitimately describe billions of placed shapes (nested arrays). Such inputs
// test memory size rather than robustness, so the walks below are limited to libraries whose
// flattened size stays small.
constexpr uint64_t kWorkLimit = 200000;

uint64_t aref_instances(std::span<const uint8_t> bytes) {
    auto parsed = zor_core::io::gds_stream::parse(bytes);
    if (!parsed) return 0;
    uint64_t total = 0;
    for (const auto& e : parsed->elements) {
        if (e.kind == zor_core::io::gds_stream::ElementKind::Aref && e.columns > 0 && e.rows > 0) {
            total += uint64_t(e.columns) * uint64_t(e.rows);
        }
    }
    return total;
}

// Shapes a flattening of `id` would copy, saturating at the limit.
uint64_t flat_size(const zor_core::library::Library& lib, zor_core::library::CellId id,
                   std::unordered_map<zor_core::library::CellId, uint64_t>& memo, int depth) {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    const auto* c = lib.get_cell(id);
    if (!c || depth > 64) return 0;
    memo[id] = kWorkLimit;  // a cycle counts as too much
    uint64_t n = 0;
    for (const auto& [lid, layer] : c->layers) n += layer.shapes.size();
    for (const auto& inst : c->instances) {
        n += flat_size(lib, inst.master, memo, depth + 1);
        if (n >= kWorkLimit) break;
    }
    memo[id] = n < kWorkLimit ? n : kWorkLimit;
    return memo[id];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (aref_instances({data, size}) > kWorkLimit) return 0;
    auto r = zor_core::io::gds_reader::GdsReader::read_bytes(std::span<const uint8_t>(data, size));
    if (!r) {
        g_sink = r.error().message().size();
        return 0;
    }
    const auto& lib = r->first;
    size_t n = 0;
    std::unordered_map<zor_core::library::CellId, uint64_t> memo;
    for (const auto& [id, cell] : lib.cells) {
        auto box = lib.hierarchical_aabb(id);
        n += size_t(box.max.x) ^ size_t(box.min.y);
        if (flat_size(lib, id, memo, 0) >= kWorkLimit) continue;
        if (auto flat = lib.flatten(id)) n += flat->version;
    }
    auto bytes = zor_core::io::gds_writer::GdsWriter::convert_library(lib, 1000, std::nullopt);
    n += bytes ? bytes->size() : bytes.error().message().size();
    g_sink = n;
    return 0;
}
