#include "zor_core/io/gds_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/gds_path_extension.hpp"
#include "io/gds_scan.hpp"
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

// Names in warnings come from the file: control characters and bytes that are not UTF-8 are
// printed escaped, so that no escape sequence of a file reaches the terminal.
void warn(const std::string& line) { zor_core::errors::warn("library", text::escape_controls(line)); }

// The whole file, copied into memory of our own. Mapping it would save the copy, but a file that
// another program truncates or rewrites in place while it is mapped turns every access to a page
// that went away into SIGBUS; a copy can at worst come out short, which is reported.
//
// Large files are copied on threads of their own, in pieces in file order, while the caller
// already walks the bytes that have arrived (`arrived`): the walk then costs little more than the
// copy. `finish` waits for the copy and says whether it came out whole.
class FileBytes {
public:
    // Opens the file and starts the copy; empty, or why it cannot be read.
    std::string open(const char* path) {
        path_ = path;
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return failed(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return failed(errno);
        if (S_ISDIR(st.st_mode)) return failed(EISDIR);
        if (!S_ISREG(st.st_mode) || st.st_size <= 0) return read_stream();
        size_ = size_t(st.st_size);
        if (!allocate()) return failed(ENOMEM);
        pieces_ = (size_ + kReadPiece - 1) / kReadPiece;
        done_.assign(pieces_, 0);
        errors_.assign(pieces_, 0);
        // Four threads copy as quickly as eight on an idle machine, and wait less on a busy one.
        const unsigned threads = size_ >= kParallelRead ? std::min(4u, parallel::available_cores()) : 0;
        try {
            readers_.reserve(threads);
            for (unsigned t = 0; t < threads; ++t) readers_.emplace_back([this] { copy_pieces(); });
        } catch (...) {
            // No thread to spare: the readers started, or this thread, copy it all.
        }
        if (readers_.empty()) copy_pieces();
        return {};
    }

    // Returns once bytes [0, end) are in place, or once the copy of a piece before `end` failed
    // (the bytes then stay as they are, and `finish` reports it).
    void arrived(size_t end) {
        if (pieces_ == 0 || end == 0) return;
        const size_t need = std::min(pieces_, (end + kReadPiece - 1) / kReadPiece);
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return prefix_ >= need; });
    }

    // Waits for the copy to end: empty, or why the file could not be read whole.
    std::string finish() {
        for (auto& t : readers_) t.join();
        readers_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        for (int e : errors_) {
            if (e > 0) return failed(e);
            if (e < 0) return text::display_path(path_) + ": the file became shorter while it was read";
        }
        return {};
    }

    ~FileBytes() {
        finish();
        if (map_ != nullptr) ::munmap(map_, map_size_);
    }

    std::span<const uint8_t> bytes() const {
        if (data_ != nullptr) return {data_, size_};
        return {streamed_.data(), streamed_.size()};
    }

