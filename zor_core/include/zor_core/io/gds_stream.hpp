#pragma once
// The GDSII stream codec: big-endian records of (length, type, data type, payload).
//
// Reading is split in two so that structures can be decoded in parallel. `scan` walks the
// record headers of the whole file once, checks every rule of the format (lengths, nesting,
// record sizes, names, units; every structure named, every BOUNDARY, PATH and BOX with a LAYER
// and at least one point) and returns an outline: the library name and units, and for each
// structure its name and the byte ranges of its elements, cut into chunks of whole elements.
// `decode_elements` then turns one checked range into elements, in order, without allocating
// (except for the points of an element that spreads them over consecutive XY records, as writers
// do beyond 8190 points: those are gathered into one list). `parse` builds the flat record of the
// whole library from the two (structures and elements in two shared arrays, strings and point
// lists as views into the buffer, gathered point lists owned by the record). The buffer must
// outlive every view. Every length is checked against the bytes that remain before anything is
// read; a truncated or corrupt stream is an error value (IoError, a read failure) naming the byte
// offset, never a read past the end.
//
// Encoding appends records to one growing byte buffer; 8-byte reals are exact from double.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/io/error.hpp"

namespace zor_core::io::gds_stream {

namespace rec {
inline constexpr uint8_t HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03,
                         ENDLIB = 0x04, BGNSTR = 0x05, STRNAME = 0x06, ENDSTR = 0x07,
                         BOUNDARY = 0x08, PATH = 0x09, SREF = 0x0A, AREF = 0x0B, TEXT = 0x0C,
                         LAYER = 0x0D, DATATYPE = 0x0E, WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11,
                         SNAME = 0x12, COLROW = 0x13, NODE = 0x15, TEXTTYPE = 0x16,
                         STRING = 0x19, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C,
                         PATHTYPE = 0x21, NODETYPE = 0x2A, PROPATTR = 0x2B, PROPVALUE = 0x2C,
                         BOX = 0x2D, BOXTYPE = 0x2E,
                         BGNEXTN = 0x30, ENDEXTN = 0x31;
}  // namespace rec

namespace dt {
inline constexpr uint8_t NONE = 0, BITS = 1, INT16 = 2, INT32 = 3, REAL8 = 5, ASCII = 6;
}  // namespace dt

// STRANS flag bits.
inline constexpr uint16_t kStransReflect = 0x8000;
inline constexpr uint16_t kStransAbsMag = 0x0004;
inline constexpr uint16_t kStransAbsAngle = 0x0002;

// Largest payload one record can carry (the length field counts the 4-byte header).
inline constexpr size_t kMaxPayload = 65535 - 4 - 1;  // even

enum class ElementKind : uint8_t { Boundary, Path, Sref, Aref, Text, Node, Box };

// The points of an XY record, decoded on access straight from the stream bytes (no copy).
class XyView {
public:
    XyView() = default;
    XyView(const uint8_t* data, uint32_t count) : data_(data), count_(count) {}
    size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    geo::Vertex operator[](size_t i) const noexcept {
        const uint8_t* p = data_ + 8 * i;
        return {int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]),
                int32_t((uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7])};
    }
    std::vector<geo::Vertex> to_vector() const {
        std::vector<geo::Vertex> out(count_);
        for (size_t i = 0; i < count_; ++i) out[i] = (*this)[i];
        return out;
    }

private:
    const uint8_t* data_ = nullptr;
    uint32_t count_ = 0;
};

struct Element {
    ElementKind kind = ElementKind::Boundary;
    uint16_t layer = 0;
    // DATATYPE, or BOXTYPE / TEXTTYPE / NODETYPE for those elements.
    uint16_t datatype = 0;
    std::optional<int32_t> width;
    std::optional<int16_t> pathtype;
    // BGNEXTN and ENDEXTN, 0 when absent; they mean something for PATHTYPE 4 only.
    int32_t bgnextn = 0;
    int32_t endextn = 0;
    std::string_view sname;
    std::optional<uint16_t> strans;
    std::optional<double> mag;
    std::optional<double> angle;
    int16_t columns = 0;
    int16_t rows = 0;
    const uint8_t* xy = nullptr;  // the XY payload inside the parsed buffer
    uint32_t xy_count = 0;
    // The points came in several consecutive XY records and were gathered: `xy` then points into
    // storage of the walk that is valid only while the element is handed to its callback.
    bool xy_joined = false;
    uint32_t properties = 0;  // PROPATTR records, which the library has no place for
};

struct Structure {
    std::string_view name;
    uint32_t element_begin = 0;  // into Library::elements
    uint32_t element_count = 0;
};

