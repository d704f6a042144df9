// libFuzzer target: GDSII parsing (the one-piece walk against the walk in stretches) and
// conversion, then the walks and the writer on whatever library came out. No input may crash, hang, or read outside its buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/gds_scan.hpp"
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

// The walk cut into many small stretches must give exactly the one-piece walk: the same error
// text, or the same structures, arrays and elements.
void check_stretches(std::span<const uint8_t> bytes) {
    namespace gs = zor_core::io::gds_stream;
    auto whole = gs::scan(bytes);
    auto cut = gs::scan_in_stretches(bytes, 3, 1 + bytes.size() % 23, 1);
    if (bool(whole) != bool(cut)) __builtin_trap();
    if (!whole) {
        if (whole.error() != cut.error()) __builtin_trap();
        return;
    }
    if (whole->name != cut->name || whole->meter_unit != cut->meter_unit ||
        whole->structures.size() != cut->structures.size() || whole->arefs.size() != cut->arefs.size()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < whole->arefs.size(); ++i) {
        const auto &a = whole->arefs[i], &b = cut->arefs[i];
        if (a.bytes.begin != b.bytes.begin || a.bytes.end != b.bytes.end || a.structure != b.structure) {
            __builtin_trap();
        }
    }
    auto elements = [&](const gs::Outline& o, const gs::StructureSpan& s) {
        std::vector<gs::Element> out;
        for (uint32_t c = 0; c < s.chunk_count; ++c) {
            gs::decode_elements(bytes, o.chunks[s.first_chunk + c], [&](const gs::Element& e) { out.push_back(e); });
        }
        return out;
    };
    for (size_t i = 0; i < whole->structures.size(); ++i) {
        const auto &a = whole->structures[i], &b = cut->structures[i];
        if (a.name != b.name || a.element_count != b.element_count) __builtin_trap();
        auto ea = elements(*whole, a), eb = elements(*cut, b);
        if (ea.size() != a.element_count || eb.size() != ea.size()) __builtin_trap();
        for (size_t k = 0; k < ea.size(); ++k) {
            const auto &x = ea[k], &y = eb[k];
            if (x.kind != y.kind || x.layer != y.layer || x.datatype != y.datatype || x.xy != y.xy ||
                x.xy_count != y.xy_count || x.sname != y.sname || x.width != y.width ||
                x.columns != y.columns || x.rows != y.rows) {
                __builtin_trap();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_stretches({data, size});
    if (aref_instances({data, size}) > kWorkLimit) return 0;
    auto r = zor_core::io::gds_reader::GdsReader::read_bytes(std::span<const uint8_t>(data, size));
    if (!r) {
        g_sink = r.error().message().size();
        return 0;
    }
    const auto& lib = r->first;
    size_t n = 0;
    std::unordered_map<zor_core::library::CellId, uint64_t> memo;
    for (zor_core::library::CellId id : lib.cell_ids()) {
        auto box = lib.hierarchical_aabb(id);
        n += size_t(box.max.x) ^ size_t(box.min.y);
        if (flat_size(lib, id, memo, 0) >= kWorkLimit) continue;
        if (auto flat = lib.flatten(id)) n += flat->version;
    }
    auto bytes = zor_core::io::gds_writer::GdsWriter::convert_library(lib, 1000, std::nullopt);
    // Whatever reads must write: cell names are made unique on reading.
    if (!bytes && bytes.error().message().find("duplicate cell name") != std::string::npos) __builtin_trap();
    n += bytes ? bytes->size() : bytes.error().message().size();
    g_sink = n;
    return 0;
}
