#include "zor_core/io/gds_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "zor_core/errors/warning.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/text.hpp"

namespace zor_core::io::gds_writer {

using errors::IoError;
using geo::Vertex;
namespace rec = gds_stream::rec;

namespace {

void dates(gds_stream::Encoder& out, uint8_t type, const std::tm& t) {
    auto y = int16_t(t.tm_year + 1900), mo = int16_t(t.tm_mon + 1), d = int16_t(t.tm_mday),
         h = int16_t(t.tm_hour), mi = int16_t(t.tm_min), s = int16_t(t.tm_sec);
    out.int16s(type, {y, mo, d, h, mi, s, y, mo, d, h, mi, s});
}

expected<void, IoError> name_record(gds_stream::Encoder& out, uint8_t type, std::string_view name) {
    if (!out.ascii(type, name)) {
        return unexpected(IoError::conversion_failed(text::format(
            "name of {} bytes does not fit a GDSII record: {}", name.size(),
            text::quoted_debug(name.substr(0, 64)))));
    }
    return {};
}

}  // namespace

expected<std::vector<geo::Polygon>, IoError> split_polygon(const geo::Polygon& polygon) {
    std::vector<geo::Polygon> work{polygon};
    std::vector<geo::Polygon> done;
    while (!work.empty()) {
        geo::Polygon piece = std::move(work.back());
        work.pop_back();
        if (piece.size() <= kMaxVertices) {
            done.push_back(std::move(piece));
            continue;
        }
        const geo::AABB& b = piece.aabb();
        int64_t w = int64_t(b.max.x) - b.min.x, h = int64_t(b.max.y) - b.min.y;
        if (w <= 1 && h <= 1) {
            return unexpected(IoError::write_failed(text::format(
                "polygon with {} vertices exceeds the GDSII vertex limit but its bounding box is too "
                "small to bisect",
                piece.size())));
        }
        geo::Polygon first, second;
        if (w < h) {
            int32_t cut = int32_t(int64_t(b.min.y) + h / 2);
            first = geo::Polygon({{b.min.x, b.min.y}, {b.max.x, b.min.y}, {b.max.x, cut}, {b.min.x, cut}});
            second = geo::Polygon({{b.min.x, cut}, {b.max.x, cut}, {b.max.x, b.max.y}, {b.min.x, b.max.y}});
        } else {
            int32_t cut = int32_t(int64_t(b.min.x) + w / 2);
            first = geo::Polygon({{b.min.x, b.min.y}, {cut, b.min.y}, {cut, b.max.y}, {b.min.x, b.max.y}});
            second = geo::Polygon({{cut, b.min.y}, {b.max.x, b.min.y}, {b.max.x, b.max.y}, {cut, b.max.y}});
        }
        for (const geo::Polygon* half : {&first, &second}) {
            auto part = geo::boolean::intersection({piece}, {*half});
            if (!part) {
                return unexpected(IoError::write_failed(
                    "splitting an oversized polygon for GDS export failed: " + part.error().message()));
            }
            for (auto& p : part->polygons) work.push_back(std::move(p));
        }
    }
    return done;
}

expected<void, IoError> GdsWriter::boundary_element(std::span<const Vertex> points, uint16_t layer,
                                                    uint16_t datatype, gds_stream::Encoder& out) {
    if (!out.boundary(layer, datatype, points)) {
        return unexpected(IoError::write_failed(text::format(
            "boundary of {} points exceeds the GDSII record size", points.size())));
    }
    return {};
}

expected<void, IoError> GdsWriter::convert_shape(const geo::Shape& shape, uint16_t layer,
                                                 uint16_t datatype, gds_stream::Encoder& out,
                                                 uint64_t& skipped) {
    if (const auto* r = shape.as_rectangle()) {
        const Vertex ll = r->lower_left, ur = r->upper_right;
        const Vertex corners[4] = {ll, {ur.x, ll.y}, ur, {ll.x, ur.y}};
        return boundary_element(corners, layer, datatype, out);
    }
    if (const auto* p = shape.as_polygon()) {
        if (p->size() < 3) {
            ++skipped;
            return {};
        }
        if (p->size() <= kMaxVertices) return boundary_element(p->vertices(), layer, datatype, out);
        auto pieces = split_polygon(*p);
        if (!pieces) return unexpected(std::move(pieces.error()));
        for (const auto& piece : *pieces) {
            if (piece.size() < 3) {
                ++skipped;
                continue;
            }
            auto r = boundary_element(piece.vertices(), layer, datatype, out);
            if (!r) return r;
        }
        return {};
    }
    const geo::Path& path = *shape.as_path();
    if (path.vertices().size() <= kMaxVertices) {
        out.no_data(rec::PATH);
        out.int16s(rec::LAYER, {int16_t(layer)});
        out.int16s(rec::DATATYPE, {int16_t(datatype)});
        out.int16s(rec::PATHTYPE, {int16_t(uint8_t(path.end_style()))});
        out.int32s(rec::WIDTH, {path.width()});
        out.xy(path.vertices(), false);
        out.no_data(rec::ENDEL);
        return {};
    }
    auto polys = shape.to_polygons();
    if (!polys) {
        return unexpected(IoError::write_failed(
            "path exceeds the GDSII vertex limit and cannot be decomposed: " + polys.error().message()));
    }
    for (const auto& poly : *polys) {
        auto r = boundary_element(poly.vertices(), layer, datatype, out);
        if (!r) return r;
    }
    return {};
}

expected<std::vector<uint8_t>, IoError> GdsWriter::convert_library(
    const library::Library& library, uint32_t dbu_per_um, const std::optional<LayerSet>& layers) {
    if (dbu_per_um == 0) {
        return unexpected(IoError::conversion_failed(
            "dbu_per_um is 0: the GDSII UNITS record needs a positive number of database units per "
            "micrometre"));
    }
    {
        // Structure names are how references find their masters: two cells of one name would
        // make every reference to that name ambiguous.
        std::unordered_map<std::string_view, int> seen;
        seen.reserve(library.cells.size());
        for (const auto& [id, cell] : library.cells) {
            if (++seen[cell.name] == 2) {
                return unexpected(IoError::conversion_failed(text::format(
                    "duplicate cell name '{}': GDSII structure names must be unique", cell.name)));
            }
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);

    gds_stream::Encoder out;
    {
        // One pass to size the buffer: regrowing a stream of tens of megabytes costs more than
        // counting.
        size_t estimate = 256 + library.name.size();
        for (const auto& [id, cell] : library.cells) {
            estimate += 64 + cell.name.size();
            for (const auto& [lid, layer] : cell.layers) {
                if (layers && !layers->count(lid.layer)) continue;
                for (const auto& shape : layer.shapes) {
                    if (shape.is_rectangle()) {
                        estimate += 64;
                    } else if (const auto* p = shape.as_polygon()) {
                        estimate += 32 + 8 * p->size();
                    } else {
                        estimate += 40 + 8 * shape.as_path()->vertices().size();
                    }
                }
            }
            for (const auto& inst : cell.instances) {
                const library::Cell* master = library.get_cell(inst.master);
                estimate += 48 + (master ? master->name.size() : 0);
            }
        }
        out.bytes().reserve(estimate);
    }
    out.int16s(rec::HEADER, {3});
    dates(out, rec::BGNLIB, t);
    if (auto r = name_record(out, rec::LIBNAME, library.name); !r) return unexpected(r.error());
    out.real8s(rec::UNITS, {1.0 / double(dbu_per_um), 1e-6 / double(dbu_per_um)});

    uint64_t skipped = 0;
    for (const auto& [id, cell] : library.cells) {
        dates(out, rec::BGNSTR, t);
        if (auto r = name_record(out, rec::STRNAME, cell.name); !r) return unexpected(r.error());
        for (const auto& [lid, layer] : cell.layers) {
            if (layers && !layers->count(lid.layer)) continue;
            uint16_t number = lid.layer, datatype = lid.datatype;
            if (number == 59) {
                number = 19;
                datatype = 1;
            }
            for (const auto& shape : layer.shapes) {
                auto r = convert_shape(shape, number, datatype, out, skipped);
                if (!r) return unexpected(r.error());
            }
        }
        for (const auto& inst : cell.instances) {
            const library::Cell* master = library.get_cell(inst.master);
            if (!master) {
                return unexpected(IoError::conversion_failed(
                    "Referenced CellId " + inst.master.debug() + " not found in library"));
            }
            out.no_data(rec::SREF);
            if (auto r = name_record(out, rec::SNAME, master->name); !r) return unexpected(r.error());
            using library::Orientation;
            const Orientation o = inst.transform.orientation;
            const bool reflect = o == Orientation::MX || o == Orientation::MX90 ||
                                 o == Orientation::MX180 || o == Orientation::MX270;
            out.bits(rec::STRANS, reflect ? gds_stream::kStransReflect : 0);
            double angle = 0.0;
            switch (o) {
                case Orientation::R90:
                case Orientation::MX90: angle = 90.0; break;
                case Orientation::R180:
                case Orientation::MX180: angle = 180.0; break;
                case Orientation::R270:
                case Orientation::MX270: angle = 270.0; break;
                default: break;
            }
            if (angle != 0.0) out.real8s(rec::ANGLE, {angle});
            const Vertex at = inst.transform.offset;
            out.xy(std::span<const Vertex>(&at, 1), false);
            out.no_data(rec::ENDEL);
        }
        out.no_data(rec::ENDSTR);
    }
    out.no_data(rec::ENDLIB);
    if (skipped > 0) {
        zor_core::errors::warn("library", std::to_string(skipped) +
                                    " polygons of fewer than 3 vertices were not written to the "
                                    "GDS file");
    }
    return std::move(out.bytes());
}

expected<void, IoError> GdsWriter::write_file_filtered(const project::design::Design& design,
                                                       std::string_view path,
                                                       const std::optional<LayerSet>& layers) {
    auto bytes = convert_library(design.lib, design.technology().dbu_per_um, layers);
    if (!bytes) return unexpected(std::move(bytes.error()));
    if (path.find('\0') != std::string_view::npos) {
        return unexpected(IoError::write_failed("Failed to save GDS file: path contains a NUL byte"));
    }
    std::string p(path);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) {
        return unexpected(IoError::write_failed("Failed to save GDS file: " + p + ": " +
                                                std::strerror(errno)));
    }
    size_t written = std::fwrite(bytes->data(), 1, bytes->size(), f);
    int write_errno = errno;
    bool closed = std::fclose(f) == 0;
    if (written != bytes->size() || !closed) {
        return unexpected(IoError::write_failed("Failed to save GDS file: " + p + ": " +
                                                std::strerror(written != bytes->size() ? write_errno : errno)));
    }
    return {};
}

expected<void, IoError> GdsWriter::write_file_filtered(const project::design::Design& design,
                                                       const std::filesystem::path& path,
                                                       const std::optional<LayerSet>& layers) {
    return write_file_filtered(design, std::string_view(path.native()), layers);
}

}  // namespace zor_core::io::gds_writer
