#pragma once
// The GDSII stream codec: big-endian records of (length, type, data type, payload).
//
// Parsing takes the whole file as one byte buffer and produces a flat record of the library:
// structures and elements sit in two shared arrays, while strings and point lists are views
// into the buffer, so no heap allocation happens per record. The buffer must outlive the parsed
// library. Every length is checked against the bytes that remain before
// anything is read; a truncated or corrupt stream is an error value, never a read past the end.
//
// Encoding appends records to one growing byte buffer; 8-byte reals are exact from double.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zor_core/expected.hpp"
#include "zor_core/geo/vertex.hpp"

namespace zor_core::io::gds_stream {

namespace rec {
inline constexpr uint8_t HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03,
                         ENDLIB = 0x04, BGNSTR = 0x05, STRNAME = 0x06, ENDSTR = 0x07,
                         BOUNDARY = 0x08, PATH = 0x09, SREF = 0x0A, AREF = 0x0B, TEXT = 0x0C,
                         LAYER = 0x0D, DATATYPE = 0x0E, WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11,
                         SNAME = 0x12, COLROW = 0x13, NODE = 0x15, TEXTTYPE = 0x16,
                         STRING = 0x19, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C,
                         PATHTYPE = 0x21, NODETYPE = 0x2A, BOX = 0x2D, BOXTYPE = 0x2E,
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
    std::string_view sname;
    std::optional<uint16_t> strans;
    std::optional<double> mag;
    std::optional<double> angle;
    int16_t columns = 0;
    int16_t rows = 0;
    const uint8_t* xy = nullptr;  // the XY payload inside the parsed buffer
    uint32_t xy_count = 0;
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

    std::span<const Element> elements_of(const Structure& s) const {
        return {elements.data() + s.element_begin, s.element_count};
    }
    static XyView points_of(const Element& e) { return {e.xy, e.xy_count}; }
};

// Parses a whole stream. The error is a one-line text naming the byte offset.
expected<Library, std::string> parse(std::span<const uint8_t> bytes);

// 8-byte GDSII real (excess-64, base 16, 56-bit fraction) <-> double. Encoding is exact for
// every double within the format's range (smaller magnitudes become 0, larger saturate);
// decoding rounds the 56-bit fraction to the nearest double.
uint64_t encode_real(double v);
double decode_real(uint64_t bits);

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

private:
    // Room for `n` more bytes at the end (grown geometrically); returns where they start.
    uint8_t* room(size_t n);
    static uint8_t* header(uint8_t* p, size_t payload, uint8_t type, uint8_t datatype);

    std::vector<uint8_t> buf_;
};

}  // namespace zor_core::io::gds_stream
