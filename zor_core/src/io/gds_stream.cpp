/*
 * Decodes and encodes the stream's 8-byte base-16 reals, names record types for messages, builds a
 * Library from the outline that scan returns, and appends records to an Encoder's buffer. parse
 * runs scan first, so every check of the stream is done before any element is decoded. It then
 * decodes each structure's chunks in order, so a structure's elements sit side by side in the
 * library. Each Encoder writer claims its whole record with room, then fills the header and
 * payload through put16 and put32, which write big-endian and return the advanced pointer.
 */
#include "zor_core/io/gds_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zor_core/text.hpp"

namespace zor_core::io::gds_stream {
namespace {

using detail::ascii_of;
using detail::be16;
using detail::be32;
using detail::be64;

}  // namespace

// Types not listed fall back to the word "record", so a message about an unknown record still
// reads as a sentence.
const char* detail::record_name(uint8_t type) {
    switch (type) {
        case rec::HEADER: return "HEADER";
        case rec::BGNLIB: return "BGNLIB";
        case rec::LIBNAME: return "LIBNAME";
        case rec::UNITS: return "UNITS";
        case rec::ENDLIB: return "ENDLIB";
        case rec::BGNSTR: return "BGNSTR";
        case rec::STRNAME: return "STRNAME";
        case rec::ENDSTR: return "ENDSTR";
        case rec::BOUNDARY: return "BOUNDARY";
        case rec::PATH: return "PATH";
        case rec::SREF: return "SREF";
        case rec::AREF: return "AREF";
        case rec::TEXT: return "TEXT";
        case rec::LAYER: return "LAYER";
        case rec::DATATYPE: return "DATATYPE";
        case rec::WIDTH: return "WIDTH";
        case rec::XY: return "XY";
        case rec::ENDEL: return "ENDEL";
        case rec::SNAME: return "SNAME";
        case rec::COLROW: return "COLROW";
        case rec::NODE: return "NODE";
        case rec::STRANS: return "STRANS";
        case rec::MAG: return "MAG";
        case rec::ANGLE: return "ANGLE";
        case rec::PATHTYPE: return "PATHTYPE";
        case rec::BOX: return "BOX";
        case rec::BOXTYPE: return "BOXTYPE";
        case rec::PROPATTR: return "PROPATTR";
        case rec::PROPVALUE: return "PROPVALUE";
        case rec::BGNEXTN: return "BGNEXTN";
        case rec::ENDEXTN: return "ENDEXTN";
        default: return "record";
    }
}

// Zero and NaN both give all-zero bits; infinities and magnitudes past the largest exponent
// saturate to the largest magnitude and keep their sign. Example: 1.0 gives f = 0.5 and e2 = 1, so
// e16 = 1, shift = 3 and biased = 65; the mantissa is 0.5 * 2^53 = 2^52, and the bits are 0x41 in
// the top byte above 0x10000000000000.
uint64_t encode_real(double v) {
    if (v == 0.0 || std::isnan(v)) return 0;
    uint64_t sign = std::signbit(v) ? (uint64_t(1) << 63) : 0;
    double a = std::fabs(v);
    if (std::isinf(a)) return sign | (uint64_t(127) << 56) | ((uint64_t(1) << 56) - 1);
    int e2 = 0;
    double f = std::frexp(a, &e2);  // a = f * 2^e2, f in [0.5, 1)
    // Base-16 exponent: the smallest e16 with 4*e16 >= e2; the fraction then loses 0..3 bits
    // of headroom, which the 56-bit field (53 significant bits + 3) always has room for.
    int e16 = e2 >= 0 ? (e2 + 3) / 4 : -((-e2) / 4);
    int shift = 4 * e16 - e2;  // 0..3
    int biased = e16 + 64;
    if (biased > 127) return sign | (uint64_t(127) << 56) | ((uint64_t(1) << 56) - 1);
    if (biased < 0) {
        // Below the smallest normalised magnitude: denormalise into the lowest exponent while
        // bits remain, else 0.
        int extra = -biased * 4;
        shift += extra;
        biased = 0;
        if (shift > 56) return 0;
    }
    // f is below 1, so the result stays below 2^(56 - shift) and always fits the 56-bit mantissa
    // field.
    double scaled = std::ldexp(f, 56 - shift);  // exact for shift <= 3; truncates below
    uint64_t mantissa = uint64_t(scaled);
    if (mantissa == 0) return 0;
    return sign | (uint64_t(biased) << 56) | mantissa;
}

// The value is mantissa * 16^e16 / 2^56. A zero mantissa reads as 0.0 whatever its exponent and
// sign. Tracing encode_real's bits for 1.0: mantissa 2^52 and e16 = 1 give 2^52 * 2^(4 - 56) = 1.
double decode_real(uint64_t bits) {
    uint64_t mantissa = bits & ((uint64_t(1) << 56) - 1);
    if (mantissa == 0) return 0.0;
    int e16 = int((bits >> 56) & 0x7F) - 64;
    double v = std::ldexp(double(mantissa), 4 * e16 - 56);
    return (bits >> 63) ? -v : v;
}

// Any error from scan is passed on unchanged, so parse fails with exactly the one-piece walk's
// message and offset.
expected<Library, errors::IoError> parse(std::span<const uint8_t> bytes) {
    auto outline = scan(bytes);
    if (!outline) return unexpected(std::move(outline.error()));
    Library lib;
    lib.name = outline->name;
    lib.user_unit = outline->user_unit;
    lib.meter_unit = outline->meter_unit;
    size_t total = 0;
    for (const auto& s : outline->structures) total += s.element_count;
    // The reservation is sized from the outline's element counts before any element is decoded.
    lib.elements.reserve(total);
    lib.structures.reserve(outline->structures.size());
    for (const auto& s : outline->structures) {
        Structure st;
        st.name = s.name;
        st.element_begin = uint32_t(lib.elements.size());
        // A structure's chunks are consecutive in outline->chunks, starting at first_chunk, as
        // Joiner::finish records them.
        for (uint32_t c = 0; c < s.chunk_count; ++c) {
            decode_elements(bytes, outline->chunks[s.first_chunk + c], [&](const Element& e) {
                lib.elements.push_back(e);
                if (e.xy_joined) {
                    // Gathered points live only as long as the walk: the record keeps its own.
                    const auto& kept = lib.joined_points.emplace_back(e.xy, e.xy + 8 * size_t(e.xy_count));
                    lib.elements.back().xy = kept.data();
                }
            });
        }
        // The count is taken from what was actually decoded into lib.elements, not copied from the
        // outline.
        st.element_count = uint32_t(lib.elements.size() - st.element_begin);
        lib.structures.push_back(st);
    }
    return lib;
}

namespace {
inline uint8_t* put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}
inline uint8_t* put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return p + 4;
}
}  // namespace

