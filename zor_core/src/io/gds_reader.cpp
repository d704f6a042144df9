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
#include <string>
#include <unordered_map>
#include <vector>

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
            void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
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

geo::Shape boundary_shape(const gds_stream::XyView& xy) {
    size_t n = xy.size();
    if (n > 1 && xy[n - 1] == xy[0]) --n;
    if (n == 4) {
        // Most boundaries are rectangles: test them before any allocation.
        const std::array<Vertex, 4> corners{xy[0], xy[1], xy[2], xy[3]};
        if (const std::optional<geo::AABB> box = geo::rectangle_of_ring(corners)) {
            return geo::Shape(geo::Rectangle(box->min, box->max));
        }
    }
    std::vector<Vertex> ring(n);
    for (size_t i = 0; i < n; ++i) ring[i] = xy[i];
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

ReadResult GdsReader::convert_library(const gds_stream::Library& gds) {
    library::Library lib{std::string(gds.name)};
    const uint32_t units = units_per_meter(gds.meter_unit);

    std::unordered_map<std::string_view, size_t> name_count;
    name_count.reserve(gds.structures.size());
    for (const auto& s : gds.structures) {
        auto id = lib.create_cell(s.name);
        if (!id) return unexpected(IoError::conversion_failed(id.error().message()));
        ++name_count[s.name];
    }
    // One line per repeated name, in the order the names first appear in the file.
    for (const auto& s : gds.structures) {
        size_t& count = name_count[s.name];
        if (count > 1) {
            warn(text::format(
                "{} structures in the GDS file are named '{}'; references and the name resolve to "
                "the last one",
                count, s.name));
        }
        count = 0;
    }

    uint64_t odd_angles = 0, odd_mags = 0;
    const size_t n = gds.structures.size();
    size_t k = 0;
    for (const auto& s : gds.structures) {
        ++k;
        auto elements = gds.elements_of(s);
        if (profile::enabled()) {
            profile::set_activity(text::format("convert cell '{}' ({}/{}, {} elems)", s.name, k, n,
                                               elements.size()));
        }
        auto id = lib.get_id_by_name(s.name);
        if (!id) {
            return unexpected(
                IoError::conversion_failed(text::format("Cell {} disappeared during import", s.name)));
        }
        library::Cell cell{std::string(s.name)};
        {
            auto build = profile::scope("convert: build shapes + instances");
            // Shapes go to the layer of the previous shape most of the time: look the record up
            // only when the layer changes (records in the map keep their address).
            library::LayerId last_id{};
            library::Layer* last = nullptr;
            auto layer_of = [&](library::LayerId lid) -> library::Layer& {
                if (last == nullptr || !(lid == last_id)) {
                    last = &cell.ensure_layer(lid);
                    last_id = lid;
                }
                return *last;
            };
            auto add = [&](library::LayerId lid, geo::Shape shape) {
                layer_of(lid).add_shape_unchecked(std::move(shape));
                ++cell.version;
            };
            if (elements.size() > 64) {
                // Size each layer's list once; large cells would otherwise regrow it repeatedly.
                std::vector<std::pair<library::LayerId, size_t>> per_layer;
                for (const auto& e : elements) {
                    if (e.kind != ElementKind::Boundary && e.kind != ElementKind::Path &&
                        e.kind != ElementKind::Box) {
                        continue;
                    }
                    const library::LayerId lid{e.layer, e.datatype};
                    auto it = std::find_if(per_layer.begin(), per_layer.end(),
                                           [&](const auto& pr) { return pr.first == lid; });
                    if (it == per_layer.end()) {
                        per_layer.emplace_back(lid, 1);
                    } else {
                        ++it->second;
                    }
                }
                for (const auto& [lid, count] : per_layer) layer_of(lid).shapes.reserve(count);
            }
            for (const auto& e : elements) {
                const gds_stream::XyView xy = gds.points_of(e);
                switch (e.kind) {
                    case ElementKind::Boundary:
                        add({e.layer, e.datatype}, boundary_shape(xy));
                        break;
                    case ElementKind::Path:
                        add({e.layer, e.datatype},
                            geo::Shape(geo::Path(xy.to_vector(),
                                                 width_of(e), end_style_of(e))));
                        break;
                    case ElementKind::Box: {
                        if (xy.empty()) break;
                        Vertex lo = xy[0], hi = xy[0];
                        for (size_t i = 0; i < xy.size(); ++i) {
                            const Vertex v = xy[i];
                            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y)};
                            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y)};
                        }
                        add({e.layer, e.datatype}, geo::Shape(geo::Rectangle(lo, hi)));
                        break;
                    }
                    case ElementKind::Sref: {
                        auto master = lib.get_id_by_name(e.sname);
                        if (!master || xy.empty()) break;
                        Placement p = placement_of(e);
                        odd_angles += p.odd_angle;
                        odd_mags += p.odd_mag;
                        auto scope = profile::scope("convert: add_instance (boundary merge)");
                        cell.add_instance(library::Instance{instance_name(e.sname, cell.instances.size()),
                                                            *master,
                                                            library::Translate{xy[0], p.orientation}},
                                          lib);
                        break;
                    }
                    case ElementKind::Aref: {
                        auto master = lib.get_id_by_name(e.sname);
                        if (!master || e.columns < 1 || e.rows < 1 || xy.size() < 3) break;
                        const uint64_t cols = uint64_t(e.columns), rows = uint64_t(e.rows);
                        if (cols * rows > kMaxArefInstances) {
                            return unexpected(IoError::conversion_failed(text::format(
                                "AREF of '{}' in structure '{}' expands to {} instances, more than "
                                "the limit of {}",
                                e.sname, s.name, cols * rows, kMaxArefInstances)));
                        }
                        Placement p = placement_of(e);
                        odd_angles += p.odd_angle;
                        odd_mags += p.odd_mag;
                        const int64_t x0 = xy[0].x, y0 = xy[0].y;
                        const int64_t csx = (int64_t(xy[1].x) - x0) / int64_t(cols);
                        const int64_t csy = (int64_t(xy[1].y) - y0) / int64_t(cols);
                        const int64_t rsx = (int64_t(xy[2].x) - x0) / int64_t(rows);
                        const int64_t rsy = (int64_t(xy[2].y) - y0) / int64_t(rows);
                        auto scope = profile::scope("convert: add_instance (boundary merge)");
                        const size_t need = cell.instances.size() + size_t(cols * rows);
                        if (cell.instances.capacity() < need) {
                            cell.instances.reserve(std::max(need, 2 * cell.instances.capacity()));
                        }
                        for (uint64_t r = 0; r < rows; ++r) {
                            for (uint64_t c = 0; c < cols; ++c) {
                                Vertex at{numeric::wrap_to_i32(x0 + int64_t(c) * csx + int64_t(r) * rsx),
                                          numeric::wrap_to_i32(y0 + int64_t(c) * csy + int64_t(r) * rsy)};
                                cell.add_instance(
                                    library::Instance{instance_name(e.sname, cell.instances.size()),
                                                      *master, library::Translate{at, p.orientation}},
                                    lib);
                            }
                        }
                        break;
                    }
                    case ElementKind::Text:
                    case ElementKind::Node:
                        break;
                }
            }
        }
        {
            auto compact = profile::scope("convert: compact_boundaries (union)");
            cell.compact_boundaries();
        }
        cell.id = *id;
        auto stored = lib.add_cell(std::move(cell));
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