struct Library {
    std::string_view name;
    double user_unit = 0.0;   // first UNITS value
    double meter_unit = 0.0;  // second UNITS value: size of a database unit in metres
    std::vector<Structure> structures;
    std::vector<Element> elements;
    // The gathered points of elements whose XY came in several records (`xy` of those points here).
    std::deque<std::vector<uint8_t>> joined_points;

    // A copy's elements would point into the original's joined_points; a move keeps them, as the
    // deque's storage moves whole.
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&&) = default;
    Library& operator=(Library&&) = default;

    std::span<const Element> elements_of(const Structure& s) const {
        return {elements.data() + s.element_begin, s.element_count};
    }
    static XyView points_of(const Element& e) { return {e.xy, e.xy_count}; }
};

// Parses a whole stream. The error is a read failure whose one-line text names the byte offset.
expected<Library, errors::IoError> parse(std::span<const uint8_t> bytes);

// A stretch of the stream: [begin, end) in bytes.
struct ByteRange {
    size_t begin = 0;
    size_t end = 0;
};

struct StructureSpan {
    std::string_view name;
    uint32_t element_count = 0;
    uint32_t first_chunk = 0;  // into Outline::chunks
    uint32_t chunk_count = 0;  // at least one, even for an empty structure
};

// An AREF element (its start record to its ENDEL) and the structure holding it.
struct ArefSpan {
    ByteRange bytes;
    uint32_t structure = 0;
};

struct Outline {
    std::string_view name;
    double user_unit = 0.0;
    double meter_unit = 0.0;
    std::vector<StructureSpan> structures;
    // Whole elements of one structure each, structures in file order and each structure's chunks
    // in its order; between elements a chunk may hold records that decoding passes over.
    std::vector<ByteRange> chunks;
    std::vector<ArefSpan> arefs;
};

// Elements per chunk: large enough that a chunk's bookkeeping vanishes next to its decoding,
// small enough that a file of one huge structure still spreads over every core.
inline constexpr uint32_t kChunkElements = 16384;

// Checks a whole stream and outlines it; the error is the one `parse` gives.
expected<Outline, errors::IoError> scan(std::span<const uint8_t> bytes,
                                        uint32_t chunk_elements = kChunkElements);

namespace detail {
inline uint16_t be16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
// The record's name for messages ("BOUNDARY"), or "record" for an unknown type.
const char* record_name(uint8_t type);
inline std::string at(size_t offset) { return " at byte offset " + std::to_string(offset); }
inline std::string_view ascii_of(const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == 0) --n;  // NUL padding
    return {reinterpret_cast<const char*>(p), n};
}
}  // namespace detail

uint64_t encode_real(double v);
double decode_real(uint64_t bits);