// Capacity grows to at least twice its old size, so a long run of small records costs amortised
// constant time. The returned pointer is valid only until the next call that grows the buffer.
uint8_t* Encoder::room(size_t n) {
    const size_t at = buf_.size();
    if (buf_.capacity() < at + n) buf_.reserve(std::max(at + n, 2 * buf_.capacity()));
    buf_.resize(at + n);
    return buf_.data() + at;
}

// The length field counts the 4 header bytes too, so the payload must stay at or below 0xFFFF - 4;
// the writers of variable-length records check kMaxPayload first.
uint8_t* Encoder::header(uint8_t* p, size_t payload, uint8_t type, uint8_t datatype) {
    p = put16(p, uint16_t(payload + 4));
    p[0] = type;
    p[1] = datatype;
    return p + 2;
}

void Encoder::no_data(uint8_t type) { header(room(4), 0, type, dt::NONE); }

void Encoder::int16s(uint8_t type, std::initializer_list<int16_t> values) {
    uint8_t* p = header(room(4 + values.size() * 2), values.size() * 2, type, dt::INT16);
    for (int16_t v : values) p = put16(p, uint16_t(v));
}

void Encoder::bits(uint8_t type, uint16_t flags) {
    put16(header(room(6), 2, type, dt::BITS), flags);
}

