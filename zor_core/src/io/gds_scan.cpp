// The checking walk over a stream's record headers, run on all cores for large files.
//
// A record's place is known only from the lengths of all records before it, so the walk is a
// chain of dependent loads, bound by memory latency rather than bandwidth. Large files are cut
// into stretches that are walked at the same time, each from a guessed record boundary: an
// element start (a 4-byte BOUNDARY/PATH/SREF/AREF/TEXT/NODE/BOX header followed by the header of
// a LAYER, SNAME, ELFLAGS or PLEX record). The stretches are then joined in file order; a
// stretch counts only when the walk before it ended exactly on its start, inside a structure and
// outside an element, which is the state every valid element start has. A stretch whose guess
// was wrong is walked again from where the previous one ended. Whenever anything is amiss (an
// error, a missing ENDLIB or UNITS) the whole file is walked again in one piece, so errors and
// their offsets are exactly those of the one-piece walk.
//
// A file being read can be walked while it arrives: each stretch waits for its own bytes only, so
// the walk of the first stretches overlaps the reading of the last.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/gds_scan.hpp"
#include "parallel.hpp"
#include "zor_core/io/gds_stream.hpp"
#include "zor_core/text.hpp"

namespace zor_core::io::gds_stream {
namespace {

using detail::ascii_of;
using detail::at;
using detail::be16;
using detail::be64;
using detail::record_name;

struct ScanState {
    bool in_struct = false;
    bool in_elem = false;
    bool xy_seen = false;  // a non-empty XY record in the current element
    bool after_xy = false;  // the record before, in the current element, was an XY
    uint64_t xy_points = 0;  // the points of the current element's XY records
    bool layer_seen = false;  // a LAYER record in the current element
    bool aref = false;
    uint8_t elem_type = 0;  // the record that began the current element
    size_t elem_start = 0;
    // The open structure's BGNSTR, when the structure began in this walk (a stretch may begin
    // inside one), and whether a STRNAME has been met since.
    std::optional<size_t> struct_start;
    bool strname_seen = false;
    size_t chunk_begin = 0;
    uint32_t chunk_elems = 0;
    // The open structure, as a change to what came before the stretch: its elements counted
    // here, and its name when a STRNAME was met here (a structure begun here always has one,
    // empty until a STRNAME says otherwise).
    uint32_t open_elements = 0;
    std::optional<std::string_view> open_name;
};

struct Stretch {
    struct Closed {
        std::optional<std::string_view> name;
        uint32_t elements = 0;
    };
    // Structures closed here, in order; the first continues the one open at the start, if any.
    std::vector<Closed> closed;
    // `structure` of chunks and arrays: an index into `closed`, or closed.size() for the
    // structure still open at the end.
    struct Chunk {
        ByteRange bytes;
        uint32_t structure = 0;
    };
    std::vector<Chunk> chunks;
    std::vector<ArefSpan> arefs;
    std::optional<std::string_view> lib_name;
    std::optional<std::pair<double, double>> units;
    bool saw_endlib = false;
    uint64_t elements = 0;
    ScanState end;
    size_t end_pos = 0;
    std::optional<std::string> error;
};

// How far ahead of the walk the bytes are asked for.
constexpr size_t kPrefetchAhead = 1024;

// Walks the records that start in [begin, stop) from state `st`. `elements_before` counts the
// elements of the file before `begin` (for the element limit).
Stretch walk(std::span<const uint8_t> bytes, size_t begin, size_t stop, ScanState st,
             uint64_t elements_before, uint32_t chunk_elements) {
    Stretch out;
    const uint8_t* base = bytes.data();
    const size_t n = bytes.size();
    size_t pos = begin;
    auto fail = [&](std::string text) {
        out.error = std::move(text);
        out.end = st;
        out.end_pos = pos;
        return std::move(out);
    };
    auto too_short = [&](uint8_t type, size_t offset) {
        return fail(std::string(record_name(type)) + " record too short" + at(offset));
    };

    while (pos < stop) {
        if (n - pos < 4) return fail("truncated record header" + at(pos));
        const uint8_t* r = base + pos;
        // Each record's place comes from the one before, so the processor cannot run ahead to the
        // next cache lines by itself.
        __builtin_prefetch(r + kPrefetchAhead);
        size_t len = be16(r);
        uint8_t type = r[2];
        // Most of a flat layout is BOUNDARY elements of exactly LAYER, DATATYPE and XY, which are
        // taken in one step when nothing in them can fail: each record read at a fixed place
        // rather than after the lengths of all before it, with the same bookkeeping as the
        // records one at a time.
        if (type == rec::BOUNDARY && len == 4 && st.in_struct && !st.in_elem && n - pos >= 24 &&
            be16(r + 4) == 6 && r[6] == rec::LAYER && be16(r + 10) == 6 && r[12] == rec::DATATYPE &&
            r[18] == rec::XY && elements_before + out.elements < UINT32_MAX) {
            const size_t xy_len = be16(r + 16);
            const size_t endel = pos + 16 + xy_len;  // where the ENDEL must start
            if (xy_len > 4 && (xy_len - 4) % 8 == 0 && endel < stop && n - endel >= 4 &&
                be16(base + endel) == 4 && base[endel + 2] == rec::ENDEL) {
                if (st.chunk_elems >= chunk_elements) {
                    out.chunks.push_back({{st.chunk_begin, pos}, uint32_t(out.closed.size())});
                    st.chunk_begin = pos;
                    st.chunk_elems = 0;
                }
                st.xy_seen = true;
                st.layer_seen = true;
                st.aref = false;
                st.elem_type = rec::BOUNDARY;
                st.elem_start = pos;
                ++out.elements;
                ++st.open_elements;
                ++st.chunk_elems;
                pos = endel + 4;
                continue;
            }
        }
        if (len < 4 || (len & 1) != 0) {
            return fail("invalid record length " + std::to_string(len) + at(pos));
        }
        if (len > n - pos) {
            return fail(std::string(record_name(type)) + " record of " + std::to_string(len) +
                        " bytes runs past the end of the file" + at(pos));
        }
        const uint8_t* p = r + 4;
        size_t plen = len - 4;
        size_t here = pos;
        pos += len;

        switch (type) {
            case rec::LIBNAME:
                if (!st.in_struct) out.lib_name = ascii_of(p, plen);
                break;
            case rec::UNITS: {
                if (plen < 16) return too_short(type, here);
                const double user = decode_real(be64(p)), meter = decode_real(be64(p + 8));
                // A unit of nothing or less has no meaning, and the reciprocal taken from it
                // would be a made-up number.
                for (double v : {user, meter}) {
                    if (!(v > 0.0) || !std::isfinite(v)) {
                        return fail("UNITS record holds the unit " + text::fmt_debug(v) +
                                    ", which is not a positive number" + at(here));
                    }
                }
                out.units = {user, meter};
                break;
            }
            case rec::ENDLIB:
                if (st.in_struct) return fail("ENDLIB inside structure" + at(here));
                out.saw_endlib = true;
                pos = n;  // whatever follows (block padding) is not part of the library
                break;
            case rec::BGNSTR:
                if (st.in_struct) return fail("BGNSTR inside structure" + at(here));
                st.in_struct = true;
                st.open_elements = 0;
                st.open_name = std::string_view();
                st.struct_start = here;
                st.strname_seen = false;
                st.chunk_begin = pos;
                st.chunk_elems = 0;
                break;
            case rec::STRNAME:
                if (st.in_struct && !st.in_elem) {
                    st.open_name = ascii_of(p, plen);
                    // A cell needs a name, and a reference could not name this one.
                    if (st.open_name->empty()) return fail("STRNAME record holds an empty name" + at(here));
                    st.strname_seen = true;
                }
                break;
            case rec::ENDSTR:
                if (!st.in_struct || st.in_elem) return fail("misplaced ENDSTR" + at(here));
                if (st.struct_start && !st.strname_seen) {
                    return fail("structure without STRNAME" + at(*st.struct_start) + " (its BGNSTR)");
                }
                out.chunks.push_back({{st.chunk_begin, here}, uint32_t(out.closed.size())});
                out.closed.push_back({st.open_name, st.open_elements});
                st.in_struct = false;
                break;
            case rec::BOUNDARY:
            case rec::PATH:
            case rec::SREF:
            case rec::AREF:
            case rec::TEXT:
            case rec::NODE:
            case rec::BOX: {
                if (!st.in_struct || st.in_elem) {
                    return fail(std::string("misplaced ") + record_name(type) + at(here));
                }
                st.in_elem = true;
                st.xy_seen = false;
                st.xy_points = 0;
                st.layer_seen = false;
                st.aref = type == rec::AREF;
                st.elem_type = type;
                st.elem_start = here;
                if (st.chunk_elems >= chunk_elements) {
                    out.chunks.push_back({{st.chunk_begin, here}, uint32_t(out.closed.size())});
                    st.chunk_begin = here;
                    st.chunk_elems = 0;
                }
                break;
            }
            case rec::ENDEL:
                if (!st.in_elem) return fail("misplaced ENDEL" + at(here));
                // A shape needs its layer and its points: taken as layer 0, or as a shape of
                // nothing, the element would change the file's meaning without a word.
                if (st.elem_type == rec::BOUNDARY || st.elem_type == rec::PATH || st.elem_type == rec::BOX) {
                    if (!st.layer_seen) {
                        return fail(std::string(record_name(st.elem_type)) + " without LAYER" + at(st.elem_start));
                    }
                    if (!st.xy_seen) {
                        return fail(std::string(record_name(st.elem_type)) + " without XY points" +
                                    at(st.elem_start));
                    }
                }
                if (elements_before + out.elements >= UINT32_MAX) return fail("too many elements" + at(here));
                ++out.elements;
                ++st.open_elements;
                ++st.chunk_elems;
                if (st.aref) out.arefs.push_back({{st.elem_start, pos}, uint32_t(out.closed.size())});
                st.in_elem = false;
                break;
            default:
                break;
        }
        if (!st.in_elem) continue;

        if (type == rec::LAYER) st.layer_seen = true;
        switch (type) {
            case rec::LAYER:
            case rec::DATATYPE:
            case rec::BOXTYPE:
            case rec::TEXTTYPE:
            case rec::NODETYPE:
            case rec::PATHTYPE:
            case rec::STRANS:
                if (plen < 2) return too_short(type, here);
                break;
            case rec::WIDTH:
            case rec::COLROW:
            case rec::BGNEXTN:
            case rec::ENDEXTN:
                if (plen < 4) return too_short(type, here);
                break;
            case rec::MAG:
            case rec::ANGLE:
                if (plen < 8) return too_short(type, here);
                break;
            case rec::XY:
                if (plen % 8 != 0) {
                    return fail("XY record of " + std::to_string(plen) +
                                " bytes is not a whole number of points" + at(here));
                }
                // Writers spread the points of a large element over consecutive XY records; an XY
                // after other records of the element would say the points twice.
                if (st.xy_seen && !st.after_xy) return fail("second XY record" + at(here));
                st.xy_points += plen / 8;
                if (st.xy_points > UINT32_MAX) {
                    return fail("XY records of one element hold more than 4294967295 points" + at(here));
                }
                st.xy_seen = st.xy_seen || plen != 0;
                break;
            default:
                break;
        }
        st.after_xy = type == rec::XY;
    }
    out.end = st;
    out.end_pos = pos;
    return out;
}

// The stretches joined in order into the outline.
class Joiner {
public:
    // `fresh`: the stretch was walked from a guessed element start, so the chunk open before it
    // ends at its start.
    void add(const Stretch& s, size_t start, bool fresh) {
        const bool continues = in_struct_;
        if (fresh) {
            chunks_.push_back({{chunk_begin_, start}, uint32_t(out_.structures.size())});
        }
        const uint32_t first = uint32_t(out_.structures.size());
        for (size_t i = 0; i < s.closed.size(); ++i) {
            const auto& c = s.closed[i];
            if (i == 0 && continues) {
                out_.structures.push_back(
                    {c.name.value_or(open_name_), open_elements_ + c.elements, 0, 0});
            } else {
                out_.structures.push_back({c.name.value_or(std::string_view()), c.elements, 0, 0});
            }
        }
        for (const auto& c : s.chunks) chunks_.push_back({c.bytes, first + c.structure});
        for (const auto& a : s.arefs) out_.arefs.push_back({a.bytes, first + a.structure});
        if (s.lib_name) out_.name = *s.lib_name;
        if (s.units) {
            out_.user_unit = s.units->first;
            out_.meter_unit = s.units->second;
            saw_units_ = true;
        }
        saw_endlib_ = saw_endlib_ || s.saw_endlib;
        elements_ += s.elements;
        in_struct_ = s.end.in_struct;
        if (in_struct_) {
            if (s.closed.empty() && continues) {
                open_elements_ += s.end.open_elements;
                if (s.end.open_name) open_name_ = *s.end.open_name;
            } else {
                open_elements_ = s.end.open_elements;
                open_name_ = s.end.open_name.value_or(std::string_view());
            }
        }
        chunk_begin_ = s.end.chunk_begin;
        state_ = s.end;
        pos_ = s.end_pos;
    }