ReadResult GdsReader::read_bytes(std::span<const uint8_t> bytes) {
    auto parsed = gds_stream::parse(bytes);
    if (!parsed) return unexpected(IoError::read_failed("Failed to load GDS file: " + parsed.error()));
    return convert_library(*parsed);
}

ReadResult GdsReader::read_file(std::string_view path) {
    auto session = profile::session("read_gds_file");
    FileBytes file;
    std::optional<gds_stream::Library> parsed;
    {
        auto parse_scope = profile::scope("parse: GDS file -> library record");
        profile::set_activity("parsing GDS file");
        if (path.find('\0') != std::string_view::npos) {
            return unexpected(IoError::read_failed("Failed to load GDS file: path contains a NUL byte"));
        }
        std::string err = file.open(std::string(path).c_str());
        if (!err.empty()) return unexpected(IoError::read_failed("Failed to load GDS file: " + err));
        auto r = gds_stream::parse(file.bytes());
        if (!r) return unexpected(IoError::read_failed("Failed to load GDS file: " + r.error()));
        parsed = std::move(*r);
    }
    return convert_library(*parsed);
}

ReadResult GdsReader::read_file(const std::filesystem::path& path) {
    return read_file(std::string_view(path.native()));
}

}  // namespace zor_core::io::gds_reader
