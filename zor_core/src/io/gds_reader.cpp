#include "zor_core/io/gds_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "parallel.hpp"
#include "zor_core/errors/warning.hpp"
#include "zor_core/geo/ring.hpp"
#include "zor_core/numeric.hpp"
#include "zor_core/profile.hpp"
#include "zor_core/text.hpp"

namespace zor_core::io::gds_reader {

using errors::IoError;
using geo::Vertex;
using gds_stream::ElementKind;
using library::CellId;
using library::Orientation;

namespace {

void warn(const std::string& text) { zor_core::errors::warn("library", text); }

// The whole file, mapped read-only (or read when it cannot be mapped); unmapped on release.
class FileBytes {
public:
    ~FileBytes() {
        if (map_ != nullptr) ::munmap(map_, size_);
    }
    std::string open(const char* path) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string(path) + ": " + std::strerror(errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            std::string err = std::string(path) + ": " + std::strerror(errno);
            ::close(fd);
            return err;
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            return std::string(path) + ": " + std::strerror(EISDIR);
        }
        size_ = size_t(st.st_size);
        if (S_ISREG(st.st_mode) && size_ > 0) {
            void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (m != MAP_FAILED) {
                map_ = m;
                ::madvise(map_, size_, MADV_SEQUENTIAL);
                ::close(fd);
                return {};
            }
        }
        // Pipes, special files and unmappable files are read in one go.
        std::vector<uint8_t> buf;
        uint8_t chunk[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                buf.insert(buf.end(), chunk, chunk + n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0) {
                std::string err = std::string(path) + ": " + std::strerror(errno);
                ::close(fd);
                return err;
            } else {
                break;
            }
        }
        ::close(fd);
        owned_ = std::move(buf);
        size_ = owned_.size();
        return {};
    }
    std::span<const uint8_t> bytes() const {
        if (map_ != nullptr) return {static_cast<const uint8_t*>(map_), size_};
        return {owned_.data(), owned_.size()};
    }

private:
    void* map_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> owned_;
};

struct Placement {
    Orientation orientation = Orientation::R0;
    bool odd_angle = false;
    bool odd_mag = false;
};

Placement placement_of(const gds_stream::Element& e) {
    Placement p;
    if (e.mag && *e.mag != 1.0) p.odd_mag = true;
    if (!e.strans) return p;
    double raw = e.angle.value_or(0.0);
    int32_t angle = numeric::saturate_to_i32(raw);  // truncation toward zero, NaN -> 0
    bool reflect = (*e.strans & gds_stream::kStransReflect) != 0;
    if (double(angle) != raw && !std::isnan(raw)) p.odd_angle = true;
    switch (angle) {
        case 0: p.orientation = reflect ? Orientation::MX : Orientation::R0; break;
        case 90: p.orientation = reflect ? Orientation::MX90 : Orientation::R90; break;
        case 180: p.orientation = reflect ? Orientation::MX180 : Orientation::R180; break;
        case 270: p.orientation = reflect ? Orientation::MX270 : Orientation::R270; break;
        default:
            p.orientation = Orientation::R0;
            p.odd_angle = true;
            break;
    }
    return p;
}

// A closed ring of four points going round an axis-aligned box with non-zero sides: its corners.
std::optional<library::RectCorners> boundary_rectangle(const gds_stream::XyView& xy) {
    size_t n = xy.size();
    if (n > 1 && xy[n - 1] == xy[0]) --n;
    if (n != 4) return std::nullopt;
    const std::array<Vertex, 4> corners{xy[0], xy[1], xy[2], xy[3]};
    const std::optional<geo::AABB> box = geo::rectangle_of_ring(corners);
    if (!box) return std::nullopt;
    return library::RectCorners{box->min.x, box->min.y, box->max.x, box->max.y};
}

geo::Shape boundary_polygon(const gds_stream::XyView& xy) {
    size_t n = xy.size();
    if (n > 1 && xy[n - 1] == xy[0]) --n;
    std::vector<Vertex> ring;
    ring.reserve(n);
    for (size_t i = 0; i < n; ++i) ring.push_back(xy[i]);
    if (geo::doubled_signed_area(ring) < 0) std::reverse(ring.begin(), ring.end());
    return geo::Shape(geo::Polygon(std::move(ring)));
}

geo::EndStyle end_style_of(const gds_stream::Element& e) {
    switch (e.pathtype.value_or(0)) {
        case 1: return geo::EndStyle::Round;
        case 2: return geo::EndStyle::Square;
        default: return geo::EndStyle::Butt;
    }
}

int32_t width_of(const gds_stream::Element& e) {
    // A negative WIDTH marks an absolute width in the format; the size is what matters here.
    int64_t w = e.width.value_or(0);
    if (w < 0) w = -w;
    return numeric::saturate_i64_to_i32(w);
}

std::string instance_name(std::string_view master, size_t count) {
    std::string name;
    name.reserve(master.size() + 8);
    name.append(master);
    name.push_back('_');
    name.append(std::to_string(count));
    return name;
}

}  // namespace