    // The state to walk on from, with the open structure's counts taken into the joiner.
    ScanState resume() const {
        ScanState st = state_;
        st.open_elements = 0;
        st.open_name.reset();
        return st;
    }
    size_t pos() const { return pos_; }
    uint64_t elements() const { return elements_; }
    bool saw_endlib() const { return saw_endlib_; }
    bool saw_units() const { return saw_units_; }
    // Whether a walk of the file would stand at `start` in the state of an element start.
    bool reaches(size_t start) const {
        return pos_ == start && state_.in_struct && !state_.in_elem && !saw_endlib_;
    }

    Outline finish() {
        out_.chunks.reserve(chunks_.size());
        for (size_t i = 0; i < chunks_.size(); ++i) {
            auto& s = out_.structures[chunks_[i].structure];
            if (s.chunk_count == 0) s.first_chunk = uint32_t(i);
            ++s.chunk_count;
            out_.chunks.push_back(chunks_[i].bytes);
        }
        return std::move(out_);
    }

private:
    Outline out_;
    std::vector<Stretch::Chunk> chunks_;
    bool in_struct_ = false;
    uint32_t open_elements_ = 0;
    std::string_view open_name_;
    size_t chunk_begin_ = 0;
    ScanState state_;
    size_t pos_ = 0;
    uint64_t elements_ = 0;
    bool saw_endlib_ = false;
    bool saw_units_ = false;
};

// Every fault of the stream is a read failure of the file, whichever reader met it.
errors::IoError stream_error(std::string text) {
    return errors::IoError::read_failed("Failed to load GDS file: " + std::move(text));
}

expected<Outline, errors::IoError> scan_whole(std::span<const uint8_t> bytes, uint32_t chunk_elements) {
    Stretch s = walk(bytes, 0, bytes.size(), ScanState{}, 0, chunk_elements);
    if (s.error) return unexpected(stream_error(std::move(*s.error)));
    if (!s.saw_endlib) {
        return unexpected(stream_error("stream ends without ENDLIB" + at(bytes.size()) + " (truncated file)"));
    }
    if (!s.units) return unexpected(stream_error("stream has no UNITS record"));
    Joiner j;
    j.add(s, 0, false);
    return j.finish();
}

// Whether an element starts at `o`, by the look of its first two record headers.
bool looks_like_element_start(const uint8_t* p, size_t left) {
    if (left < 8 || p[0] != 0 || p[1] != 4 || p[3] != 0) return false;
    switch (p[2]) {
        case rec::BOUNDARY:
        case rec::PATH:
        case rec::SREF:
        case rec::AREF:
        case rec::TEXT:
        case rec::NODE:
        case rec::BOX:
            break;
        default:
            return false;
    }
    const size_t len = be16(p + 4);
    if (len < 4 || (len & 1) != 0) return false;
    constexpr uint8_t kElflags = 0x26, kPlex = 0x2F;
    const uint8_t next = p[6];
    return next == rec::LAYER || next == rec::SNAME || next == kElflags || next == kPlex;
}

// Files below this size are walked in one piece.
constexpr size_t kParallelBytes = size_t(8) << 20;
// The least a stretch holds.
constexpr size_t kStretchBytes = size_t(2) << 20;
// The most a record reaches past its start.
constexpr size_t kMaxRecord = 0xFFFF;

// Waits for bytes [0, end), capped at the size; nothing to wait for without `arrived`.
void await(const Arrival* arrived, size_t end, size_t n) {
    if (arrived != nullptr) (*arrived)(std::min(end, n));
}

// The element start guessed for cut k of `pieces`: the first place at or after the (even) cut,
// within half a stretch, where an element seems to begin. Cuts at least 2 bytes apart keep the
// guesses of successive cuts in increasing order.
std::optional<size_t> start_near(std::span<const uint8_t> bytes, size_t pieces, size_t k,
                                 const Arrival* arrived) {
    const size_t n = bytes.size();
    size_t o = (n / pieces * k) & ~size_t(1);
    const size_t limit = std::min(n, o + n / pieces / 2);
    // Waited for a block at a time, so that a guess near the cut does not wait for the whole
    // half stretch.
    constexpr size_t kBlock = size_t(64) << 10;
    size_t ready = 0;
    for (; o < limit; o += 2) {
        if (o + 8 > ready) {
            ready = o + 8 + kBlock;
            await(arrived, ready, n);
        }
        if (looks_like_element_start(bytes.data() + o, n - o)) return o;
    }
    return std::nullopt;
}

// What a file that is no GDSII stream is, when its first bytes say so: a GDSII stream begins with
// the 6-byte HEADER record (00 06 00 02), so these never start one, and read as one they would be
// reported as a damaged stream.
std::optional<std::string> foreign_format(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        return std::string(
            "the file is gzip-compressed (it begins with the gzip signature 1f 8b), not a GDSII stream: "
            "decompress it first (gunzip file.gds.gz, or gzip.open in Python) and read the .gds file it holds");
    }
    constexpr std::string_view kOasis = "%SEMI-OASIS";
    if (bytes.size() >= kOasis.size() && std::equal(kOasis.begin(), kOasis.end(), bytes.begin())) {
        return std::string(
            "the file is an OASIS layout (it begins with %SEMI-OASIS), not a GDSII stream: this library reads "
            "GDSII only; write the layout as GDSII, or convert it with a layout tool that reads OASIS");
    }
    return std::nullopt;
}

expected<Outline, errors::IoError> scan_from(std::span<const uint8_t> bytes, uint32_t chunk_elements,
                                             const Arrival* arrived) {
    const size_t n = bytes.size();
    await(arrived, 16, n);
    if (auto foreign = foreign_format(bytes)) return unexpected(stream_error(std::move(*foreign)));
    const unsigned cores = parallel::available_cores();
    if (n < kParallelBytes || cores < 2) {
        await(arrived, n, n);
        return scan_whole(bytes, std::max<uint32_t>(chunk_elements, 1));
    }
    return scan_in_stretches(bytes, chunk_elements, std::min<size_t>(size_t(cores) * 4, n / kStretchBytes),
                             cores, arrived);
}

}  // namespace