private:
    std::string failed(int code) const { return text::display_path(path_) + ": " + std::strerror(code); }

    // Takes pieces in file order until none is left.
    void copy_pieces() {
        for (;;) {
            const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= pieces_) return;
            const size_t begin = i * kReadPiece, end = std::min(size_, begin + kReadPiece);
            int error = 0;
            size_t at = begin;
            while (at < end) {
                const ssize_t n = ::pread(fd_, data_ + at, end - at, off_t(at));
                if (n > 0) {
                    at += size_t(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    // The end came early: the file was cut short while it was read.
                    error = n < 0 ? errno : -1;
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                errors_[i] = error;
                done_[i] = 1;
                while (prefix_ < pieces_ && done_[prefix_]) ++prefix_;
            }
            cv_.notify_all();
        }
    }

    // Pipes, special files and files whose size the system does not report are read to their end.
    std::string read_stream() {
        uint8_t chunk[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                streamed_.insert(streamed_.end(), chunk, chunk + n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0) {
                return failed(errno);
            } else {
                return {};
            }
        }
    }

    // Room for size_ bytes on huge pages where the system gives them: the first touch of every
    // 4 KiB page is a fault, and for a file already in the page cache those faults took twice as
    // long as the copy itself. Aligned, so that no two pieces read side by side share a huge page.
    bool allocate() {
        map_size_ = ((size_ + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage;
        void* m = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        map_ = m;
        const uintptr_t at = (reinterpret_cast<uintptr_t>(m) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        data_ = reinterpret_cast<uint8_t*>(at);
        ::madvise(data_, (size_ + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
        return true;
    }

    static constexpr size_t kHugePage = size_t(2) << 20;
    static constexpr size_t kReadPiece = kHugePage;
    static constexpr size_t kParallelRead = size_t(8) << 20;
    std::string path_;
    int fd_ = -1;
    void* map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> streamed_;
    // The copy: pieces handed out in order, each marked done (with its error) when it ends;
    // prefix_ counts the pieces done from the front.
    size_t pieces_ = 0;
    std::atomic<size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint8_t> done_;
    std::vector<int> errors_;
    size_t prefix_ = 0;
    std::vector<std::thread> readers_;
};

struct Placement {
    Orientation orientation = Orientation::R0;
    bool odd_angle = false;
    bool odd_mag = false;
};

// Angles within this many degrees of a right angle are that angle: writers that keep rotations in
// radians give 90 as 89.99999999999999 or 90.00000000000001.
constexpr double kRightAngleTolerance = 1e-9;

// ANGLE is taken modulo 360, so -90 is 270 and 450 is 90, as the format means it. What is then no
// right angle is placed as it always was, with a warning: fractions of a degree dropped, and an
// angle still not 0, 90, 180 or 270 placed without rotation or reflection.
Placement placement_of(const gds_stream::Element& e) {
    Placement p;
    if (e.mag && *e.mag != 1.0) p.odd_mag = true;
    if (!e.strans) return p;
    const bool reflect = (*e.strans & gds_stream::kStransReflect) != 0;
    const double raw = e.angle.value_or(0.0);
    double reduced = 0.0;
    int quarter = -1;
    if (std::isfinite(raw)) {
        reduced = std::fmod(raw, 360.0);
        if (reduced < 0.0) reduced += 360.0;  // [0, 360]: a tiny negative remainder gives 360
        const double q = std::round(reduced / 90.0);
        if (std::fabs(reduced - q * 90.0) <= kRightAngleTolerance) quarter = int(q) % 4;
    }
    if (quarter < 0) {
        p.odd_angle = true;
        const int32_t degrees = numeric::saturate_to_i32(reduced);  // toward zero
        if (degrees % 90 != 0) return p;
        quarter = (degrees / 90) % 4;
    }
    static constexpr Orientation kPlain[4] = {Orientation::R0, Orientation::R90, Orientation::R180,
                                              Orientation::R270};
    static constexpr Orientation kReflected[4] = {Orientation::MX, Orientation::MX90, Orientation::MX180,
                                                  Orientation::MX270};
    p.orientation = reflect ? kReflected[quarter] : kPlain[quarter];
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

// A name of the file as text: itself when it is UTF-8, else its bytes read as Latin-1, as older
// tools write names.
std::string name_text(std::string_view raw) {
    return text::is_valid_utf8(raw) ? std::string(raw) : text::latin1_to_utf8(raw);
}

// "{master}_{count}", `master` already text.
std::string instance_name_of_text(std::string_view master, size_t count) {
    std::string name;
    name.reserve(master.size() + 8);
    name.append(master);
    name.push_back('_');
    name.append(std::to_string(count));
    return name;
}

std::string instance_name(std::string_view master, size_t count) {
    if (!text::is_valid_utf8(master)) return instance_name_of_text(text::latin1_to_utf8(master), count);
    return instance_name_of_text(master, count);
}

}  // namespace

uint32_t units_per_meter(double meter_unit) {
    if (meter_unit == 0.0) return UINT32_MAX;
    return numeric::saturate_to_u32(std::round(1.0 / meter_unit));
}

uint64_t aref_instance_bytes(size_t master_name_size) {
    // "{master}_{n}", n of up to 10 digits. A name too long for the string's inline room takes a
    // heap block as well: the characters and the terminator, with the allocator's 8 bytes of
    // overhead, in steps of 16 and at least 32.
    const size_t name = master_name_size + 1 + 10;
    uint64_t heap = 0;
    if (name > std::string().capacity()) heap = std::max<uint64_t>(32, (name + 1 + 8 + 15) / 16 * 16);
    return sizeof(library::Instance) + heap;
}

namespace {

// Structure names and the ids references resolve to: the last structure of a name, as it always
// was (see unique_names).
using NameIndex = std::unordered_map<std::string_view, CellId>;

// What the elements of one chunk become. Chunks of one structure merge into its cell in order.
struct ChunkCell {
    struct LayerPart {
        library::LayerId id;
        library::ShapeStore shapes;
        geo::AABB box = geo::AABB::empty();
    };
    // An AREF, expanded only when the chunk is merged into its cell: its instances are then made
    // once, in their final place, instead of being held here and copied there.
    struct Array {
        size_t after = 0;  // the number of single instances of the chunk that come before it
        std::string_view master_name;
        CellId master;
        int64_t x0 = 0, y0 = 0, col_dx = 0, col_dy = 0, row_dx = 0, row_dy = 0;
        uint32_t columns = 0, rows = 0;
        Orientation orientation = Orientation::R0;
    };
    std::vector<LayerPart> layers;  // in the order each first appears
    std::vector<library::Instance> instances;  // named when merged, by their place in the cell
    std::vector<std::string_view> masters;     // the referenced name of each instance
    std::vector<Array> arrays;                 // in file order among the single instances
    uint64_t array_instances = 0;
    uint64_t odd_angles = 0, odd_mags = 0;
    // References skipped: those to a name no structure has, by name in the order first met, and
    // the malformed ones by kind. A reference to a missing name counts there alone.
    std::vector<std::pair<std::string_view, uint64_t>> missing;
    uint64_t arefs_without_count = 0, arefs_without_points = 0, srefs_without_point = 0;
    // PATHTYPE 4 paths with extensions, those of them shortened to nothing, those of a single
    // point (no direction to extend along) and those whose extension stopped at the coordinate
    // limit.
    uint64_t extended_paths = 0, vanished_paths = 0, pointlike_paths = 0, limited_paths = 0;
    // What the library has no place for: TEXT and NODE elements, and element properties.
    uint64_t texts = 0, nodes = 0, properties = 0;

    void note_missing(std::string_view name) {
        if (auto it = missing_index_.find(name); it != missing_index_.end()) {
            ++missing[it->second].second;
            return;
        }
        missing_index_.emplace(name, missing.size());
        missing.emplace_back(name, 1);
    }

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
    std::unordered_map<std::string_view, size_t> missing_index_;
};

void add_instance(ChunkCell& out, std::string_view master_name, CellId master, Vertex at,
                  Orientation orientation) {
    out.instances.push_back(library::Instance{{}, master, library::Translate{at, orientation}});
    out.masters.push_back(master_name);
}

// One element into the chunk's shapes and instances, by the rules of the format's conversion.
void convert_element(const gds_stream::Element& e, ChunkCell& out, const NameIndex& names) {
    const gds_stream::XyView xy = gds_stream::Library::points_of(e);
    out.properties += e.properties;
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
            std::optional<geo::Path> path;
            if (e.pathtype == 4 && (e.bgnextn != 0 || e.endextn != 0)) {
                ++out.extended_paths;
                Extended ext = extended_path(xy.to_vector(), width_of(e), e.bgnextn, e.endextn);
                out.pointlike_paths += ext.outcome == Extended::Outcome::NoDirection;
                out.limited_paths += ext.outcome == Extended::Outcome::Limited;
                if (!ext.path) {
                    ++out.vanished_paths;
                    break;
                }
                path = std::move(ext.path);
            } else {
                path.emplace(xy.to_vector(), width_of(e), end_style_of(e));
            }
            auto& part = out.layer({e.layer, e.datatype});
            geo::Shape shape(std::move(*path));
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
            if (master == names.end()) {
                out.note_missing(e.sname);
                break;
            }
            if (xy.empty()) {
                ++out.srefs_without_point;
                break;
            }
            Placement p = placement_of(e);
            out.odd_angles += p.odd_angle;
            out.odd_mags += p.odd_mag;
            auto scope = profile::scope("convert: add_instance (boundary merge)");
            add_instance(out, e.sname, master->second, xy[0], p.orientation);
            break;
        }
        case ElementKind::Aref: {
            auto master = names.find(e.sname);
            if (master == names.end()) {
                out.note_missing(e.sname);
                break;
            }
            if (e.columns < 1 || e.rows < 1) {
                ++out.arefs_without_count;
                break;
            }
            if (xy.size() < 3) {
                ++out.arefs_without_points;
                break;
            }
            // The size was checked against the limits before conversion began.
            const int64_t cols = e.columns, rows = e.rows;
            Placement p = placement_of(e);
            out.odd_angles += p.odd_angle;
            out.odd_mags += p.odd_mag;
            const int64_t x0 = xy[0].x, y0 = xy[0].y;
            out.arrays.push_back({out.instances.size(), e.sname, master->second, x0, y0,
                                  (int64_t(xy[1].x) - x0) / cols, (int64_t(xy[1].y) - y0) / cols,
                                  (int64_t(xy[2].x) - x0) / rows, (int64_t(xy[2].y) - y0) / rows,
                                  uint32_t(cols), uint32_t(rows), p.orientation});
            out.array_instances += uint64_t(cols) * uint64_t(rows);
            break;
        }
        case ElementKind::Text:
            ++out.texts;
            break;
        case ElementKind::Node:
            ++out.nodes;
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
        instance_count += chunk.instances.size() + size_t(chunk.array_instances);
    }
    for (auto& g : layers) {
        cell.ensure_layer(g.id).append_parts_unchecked(g.parts, g.box, for_each);
    }
    cell.instances.reserve(instance_count);
    auto& out = cell.instances;
    for (auto& chunk : chunks) {
        size_t single = 0;
        auto singles_until = [&](size_t end) {
            for (; single < end; ++single) {
                library::Instance& inst = chunk.instances[single];
                inst.name = instance_name(chunk.masters[single], out.size());
                out.push_back(std::move(inst));
            }
        };
        for (const auto& a : chunk.arrays) {
            singles_until(a.after);
            auto scope = profile::scope("convert: add_instance (boundary merge)");
            const std::string master = name_text(a.master_name);
            // Row by row; positions wrap into 32 bits as the format's own arithmetic would.
            for (int64_t r = 0; r < a.rows; ++r) {
                for (int64_t c = 0; c < a.columns; ++c) {
                    const Vertex at{numeric::wrap_to_i32(a.x0 + c * a.col_dx + r * a.row_dx),
                                    numeric::wrap_to_i32(a.y0 + c * a.col_dy + r * a.row_dy)};
                    out.push_back(library::Instance{instance_name_of_text(master, out.size()), a.master,
                                                    library::Translate{at, a.orientation}});
                }
            }
        }
        singles_until(chunk.instances.size());
        version += chunk.instances.size() + chunk.array_instances;
        // The counts of odd placements stay for the warnings.
        chunk.layers = {};
        chunk.instances = {};
        chunk.masters = {};
        chunk.arrays = {};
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

// Two structures of one name cannot both keep it: the library could hold them, but a file written
// from it would not say which one a reference means, so the writer refuses such a library. The
// first keeps the name and each later one gets the name with "_1", "_2", ... appended (the first
// suffix free among all the file's names and those given so far), so that whatever reads also
// writes. References by that name still go to the last of them, as they did before the renaming:
// what a referencing cell contains does not change, and writing the library back names the
// renamed structure in those references, so the written file means what was read. Empty where a
// structure keeps its name.
std::vector<std::string> unique_names(const std::vector<Plan::Structure>& structures) {
    std::vector<std::string> renamed(structures.size());
    std::unordered_map<std::string_view, uint32_t> seen;  // times met so far
    seen.reserve(structures.size());
    bool repeated = false;
    for (const auto& s : structures) repeated |= ++seen[s.name] > 1;
    if (!repeated) return renamed;
    std::unordered_set<std::string> given;
    auto taken = [&](const std::string& name) { return seen.count(name) > 0 || given.count(name) > 0; };
    std::unordered_map<std::string_view, uint64_t> next_suffix;
    for (size_t k = 0; k < structures.size(); ++k) {
        const std::string_view name = structures[k].name;
        uint64_t& suffix = next_suffix[name];
        if (suffix == 0) {  // the first keeps its name
            suffix = 1;
            continue;
        }
        for (;; ++suffix) {
            std::string tail(1, '_');
            tail += std::to_string(suffix);
            // A name must still fit its record: the base is shortened if need be, never inside a
            // character.
            size_t keep = std::min(name.size(), gds_stream::kMaxPayload - tail.size());
            while (keep > 0 && keep < name.size() && (uint8_t(name[keep]) & 0xC0) == 0x80) --keep;
            std::string candidate(name.substr(0, keep));
            candidate.append(tail);
            if (!taken(candidate)) {
                renamed[k] = std::move(candidate);
                given.insert(renamed[k]);
                ++suffix;
                break;
            }
        }
    }
    return renamed;
}

// How many names or places a warning lists before it only counts the rest.
constexpr size_t kListed = 8;

// The first kListed of `count` items, item(i) each, as "a, b and c"; past kListed they are joined by
// ", " alone, and the caller says what more there is.
template <class Item>
std::string join_listed(size_t count, Item&& item) {
    const size_t listed = std::min(count, kListed);
    std::string out;
    for (size_t i = 0; i < listed; ++i) {
        if (i > 0) out += i + 1 == listed && listed == count ? " and " : ", ";
        out += item(i);
    }
    return out;
}

// The `count` names name(i), quoted: "'a', 'b' and 'c'", or the first kListed and " and N more".
template <class Name>
std::string quoted_names(size_t count, Name&& name) {
    std::string out = join_listed(count, [&](size_t i) { return "'" + std::string(name(i)) + "'"; });
    if (count > kListed) out += text::format(" and {} more", count - kListed);
    return out;
}

// One line per repeated name, in the order the names first appear in the file.
void warn_renamed(const std::vector<Plan::Structure>& structures, const std::vector<std::string>& renamed) {
    std::unordered_map<std::string_view, std::vector<size_t>> later;
    for (size_t k = 0; k < structures.size(); ++k) {
        if (!renamed[k].empty()) later[structures[k].name].push_back(k);
    }
    for (size_t k = 0; k < structures.size(); ++k) {
        const std::string_view name = structures[k].name;
        auto it = later.find(name);
        if (!renamed[k].empty() || it == later.end()) continue;
        const auto& list = it->second;
        const std::string names = quoted_names(list.size(), [&](size_t i) -> const std::string& {
            return renamed[list[i]];
        });
        const std::string& last = renamed[list.back()];
        if (list.size() == 1) {
            warn(text::format(
                "2 structures in the GDS file are named '{}'; the later one was renamed {}, and "
                "references to '{}' resolve to it",
                name, names, name));
        } else {
            warn(text::format(
                "{} structures in the GDS file are named '{}'; the later ones were renamed {}, and "
                "references to '{}' resolve to the last of them, '{}'",
                list.size() + 1, name, names, name, last));
        }
    }
}

// The references the conversion skipped, one line per missing structure name (in the order the
// names are first met, with how many references each structure holds to it) and one per kind of
// malformed reference. A file placing cells of another library must not come back without them
// and without a word.
template <class CellName>
std::vector<std::string> skipped_reference_warnings(const Plan& plan, const std::vector<ChunkCell>& chunks,
                                                    CellName&& cell_name) {
    struct Missing {
        std::string_view name;
        uint64_t total = 0;
        std::vector<std::pair<size_t, uint64_t>> holders;  // structure index, references
    };
    std::vector<Missing> missing;
    std::unordered_map<std::string_view, size_t> index;
    uint64_t without_count = 0, without_points = 0, without_point = 0;
    for (size_t k = 0; k < plan.structures.size(); ++k) {
        const auto& s = plan.structures[k];
        for (uint32_t c = s.first_chunk; c < s.first_chunk + s.chunk_count; ++c) {
            const ChunkCell& chunk = chunks[c];
            without_count += chunk.arefs_without_count;
            without_points += chunk.arefs_without_points;
            without_point += chunk.srefs_without_point;
            for (const auto& [name, count] : chunk.missing) {
                auto [it, fresh] = index.emplace(name, missing.size());
                if (fresh) missing.push_back({name, 0, {}});
                Missing& m = missing[it->second];
                m.total += count;
                if (!m.holders.empty() && m.holders.back().first == k) {
                    m.holders.back().second += count;
                } else {
                    m.holders.emplace_back(k, count);
                }
            }
        }
    }
    std::vector<std::string> lines;
    for (const Missing& m : missing) {
        if (m.holders.size() == 1) {
            lines.push_back(text::format(
                "structure '{}' is not in the GDS file; {} references to it were skipped in structure '{}'",
                m.name, m.total, cell_name(m.holders[0].first)));
            continue;
        }
        std::string where = join_listed(m.holders.size(), [&](size_t i) {
            return text::format(i == 0 ? "{} in structure '{}'" : "{} in '{}'", m.holders[i].second,
                                cell_name(m.holders[i].first));
        });
        if (m.holders.size() > kListed) {
            uint64_t rest = 0;
            for (size_t i = kListed; i < m.holders.size(); ++i) rest += m.holders[i].second;
            where += text::format(" and {} in {} more structures", rest, m.holders.size() - kListed);
        }
        lines.push_back(text::format("structure '{}' is not in the GDS file; {} references to it were skipped: {}",
                                     m.name, m.total, where));
    }
    if (without_count > 0) {
        lines.push_back(text::format(
            "{} AREFs in the GDS file have a column or row count below 1; they were skipped", without_count));
    }
    if (without_points > 0) {
        lines.push_back(text::format(
            "{} AREFs in the GDS file have fewer than 3 XY points; they were skipped", without_points));
    }
    if (without_point > 0) {
        lines.push_back(text::format("{} SREFs in the GDS file have no XY point; they were skipped", without_point));
    }
    return lines;
}

// One line for the file's PATHTYPE 4 paths with extensions, empty when it has none.
std::string extended_path_warning(const std::vector<ChunkCell>& chunks) {
    uint64_t extended = 0, vanished = 0;
    for (const auto& c : chunks) {
        extended += c.extended_paths;
        vanished += c.vanished_paths;
    }
    uint64_t pointlike = 0, limited = 0;
    for (const auto& c : chunks) {
        pointlike += c.pointlike_paths;
        limited += c.limited_paths;
    }
    if (extended == 0) return {};
    std::string line = text::format(
        "{} paths in the GDS file have PATHTYPE 4 with begin or end extensions; their ends were moved out "
        "along their first and last segments and they were stored with flat ends (square ends where both "
        "extensions are half the width)",
        extended);
    if (vanished == 1) line += "; 1 of them was shortened to nothing and skipped";
    if (vanished > 1) line += text::format("; {} of them were shortened to nothing and skipped", vanished);
    if (pointlike > 0) {
        line += text::format("; {} of them {} no two distinct points, no direction to extend along, and {} "
                             "stored without extensions",
                             pointlike, pointlike == 1 ? "has" : "have", pointlike == 1 ? "was" : "were");
    }
    if (limited > 0) {
        line += text::format("; {} of them would have ended past the coordinate range and {} extended only "
                             "up to its limit",
                             limited, limited == 1 ? "was" : "were");
    }
    return line;
}

// One line for what the library has no place for, empty when the file holds none of it.
std::string skipped_texts_warning(const std::vector<ChunkCell>& chunks) {
    uint64_t texts = 0, nodes = 0, properties = 0;
    for (const auto& c : chunks) {
        texts += c.texts;
        nodes += c.nodes;
        properties += c.properties;
    }
    std::vector<std::string> kinds;
    if (texts > 0) kinds.push_back(text::format("{} TEXT {}", texts, texts == 1 ? "element" : "elements"));
    if (nodes > 0) kinds.push_back(text::format("{} NODE {}", nodes, nodes == 1 ? "element" : "elements"));
    if (properties > 0) {
        kinds.push_back(text::format("{} element {}", properties, properties == 1 ? "property" : "properties"));
    }
    if (kinds.empty()) return {};
    std::string list = kinds[0];
    for (size_t i = 1; i < kinds.size(); ++i) list += (i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
    return text::format("the GDS file holds {}; the library keeps no texts, nodes or properties, so {} skipped",
                        list, texts + nodes + properties == 1 ? "it was" : "they were");
}

// One line when the file's unit is finer than the returned number of units per metre can hold.
std::string clamped_unit_warning(double meter_unit, uint32_t units) {
    if (units != UINT32_MAX || !(meter_unit > 0.0)) return {};
    return text::format(
        "the GDS file's database unit is {} m, {} units per metre, more than the returned unit number "
        "holds: it is reported as {}; the library keeps the file's own unit",
        text::fmt_debug(meter_unit), text::fmt_plain(std::round(1.0 / meter_unit)), units);
}

// One line for the names that are not UTF-8 (the library's, if it is one of them, then the
// structures' in file order), empty when every name is.
std::string latin1_names_warning(const std::optional<std::string>& library,
                                 const std::vector<std::string>& structures) {
    const size_t n = size_t(library.has_value()) + structures.size();
    if (n == 0) return {};
    std::string list;
    if (library) list = "library '" + *library + "'";
    if (!structures.empty()) {
        if (!list.empty()) list += " and ";
        list += structures.size() == 1 ? "structure " : "structures ";
        list += quoted_names(structures.size(), [&](size_t i) -> const std::string& { return structures[i]; });
    }
    const bool one = n == 1;
    return text::format(
        "{} {} in the GDS file {} not UTF-8 ({}): each of {} bytes was read as its Latin-1 character, and "
        "writing the library gives {} {} bytes as read",
        n, one ? "name" : "names", one ? "is" : "are", list, one ? "its" : "their", one ? "it" : "them",
        one ? "its" : "their");
}

// Below this many elements threads cost more than they save.
constexpr uint64_t kParallelElements = 20000;

// ForEachInChunk(chunk, fn) calls fn(const Element&) for each element of the chunk;
// ForEachAref(fn) calls fn(const Element&, structure index) for each AREF in file order.
template <class ForEachInChunk, class ForEachAref>
ReadResult convert(const Plan& plan, ForEachInChunk&& for_each_in_chunk, ForEachAref&& for_each_aref) {
    library::Library lib{name_text(plan.name)};
    const uint32_t units = units_per_meter(plan.meter_unit);
    // The library keeps the unit its coordinates count in, so that it is written at that unit.
    if (plan.meter_unit > 0.0 && std::isfinite(plan.meter_unit)) lib.file_meter_unit = plan.meter_unit;

    const size_t n = plan.structures.size();
    // Names that are not UTF-8 were written in Latin-1 by older tools: each byte is read as its
    // Latin-1 character, and the library keeps the bytes for the writer. References still find
    // their structure by the bytes of the file.
    std::optional<std::string> latin1_library;
    if (lib.name != plan.name) {
        lib.file_library_name = library::Library::NameBytes{lib.name, std::string(plan.name)};
        latin1_library = lib.name;
    }
    std::vector<Plan::Structure> as_text = plan.structures;
    std::vector<std::string> latin1(n);  // the text of each name that is not UTF-8
    for (size_t k = 0; k < n; ++k) {
        if (text::is_valid_utf8(plan.structures[k].name)) continue;
        latin1[k] = text::latin1_to_utf8(plan.structures[k].name);
        as_text[k].name = latin1[k];
    }
    // The name each structure's cell gets: its own, or a new one for the later structures of a
    // name already taken (see unique_names).
    const std::vector<std::string> renamed = unique_names(as_text);
    auto cell_name = [&](size_t k) -> std::string_view {
        return renamed[k].empty() ? as_text[k].name : std::string_view(renamed[k]);
    };
    std::vector<std::string> latin1_structures;
    for (size_t k = 0; k < n; ++k) {
        if (latin1[k].empty()) continue;
        latin1_structures.push_back(latin1[k]);
        // A renamed structure is written under its new name, as text.
        if (renamed[k].empty()) lib.file_name_bytes.emplace(latin1[k], std::string(plan.structures[k].name));
    }
    NameIndex names;
    names.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        auto id = lib.create_cell(cell_name(k));
        if (!id) return unexpected(IoError::conversion_failed(id.error().message()));
        names.insert_or_assign(plan.structures[k].name, *id);
    }
    warn_renamed(as_text, renamed);

    // Arrays are counted before any instance exists: a file of a few hundred bytes can ask for
    // billions of them.
    {
        std::optional<IoError> too_many;
        uint64_t total = 0, bytes = 0;
        for_each_aref([&](const gds_stream::Element& e, uint32_t structure) {
            if (too_many) return;
            const uint64_t size = aref_size(e, names);
            if (size == 0) return;
            const uint64_t each = aref_instance_bytes(e.sname.size());
            const uint64_t alone = kArefInstanceBytes / each;
            if (size > alone) {
                too_many = IoError::conversion_failed(text::format(
                    "AREF of '{}' in structure '{}' expands to {} instances, more than the limit "
                    "of {} ({} bytes each of the {} the reader allows for array instances)",
                    e.sname, plan.structures[structure].name, size, alone, each, kArefInstanceBytes));
                return;
            }
            const uint64_t room = (kArefInstanceBytes - bytes) / each;
            if (size > room) {
                too_many = IoError::conversion_failed(text::format(
                    "the AREFs of the file expand to {} instances in all, more than the limit of {} "
                    "(reached at '{}' in structure '{}'; {} bytes each of the {} the reader allows "
                    "for array instances)",
                    total + size, total + room, e.sname, plan.structures[structure].name, each,
                    kArefInstanceBytes));
                return;
            }
            total += size;
            bytes += size * each;
        });
        if (too_many) return unexpected(std::move(*too_many));
    }

    std::vector<ChunkCell> chunks(plan.chunk_count);
    std::vector<library::Cell> cells(n);
    uint64_t elements = 0;
    for (const auto& s : plan.structures) elements += s.element_count;

    if (profile::enabled() || elements < kParallelElements) {
        // One structure after the other, each in its phases, as the profile reports them.
        for (size_t k = 0; k < n; ++k) {
            const auto& s = plan.structures[k];
            if (profile::enabled()) {
                profile::set_activity(text::format("convert cell '{}' ({}/{}, {} elems)", cell_name(k),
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
                cells[k] = merge_chunks(cell_name(k), own, [](size_t count, auto&& fn) {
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
            cells[k] = merge_chunks(cell_name(k), std::span<ChunkCell>(chunks).subspan(s.first_chunk, s.chunk_count),
                                    inline_each);
            cells[k].compact_boundaries();
        });
        for (size_t k = 0; k < n; ++k) {
            const auto& s = plan.structures[k];
            if (s.chunk_count <= 1) continue;
            cells[k] = merge_chunks(cell_name(k), std::span<ChunkCell>(chunks).subspan(s.first_chunk, s.chunk_count),
                                    parallel_each);
            cells[k].compact_boundaries();
        }
    }
    uint64_t odd_angles = 0, odd_mags = 0;
    for (const auto& c : chunks) {
        odd_angles += c.odd_angles;
        odd_mags += c.odd_mags;
    }
    const std::vector<std::string> skipped = skipped_reference_warnings(plan, chunks, cell_name);
    const std::string paths = extended_path_warning(chunks);
    const std::string texts = skipped_texts_warning(chunks);
    chunks = {};

    // Instances are stored without merging their master's keep-out: a library being read has no
    // technology, so every keep-out is empty and merging one changes nothing.
    for (size_t k = 0; k < n; ++k) {
        auto id = lib.get_id_by_name(cell_name(k));
        if (!id) {
            return unexpected(
                IoError::conversion_failed(text::format("Cell {} disappeared during import", cell_name(k))));
        }
        cells[k].id = *id;
        auto stored = lib.add_cell(std::move(cells[k]));
        if (!stored) return unexpected(IoError::conversion_failed(stored.error().message()));
    }
    if (const std::string clamped = clamped_unit_warning(plan.meter_unit, units); !clamped.empty()) warn(clamped);
    if (const std::string names = latin1_names_warning(latin1_library, latin1_structures); !names.empty()) {
        warn(names);
    }
    for (const auto& line : skipped) warn(line);
    if (!paths.empty()) warn(paths);
    if (!texts.empty()) warn(texts);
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
    if (!outline) return unexpected(std::move(outline.error()));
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
        auto r = gds_stream::scan_arriving(file.bytes(), [&](size_t end) { file.arrived(end); });
        // A copy that came out short explains whatever the walk made of it.
        err = file.finish();
        if (!err.empty()) return unexpected(IoError::read_failed("Failed to load GDS file: " + err));
        if (!r) return unexpected(std::move(r.error()));
        outline = std::move(*r);
    }
    return convert_outline(file.bytes(), *outline);
}

ReadResult GdsReader::read_file(const std::filesystem::path& path) {
    return read_file(std::string_view(path.native()));
}

}  // namespace zor_core::io::gds_reader
