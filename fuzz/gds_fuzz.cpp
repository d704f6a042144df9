// libFuzzer target: GDSII parsing (the one-piece walk against the walk in stretches) and
// conversion, then the walks and the writer on whatever library came out. No input may crash, hang, or read outside its buffer.
// Every PATH of the input, whatever its PATHTYPE and however many points it has, also goes through
// the extension of PATHTYPE 4 ends with its own extensions and with the input's bytes as others,
// and the ends must keep the direction of their segments.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/gds_path_extension.hpp"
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

// The first point of the result lies on the line of the first segment of `in` (to within
// rounding), on the side the extension asked for, unless the extension pulled that segment away
// whole; and no end of a flat-ended result repeats its point.
void check_extension(const std::vector<zor_core::geo::Vertex>& in, int32_t width, int32_t begin, int32_t end) {
    using zor_core::io::gds_reader::Extended;
    const Extended ext = zor_core::io::gds_reader::extended_path(in, width, begin, end);
    // Square ends keep the given points; a path without direction keeps them too.
    if (!ext.path || ext.outcome == Extended::Outcome::NoDirection) return;
    if (ext.path->end_style() != zor_core::geo::EndStyle::Butt) return;
    const auto& out = ext.path->vertices();
    if (out.size() < 2) __builtin_trap();
    if (out[0] == out[1] || out[out.size() - 1] == out[out.size() - 2]) __builtin_trap();
    size_t next = 1;
    while (next < in.size() && in[next] == in[0]) ++next;
    if (next == in.size()) return;
    const double dx = double(in[0].x) - in[next].x, dy = double(in[0].y) - in[next].y;
    if (double(begin) <= -std::hypot(dx, dy)) return;
    const double ox = double(out[0].x) - in[next].x, oy = double(out[0].y) - in[next].y;
    // Rounding moves the point by at most half a unit on each axis.
    if (std::fabs(dx * oy - dy * ox) > 0.75 * std::hypot(dx, dy)) __builtin_trap();
    if (begin >= 0 && dx * ox + dy * oy < 0) __builtin_trap();
}

void check_extensions(std::span<const uint8_t> bytes) {
    namespace gs = zor_core::io::gds_stream;
    auto parsed = gs::parse(bytes);
    if (!parsed) return;
    // Extensions the file did not give, taken from its last bytes, so that every path meets
    // large, negative and half-width ones.
    int32_t other = 0;
    for (size_t i = bytes.size() >= 4 ? bytes.size() - 4 : 0; i < bytes.size(); ++i) other = int32_t(uint32_t(other) << 8 | bytes[i]);
    for (const auto& e : parsed->elements) {
        if (e.kind != gs::ElementKind::Path) continue;
        const auto points = gs::Library::points_of(e).to_vector();
        const int32_t width = e.width.value_or(0);
        check_extension(points, width, e.bgnextn, e.endextn);
        check_extension(points, width, other, e.endextn);
        check_extension(points, width, e.bgnextn, other);
        check_extension(points, width, width / 2, width / 2);
    }
}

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
    // Gathered points live only while their element is handed over: they are kept by value.
    struct Decoded {
        gs::Element e;
        std::vector<zor_core::geo::Vertex> joined;
    };
    auto elements = [&](const gs::Outline& o, const gs::StructureSpan& s) {
        std::vector<Decoded> out;
        for (uint32_t c = 0; c < s.chunk_count; ++c) {
            gs::decode_elements(bytes, o.chunks[s.first_chunk + c], [&](const gs::Element& e) {
                out.push_back({e, e.xy_joined ? gs::Library::points_of(e).to_vector()
                                              : std::vector<zor_core::geo::Vertex>{}});
            });
        }
        return out;
    };
    for (size_t i = 0; i < whole->structures.size(); ++i) {
        const auto &a = whole->structures[i], &b = cut->structures[i];
        if (a.name != b.name || a.element_count != b.element_count) __builtin_trap();
        auto ea = elements(*whole, a), eb = elements(*cut, b);
        if (ea.size() != a.element_count || eb.size() != ea.size()) __builtin_trap();
        for (size_t k = 0; k < ea.size(); ++k) {
            const auto &x = ea[k].e, &y = eb[k].e;
            if (x.kind != y.kind || x.layer != y.layer || x.datatype != y.datatype ||
                x.xy_joined != y.xy_joined || (!x.xy_joined && x.xy != y.xy) || ea[k].joined != eb[k].joined ||
                x.xy_count != y.xy_count || x.sname != y.sname || x.width != y.width ||
                x.columns != y.columns || x.rows != y.rows) {
                __builtin_trap();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_stretches({data, size});
    check_extensions({data, size});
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
    // Written at the file's own unit where that is a whole number per micrometre: at another, the
    // writer refuses the library.
    uint32_t dbu_per_um = 1000;
    if (lib.file_meter_unit) {
        const double per_um = 1e-6 / *lib.file_meter_unit;
        if (per_um >= 1.0 && per_um <= 4294967295.0) dbu_per_um = uint32_t(std::round(per_um));
    }
    auto bytes = zor_core::io::gds_writer::GdsWriter::convert_library(lib, dbu_per_um, std::nullopt);
    // Whatever reads must write: cell names are made unique on reading.
    if (!bytes && bytes.error().message().find("duplicate cell name") != std::string::npos) __builtin_trap();
    n += bytes ? bytes->size() : bytes.error().message().size();
    g_sink = n;
    return 0;
}