expected<Outline, errors::IoError> scan(std::span<const uint8_t> bytes, uint32_t chunk_elements) {
    return scan_from(bytes, chunk_elements, nullptr);
}

expected<Outline, errors::IoError> scan_arriving(std::span<const uint8_t> bytes, const Arrival& arrived,
                                                 uint32_t chunk_elements) {
    return scan_from(bytes, chunk_elements, &arrived);
}

expected<Outline, errors::IoError> scan_in_stretches(std::span<const uint8_t> bytes, uint32_t chunk_elements,
                                                     size_t pieces, unsigned threads, const Arrival* arrived) {
    if (chunk_elements == 0) chunk_elements = 1;
    const size_t n = bytes.size();
    pieces = std::min(pieces, n / 2);
    if (pieces < 2) {
        await(arrived, n, n);
        return scan_whole(bytes, chunk_elements);
    }
    // Stretch k runs from the element start guessed near cut k (0 for the first) to the next
    // guess found; a cut with no guess near it has no stretch. Each stretch finds its own ends,
    // so that it can be walked as soon as its bytes are there.
    std::vector<std::optional<size_t>> starts(pieces);
    std::vector<Stretch> stretches(pieces);
    parallel::for_each_index(pieces, threads, [&](size_t k) {
        starts[k] = k == 0 ? std::optional<size_t>(0) : start_near(bytes, pieces, k, arrived);
        if (!starts[k]) return;
        size_t stop = n;
        for (size_t next = k + 1; next < pieces; ++next) {
            if (auto s = start_near(bytes, pieces, next, arrived)) {
                stop = *s;
                break;
            }
        }
        // A record that starts before the stop may reach past it.
        await(arrived, stop + kMaxRecord, n);
        ScanState st;
        if (k > 0) {
            st.in_struct = true;
            st.chunk_begin = *starts[k];
        }
        stretches[k] = walk(bytes, *starts[k], stop, st, 0, chunk_elements);
    });
    // What follows may walk anywhere again.
    await(arrived, n, n);

    std::vector<size_t> order;  // the cuts that have a stretch
    for (size_t k = 0; k < pieces; ++k) {
        if (starts[k]) order.push_back(k);
    }
    Joiner j;
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t k = order[i];
        const size_t start = *starts[k];
        if (i > 0 && j.saw_endlib()) break;
        const size_t stop = i + 1 < order.size() ? *starts[order[i + 1]] : n;
        if (i == 0 || j.reaches(start)) {
            if (stretches[k].error) return scan_whole(bytes, chunk_elements);
            j.add(stretches[k], start, i > 0);
        } else {
            // The guess was no element start: walk on from where the previous stretch ended.
            if (j.pos() >= stop) continue;
            Stretch again = walk(bytes, j.pos(), stop, j.resume(), j.elements(), chunk_elements);
            if (again.error) return scan_whole(bytes, chunk_elements);
            j.add(again, j.pos(), false);
        }
        stretches[k] = Stretch{};
    }
    if (!j.saw_endlib() || !j.saw_units() || j.elements() >= UINT32_MAX) {
        return scan_whole(bytes, chunk_elements);
    }
    Outline out = j.finish();
    // A structure begun in one stretch and ended in another was not checked for its STRNAME;
    // the one-piece walk reports it where it lies.
    for (const auto& s : out.structures) {
        if (s.name.empty()) return scan_whole(bytes, chunk_elements);
    }
    return out;
}

}  // namespace zor_core::io::gds_stream