uint32_t units_per_meter(double meter_unit) {
    if (meter_unit == 0.0) return UINT32_MAX;
    return numeric::saturate_to_u32(std::round(1.0 / meter_unit));
}

namespace {

// Structure names and the ids they resolve to: the last structure of a name wins, as in the
// library's own name index.
using NameIndex = std::unordered_map<std::string_view, CellId>;

// What the elements of one chunk become. Chunks of one structure merge into its cell in order.
struct ChunkCell {
    struct LayerPart {
        library::LayerId id;
        library::ShapeStore shapes;
        geo::AABB box = geo::AABB::empty();
    };
    std::vector<LayerPart> layers;  // in the order each first appears
    std::vector<library::Instance> instances;  // named when merged, by their place in the cell
    std::vector<std::string_view> masters;     // the referenced name of each instance
    uint64_t odd_angles = 0, odd_mags = 0;

    // Shapes mostly go to the layer of the previous shape; many layers get a hash index.
    LayerPart& layer(library::LayerId id) {
        if (last_ < layers.size() && layers[last_].id == id) return layers[last_];
        if (layers.size() < 16) {
            for (size_t i = 0; i < layers.size(); ++i) {
                if (layers[i].id == id) return layers[last_ = i];
            }
        } else {
            if (index_.empty()) {
                for (size_t i = 0; i < layers.size(); ++i) index_.emplace(layers[i].id, i);
            }
            if (auto it = index_.find(id); it != index_.end()) return layers[last_ = it->second];
            index_.emplace(id, layers.size());
        }
        last_ = layers.size();
        layers.push_back(LayerPart{id, {}, geo::AABB::empty()});
        return layers.back();
    }

private:
    size_t last_ = SIZE_MAX;
    std::unordered_map<library::LayerId, size_t> index_;
};

void add_instance(ChunkCell& out, std::string_view master_name, CellId master, Vertex at,
                  Orientation orientation) {
    out.instances.push_back(library::Instance{{}, master, library::Translate{at, orientation}});
    out.masters.push_back(master_name);
}

// One element into the chunk's shapes and instances, by the rules of the format's conversion.
void convert_element(const gds_stream::Element& e, ChunkCell& out, const NameIndex& names) {
    const gds_stream::XyView xy = gds_stream::Library::points_of(e);
    switch (e.kind) {
        case ElementKind::Boundary: {
            auto& part = out.layer({e.layer, e.datatype});
            if (auto r = boundary_rectangle(xy)) {
                part.box = part.box.union_with(geo::AABB::of({r->x0, r->y0}, {r->x1, r->y1}));
                part.shapes.push_rect(*r);
            } else {
                geo::Shape shape = boundary_polygon(xy);
                part.box = part.box.union_with(shape.aabb());
                part.shapes.push_back(std::move(shape));
            }
            break;
        }
        case ElementKind::Path: {
            auto& part = out.layer({e.layer, e.datatype});
            geo::Shape shape(geo::Path(xy.to_vector(), width_of(e), end_style_of(e)));
            part.box = part.box.union_with(shape.aabb());
            part.shapes.push_back(std::move(shape));
            break;
        }
        case ElementKind::Box: {
            if (xy.empty()) break;
            Vertex lo = xy[0], hi = xy[0];
            for (size_t i = 0; i < xy.size(); ++i) {
                const Vertex v = xy[i];
                lo = {std::min(lo.x, v.x), std::min(lo.y, v.y)};
                hi = {std::max(hi.x, v.x), std::max(hi.y, v.y)};
            }
            auto& part = out.layer({e.layer, e.datatype});
            part.box = part.box.union_with(geo::AABB::of(lo, hi));
            part.shapes.push_rect({lo.x, lo.y, hi.x, hi.y});
            break;
        }
        case ElementKind::Sref: {
            auto master = names.find(e.sname);
            if (master == names.end() || xy.empty()) break;
            Placement p = placement_of(e);
            out.odd_angles += p.odd_angle;
            out.odd_mags += p.odd_mag;
            auto scope = profile::scope("convert: add_instance (boundary merge)");
            add_instance(out, e.sname, master->second, xy[0], p.orientation);
            break;
        }
        case ElementKind::Aref: {
            auto master = names.find(e.sname);
            if (master == names.end() || e.columns < 1 || e.rows < 1 || xy.size() < 3) break;
            // The size was checked against the limits before conversion began.
            const uint64_t cols = uint64_t(e.columns), rows = uint64_t(e.rows);
            Placement p = placement_of(e);
            out.odd_angles += p.odd_angle;
            out.odd_mags += p.odd_mag;
            const int64_t x0 = xy[0].x, y0 = xy[0].y;
            const int64_t csx = (int64_t(xy[1].x) - x0) / int64_t(cols);
            const int64_t csy = (int64_t(xy[1].y) - y0) / int64_t(cols);
            const int64_t rsx = (int64_t(xy[2].x) - x0) / int64_t(rows);
            const int64_t rsy = (int64_t(xy[2].y) - y0) / int64_t(rows);
            auto scope = profile::scope("convert: add_instance (boundary merge)");
            out.instances.reserve(out.instances.size() + size_t(cols * rows));
            out.masters.reserve(out.masters.size() + size_t(cols * rows));
            for (uint64_t r = 0; r < rows; ++r) {
                for (uint64_t c = 0; c < cols; ++c) {
                    Vertex at{numeric::wrap_to_i32(x0 + int64_t(c) * csx + int64_t(r) * rsx),
                              numeric::wrap_to_i32(y0 + int64_t(c) * csy + int64_t(r) * rsy)};
                    add_instance(out, e.sname, master->second, at, p.orientation);
                }
            }
            break;
        }
        case ElementKind::Text:
        case ElementKind::Node:
            break;
    }
}

// The instances an AREF adds: 0 when it is skipped.
uint64_t aref_size(const gds_stream::Element& e, const NameIndex& names) {
    if (e.columns < 1 || e.rows < 1 || e.xy_count < 3) return 0;
    if (names.find(e.sname) == names.end()) return 0;
    return uint64_t(e.columns) * uint64_t(e.rows);
}

// The chunks of one structure merged into its cell, in order; each chunk's shapes and instances
// are released once taken. The copying of a layer's parts goes through `for_each`, which may
// spread it over threads.
template <class ForEach>
library::Cell merge_chunks(std::string_view name, std::span<ChunkCell> chunks, ForEach&& for_each) {
    library::Cell cell{std::string(name)};
    // Layers are created in the order they first appear in the structure, so the cell's layer map
    // is built by the same sequence of insertions as one element at a time would build it.
    struct Gathered {
        library::LayerId id;
        std::vector<library::ShapeStore*> parts;
        geo::AABB box = geo::AABB::empty();
    };
    std::vector<Gathered> layers;
    size_t instance_count = 0;
    uint64_t version = 0;
    for (auto& chunk : chunks) {
        for (auto& part : chunk.layers) {
            auto it = std::find_if(layers.begin(), layers.end(),
                                   [&](const Gathered& g) { return g.id == part.id; });
            if (it == layers.end()) it = layers.insert(layers.end(), Gathered{part.id, {}, geo::AABB::empty()});
            it->parts.push_back(&part.shapes);
            it->box = it->box.union_with(part.box);
            version += part.shapes.size();
        }
        instance_count += chunk.instances.size();
    }
    for (auto& g : layers) {
        cell.ensure_layer(g.id).append_parts_unchecked(g.parts, g.box, for_each);
    }
    cell.instances.reserve(instance_count);
    for (auto& chunk : chunks) {
        for (size_t i = 0; i < chunk.instances.size(); ++i) {
            library::Instance& inst = chunk.instances[i];
            inst.name = instance_name(chunk.masters[i], cell.instances.size());
            cell.instances.push_back(std::move(inst));
        }
        version += chunk.instances.size();
        // The counts of odd placements stay for the warnings.
        chunk.layers = {};
        chunk.instances = {};
        chunk.masters = {};
    }
    cell.version = version;
    return cell;
}

// Where the elements come from: a scanned byte stream (chunks of byte ranges) or a parsed record
// (one chunk per structure).
struct Plan {
    std::string_view name;
    double meter_unit = 0.0;
    struct Structure {
        std::string_view name;
        uint32_t element_count = 0;
        uint32_t first_chunk = 0;
        uint32_t chunk_count = 0;
    };
    std::vector<Structure> structures;
    size_t chunk_count = 0;
};

// Below this many elements threads cost more than they save.
constexpr uint64_t kParallelElements = 20000;

// ForEachInChunk(chunk, fn) calls fn(const Element&) for each element of the chunk;
// ForEachAref(fn) calls fn(const Element&, structure index) for each AREF in file order.
template <class ForEachInChunk, class ForEachAref>
ReadResult convert(const Plan& plan, ForEachInChunk&& for_each_in_chunk, ForEachAref&& for_each_aref) {
    library::Library lib{std::string(plan.name)};
    const uint32_t units = units_per_meter(plan.meter_unit);

    NameIndex names;
    names.reserve(plan.structures.size());
    std::unordered_map<std::string_view, size_t> name_count;
    name_count.reserve(plan.structures.size());
    for (const auto& s : plan.structures) {
        auto id = lib.create_cell(s.name);
        if (!id) return unexpected(IoError::conversion_failed(id.error().message()));
        names.insert_or_assign(s.name, *id);
        ++name_count[s.name];
    }
    // One line per repeated name, in the order the names first appear in the file.
    for (const auto& s : plan.structures) {
        size_t& count = name_count[s.name];
        if (count > 1) {
            warn(text::format(
                "{} structures in the GDS file are named '{}'; references and the name resolve to "
                "the last one",
                count, s.name));
        }
        count = 0;
    }

    // Arrays are counted before any instance exists: a file of a few hundred bytes can ask for
    // billions of them.
    {
        std::optional<IoError> too_many;
        uint64_t total = 0;
        for_each_aref([&](const gds_stream::Element& e, uint32_t structure) {
            if (too_many) return;
            const uint64_t size = aref_size(e, names);
            if (size > kMaxArefInstances) {
                too_many = IoError::conversion_failed(text::format(
                    "AREF of '{}' in structure '{}' expands to {} instances, more than the limit "
                    "of {}",
                    e.sname, plan.structures[structure].name, size, kMaxArefInstances));
                return;
            }
            total += size;
            if (total > kMaxArefInstances) {
                too_many = IoError::conversion_failed(text::format(
                    "the AREFs of the file expand to more than {} instances in all (reached at "
                    "'{}' in structure '{}')",
                    kMaxArefInstances, e.sname, plan.structures[structure].name));
            }
        });
        if (too_many) return unexpected(std::move(*too_many));
    }

    const size_t n = plan.structures.size();
    std::vector<ChunkCell> chunks(plan.chunk_count);
    std::vector<library::Cell> cells(n);
    uint64_t elements = 0;
    for (const auto& s : plan.structures) elements += s.element_count;

    if (profile::enabled() || elements < kParallelElements) {
        // One structure after the other, each in its phases, as the profile reports them.
        for (size_t k = 0; k < n; ++k) {
            const auto& s = plan.structures[k];
            if (profile::enabled()) {
                profile::set_activity(text::format("convert cell '{}' ({}/{}, {} elems)", s.name,
                                                   k + 1, n, s.element_count));
            }
            auto own = std::span<ChunkCell>(chunks).subspan(s.first_chunk, s.chunk_count);
            {
                auto build = profile::scope("convert: build shapes + instances");
                for (uint32_t c = 0; c < s.chunk_count; ++c) {
                    for_each_in_chunk(s.first_chunk + c, [&](const gds_stream::Element& e) {
                        convert_element(e, own[c], names);
                    });
                }
                cells[k] = merge_chunks(s.name, own, [](size_t count, auto&& fn) {
                    for (size_t i = 0; i < count; ++i) fn(i);
                });
            }
            auto compact = profile::scope("convert: compact_boundaries (union)");
            cells[k].compact_boundaries();
        }
    } else {
        const unsigned threads = parallel::available_cores();
        parallel::for_each_index(plan.chunk_count, threads, [&](size_t c) {
            for_each_in_chunk(c, [&](const gds_stream::Element& e) { convert_element(e, chunks[c], names); });
        });
        // Structures of one chunk side by side; a structure of many chunks (one huge cell) on its
        // own, its layers copied together by all threads.
        auto inline_each = [](size_t count, auto&& fn) {
            for (size_t i = 0; i < count; ++i) fn(i);
        };
        auto parallel_each = [threads](size_t count, auto&& fn) {
            parallel::for_each_index(count, threads, fn);
        };
        parallel::for_each_index(n, threads, [&](size_t k) {
            const auto& s = plan.structures[k];
            if (s.chunk_count > 1) return;
            cells[k] = merge_chunks(s.name, std::span<ChunkCell>(chunks).subspan(s.first_chunk, s.chunk_count),
                                    inline_each);
            cells[k].compact_boundaries();
        });
        for (size_t k = 0; k < n; ++k) {
            const auto& s = plan.structures[k];
            if (s.chunk_count <= 1) continue;
            cells[k] = merge_chunks(s.name, std::span<ChunkCell>(chunks).subspan(s.first_chunk, s.chunk_count),
                                    parallel_each);
            cells[k].compact_boundaries();
        }
    }
    uint64_t odd_angles = 0, odd_mags = 0;
    for (const auto& c : chunks) {
        odd_angles += c.odd_angles;
        odd_mags += c.odd_mags;
    }
    chunks = {};

    // Instances are stored without merging their master's keep-out: a library being read has no
    // technology, so every keep-out is empty and merging one changes nothing.
    for (size_t k = 0; k < n; ++k) {
        const auto& s = plan.structures[k];
        auto id = names.find(s.name);
        if (id == names.end()) {
            return unexpected(
                IoError::conversion_failed(text::format("Cell {} disappeared during import", s.name)));
        }
        cells[k].id = id->second;
        auto stored = lib.add_cell(std::move(cells[k]));
        if (!stored) return unexpected(IoError::conversion_failed(stored.error().message()));
    }
    if (odd_angles > 0) {
        warn(text::format(
            "{} references in the GDS file have an ANGLE other than 0, 90, 180 or 270 degrees; "
            "fractions of a degree were dropped, and angles that still were not one of those four "
            "were placed without rotation or reflection",
            odd_angles));
    }
    if (odd_mags > 0) {
        warn(text::format(
            "{} references in the GDS file have a magnification other than 1; it was ignored",
            odd_mags));
    }
    if (auto cyclic = lib.find_cycle()) {
        return unexpected(IoError::conversion_failed(text::format(
            "cell hierarchy is cyclic: structure '{}' contains itself", lib.get_cell(*cyclic)->name)));
    }
    return std::pair<library::Library, uint32_t>{std::move(lib), units};
}

ReadResult convert_outline(std::span<const uint8_t> bytes, const gds_stream::Outline& outline) {
    Plan plan;
    plan.name = outline.name;
    plan.meter_unit = outline.meter_unit;
    plan.structures.reserve(outline.structures.size());
    for (const auto& s : outline.structures) {
        plan.structures.push_back({s.name, s.element_count, s.first_chunk, s.chunk_count});
    }
    plan.chunk_count = outline.chunks.size();
    return convert(
        plan,
        [&](size_t chunk, auto&& fn) { gds_stream::decode_elements(bytes, outline.chunks[chunk], fn); },
        [&](auto&& fn) {
            for (const auto& a : outline.arefs) {
                gds_stream::decode_elements(bytes, a.bytes,
                                            [&](const gds_stream::Element& e) { fn(e, a.structure); });
            }
        });
}

}  // namespace