// Calls f(const Element&) for every element that ends inside `range`, in order. The range must
// come from `scan` of the same bytes: nothing here reports errors (a record that would leave the
// range only stops the walk).
template <class F>
void decode_elements(std::span<const uint8_t> bytes, ByteRange range, F&& f) {
    using namespace detail;
    const uint8_t* base = bytes.data();
    const size_t end = std::min(range.end, bytes.size());
    size_t pos = range.begin;
    bool in_elem = false;
    bool after_xy = false;  // the record before, in the current element, was an XY
    std::vector<uint8_t> joined;  // the points of consecutive XY records, in order
    Element cur;
    while (pos < end && end - pos >= 4) {
        const uint8_t* r = base + pos;
        // Each record's place comes from the one before, so the processor cannot run ahead to the
        // next cache lines by itself.
        __builtin_prefetch(r + 1024);
        const size_t len = be16(r);
        if (len < 4 || len > end - pos) return;
        const uint8_t type = r[2];
        // A BOUNDARY of exactly LAYER, DATATYPE and XY, most of a flat layout, in one step: each
        // record read at a fixed place, the element the same as one record at a time makes.
        if (type == rec::BOUNDARY && len == 4 && end - pos >= 24 && be16(r + 4) == 6 &&
            r[6] == rec::LAYER && be16(r + 10) == 6 && r[12] == rec::DATATYPE && r[18] == rec::XY) {
            const size_t xy_len = be16(r + 16);
            const size_t endel = pos + 16 + xy_len;
            if (xy_len >= 4 && endel <= end && end - endel >= 4 && be16(base + endel) == 4 &&
                base[endel + 2] == rec::ENDEL) {
                cur = Element{};
                cur.kind = ElementKind::Boundary;
                cur.layer = be16(r + 8);
                cur.datatype = be16(r + 14);
                cur.xy = r + 20;
                cur.xy_count = uint32_t((xy_len - 4) / 8);
                f(std::as_const(cur));
                in_elem = false;
                pos = endel + 4;
                continue;
            }
        }
        const uint8_t* p = r + 4;
        const size_t plen = len - 4;
        pos += len;
        switch (type) {
            case rec::BOUNDARY:
            case rec::PATH:
            case rec::SREF:
            case rec::AREF:
            case rec::TEXT:
            case rec::NODE:
            case rec::BOX:
                in_elem = true;
                after_xy = false;
                cur = Element{};
                cur.kind = type == rec::BOUNDARY ? ElementKind::Boundary
                           : type == rec::PATH   ? ElementKind::Path
                           : type == rec::SREF   ? ElementKind::Sref
                           : type == rec::AREF   ? ElementKind::Aref
                           : type == rec::TEXT   ? ElementKind::Text
                           : type == rec::NODE   ? ElementKind::Node
                                                 : ElementKind::Box;
                continue;
            case rec::ENDEL:
                if (in_elem) f(std::as_const(cur));
                in_elem = false;
                continue;
            default:
                break;
        }
        if (!in_elem) continue;
        // The sizes were checked by the scan; the tests here only keep a foreign range safe.
        switch (type) {
            case rec::LAYER:
                if (plen >= 2) cur.layer = be16(p);
                break;
            case rec::DATATYPE:
            case rec::BOXTYPE:
            case rec::TEXTTYPE:
            case rec::NODETYPE:
                if (plen >= 2) cur.datatype = be16(p);
                break;
            case rec::WIDTH:
                if (plen >= 4) cur.width = int32_t(be32(p));
                break;
            case rec::PATHTYPE:
                if (plen >= 2) cur.pathtype = int16_t(be16(p));
                break;
            case rec::BGNEXTN:
                if (plen >= 4) cur.bgnextn = int32_t(be32(p));
                break;
            case rec::ENDEXTN:
                if (plen >= 4) cur.endextn = int32_t(be32(p));
                break;
            case rec::SNAME:
                cur.sname = ascii_of(p, plen);
                break;
            case rec::STRANS:
                if (plen >= 2) cur.strans = be16(p);
                break;
            case rec::MAG:
                if (plen >= 8) cur.mag = decode_real(be64(p));
                break;
            case rec::ANGLE:
                if (plen >= 8) cur.angle = decode_real(be64(p));
                break;
            case rec::COLROW:
                if (plen >= 4) {
                    cur.columns = int16_t(be16(p));
                    cur.rows = int16_t(be16(p + 2));
                }
                break;
            case rec::XY:
                if (after_xy) {
                    // The points go on in this record: one list of them all, in order.
                    if (!cur.xy_joined) {
                        joined.assign(cur.xy, cur.xy + 8 * size_t(cur.xy_count));
                        cur.xy_joined = true;
                    }
                    joined.insert(joined.end(), p, p + plen / 8 * 8);
                    cur.xy = joined.data();
                    cur.xy_count += uint32_t(plen / 8);
                } else {
                    cur.xy = p;
                    cur.xy_count = uint32_t(plen / 8);
                }
                break;
            case rec::PROPATTR:
                ++cur.properties;
                break;
            default:
                break;
        }
        after_xy = type == rec::XY;
    }
}

// 8-byte GDSII real (excess-64, base 16, 56-bit fraction) <-> double, declared above. Encoding
// is exact for every double within the format's range (smaller magnitudes become 0, larger
// saturate); decoding rounds the 56-bit fraction to the nearest double.

// Appends records to a byte buffer.
class Encoder {
public:
    std::vector<uint8_t>& bytes() { return buf_; }
    const std::vector<uint8_t>& bytes() const { return buf_; }

    void no_data(uint8_t type);
    void int16s(uint8_t type, std::initializer_list<int16_t> values);
    void bits(uint8_t type, uint16_t flags);
    void int32s(uint8_t type, std::initializer_list<int32_t> values);
    void real8s(uint8_t type, std::initializer_list<double> values);
    // NUL-padded to an even length; false (nothing written) when it does not fit one record.
    bool ascii(uint8_t type, std::string_view text);
    // XY record; `close` repeats the first point at the end when it differs from the last.
    // false (nothing written) when the points do not fit one record.
    bool xy(std::span<const geo::Vertex> points, bool close);
    // A whole BOUNDARY element (BOUNDARY, LAYER, DATATYPE, closed XY, ENDEL) in one step; false
    // (nothing written) when the points do not fit one XY record.
    bool boundary(uint16_t layer, uint16_t datatype, std::span<const geo::Vertex> points);
    // The BOUNDARY of a rectangle from its corners as given: (x0, y0), (x1, y0), (x1, y1),
    // (x0, y1), closed.
    void boundary_rect(uint16_t layer, uint16_t datatype, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1);

private:
    // Room for `n` more bytes at the end (grown geometrically); returns where they start.
    uint8_t* room(size_t n);
    static uint8_t* header(uint8_t* p, size_t payload, uint8_t type, uint8_t datatype);

    std::vector<uint8_t> buf_;
};

}  // namespace zor_core::io::gds_stream