void Encoder::int32s(uint8_t type, std::initializer_list<int32_t> values) {
    uint8_t* p = header(room(4 + values.size() * 4), values.size() * 4, type, dt::INT32);
    for (int32_t v : values) p = put32(p, uint32_t(v));
}

// Each real is written as two 32-bit halves, high half first, which gives the 64 bits in
// big-endian order.
void Encoder::real8s(uint8_t type, std::initializer_list<double> values) {
    uint8_t* p = header(room(4 + values.size() * 8), values.size() * 8, type, dt::REAL8);
    for (double v : values) {
        uint64_t bits = encode_real(v);
        p = put32(put32(p, uint32_t(bits >> 32)), uint32_t(bits));
    }
}

// Record lengths must be even, and the walk rejects odd ones, so odd text gets a zero pad byte:
// "abc" becomes a 4-byte payload and a 7-byte record length is never written.
bool Encoder::ascii(uint8_t type, std::string_view text) {
    size_t padded = text.size() + (text.size() & 1);
    if (padded > kMaxPayload) return false;
    uint8_t* p = header(room(4 + padded), padded, type, dt::ASCII);
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    if (text.size() & 1) p[text.size()] = 0;
    return true;
}

// With close set, the first point is repeated when the last point differs: four corners become 5
// points, a 40-byte payload.
bool Encoder::xy(std::span<const geo::Vertex> points, bool close) {
    bool add_first = close && !points.empty() && !(points.back() == points.front());
    size_t count = points.size() + (add_first ? 1 : 0);
    if (count * 8 > kMaxPayload) return false;
    uint8_t* p = header(room(4 + count * 8), count * 8, rec::XY, dt::INT32);
    for (const auto& v : points) p = put32(put32(p, uint32_t(v.x)), uint32_t(v.y));
    if (add_first) put32(put32(p, uint32_t(points.front().x)), uint32_t(points.front().y));
    return true;
}

// One room call covers the whole element: 4 bytes of BOUNDARY, 6 of LAYER, 6 of DATATYPE, 4 of XY
// header, the points, and 4 of ENDEL. This is the exact layout that the walk takes in its one-step
// path.
bool Encoder::boundary(uint16_t layer, uint16_t datatype, std::span<const geo::Vertex> points) {
    bool add_first = !points.empty() && !(points.back() == points.front());
    size_t count = points.size() + (add_first ? 1 : 0);
    if (count * 8 > kMaxPayload) return false;
    uint8_t* p = room(4 + 6 + 6 + 4 + count * 8 + 4);
    p = header(p, 0, rec::BOUNDARY, dt::NONE);
    p = put16(header(p, 2, rec::LAYER, dt::INT16), layer);
    p = put16(header(p, 2, rec::DATATYPE, dt::INT16), datatype);
    p = header(p, count * 8, rec::XY, dt::INT32);
    for (const auto& v : points) p = put32(put32(p, uint32_t(v.x)), uint32_t(v.y));
    if (add_first) p = put32(put32(p, uint32_t(points.front().x)), uint32_t(points.front().y));
    header(p, 0, rec::ENDEL, dt::NONE);
    return true;
}

// The ring is written closed with five points, so the element is always 4 + 6 + 6 + 4 + 40 + 4 =
// 64 bytes.
void Encoder::boundary_rect(uint16_t layer, uint16_t datatype, int32_t x0, int32_t y0, int32_t x1,
                            int32_t y1) {
    uint8_t* p = room(4 + 6 + 6 + 4 + 5 * 8 + 4);
    p = header(p, 0, rec::BOUNDARY, dt::NONE);
    p = put16(header(p, 2, rec::LAYER, dt::INT16), layer);
    p = put16(header(p, 2, rec::DATATYPE, dt::INT16), datatype);
    p = header(p, 5 * 8, rec::XY, dt::INT32);
    const int32_t xy[10] = {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
    for (int32_t v : xy) p = put32(p, uint32_t(v));
    header(p, 0, rec::ENDEL, dt::NONE);
}

}  // namespace zor_core::io::gds_stream