ReadResult GdsReader::convert_library(const gds_stream::Library& gds) {
    Plan plan;
    plan.name = gds.name;
    plan.meter_unit = gds.meter_unit;
    plan.structures.reserve(gds.structures.size());
    for (size_t i = 0; i < gds.structures.size(); ++i) {
        const auto& s = gds.structures[i];
        plan.structures.push_back({s.name, s.element_count, uint32_t(i), 1});
    }
    plan.chunk_count = gds.structures.size();
    return convert(
        plan,
        [&](size_t chunk, auto&& fn) {
            for (const auto& e : gds.elements_of(gds.structures[chunk])) fn(e);
        },
        [&](auto&& fn) {
            for (size_t i = 0; i < gds.structures.size(); ++i) {
                for (const auto& e : gds.elements_of(gds.structures[i])) {
                    if (e.kind == ElementKind::Aref) fn(e, uint32_t(i));
                }
            }
        });
}

ReadResult GdsReader::read_bytes(std::span<const uint8_t> bytes) {
    auto outline = gds_stream::scan(bytes);
    if (!outline) return unexpected(IoError::read_failed("Failed to load GDS file: " + outline.error()));
    return convert_outline(bytes, *outline);
}

ReadResult GdsReader::read_file(std::string_view path) {
    auto session = profile::session("read_gds_file");
    FileBytes file;
    std::optional<gds_stream::Outline> outline;
    {
        auto parse_scope = profile::scope("parse: GDS file -> library record");
        profile::set_activity("parsing GDS file");
        if (path.find('\0') != std::string_view::npos) {
            return unexpected(IoError::read_failed("Failed to load GDS file: path contains a NUL byte"));
        }
        std::string err = file.open(std::string(path).c_str());
        if (!err.empty()) return unexpected(IoError::read_failed("Failed to load GDS file: " + err));
        auto r = gds_stream::scan(file.bytes());
        if (!r) return unexpected(IoError::read_failed("Failed to load GDS file: " + r.error()));
        outline = std::move(*r);
    }
    return convert_outline(file.bytes(), *outline);
}

ReadResult GdsReader::read_file(const std::filesystem::path& path) {
    return read_file(std::string_view(path.native()));
}

}  // namespace zor_core::io::gds_reader
