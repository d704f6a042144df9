#include "zor_core/io/gds_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zor_core::io::gds_stream {
namespace {

inline uint16_t be16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

const char* record_name(uint8_t type) {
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
        default: return "record";
    }
}

std::string at(size_t offset) { return " at byte offset " + std::to_string(offset); }

std::string_view ascii_of(const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == 0) --n;  // NUL padding
    return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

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
    double scaled = std::ldexp(f, 56 - shift);  // exact for shift <= 3; truncates below
    uint64_t mantissa = uint64_t(scaled);
    if (mantissa == 0) return 0;
    return sign | (uint64_t(biased) << 56) | mantissa;
}

double decode_real(uint64_t bits) {
    uint64_t mantissa = bits & ((uint64_t(1) << 56) - 1);
    if (mantissa == 0) return 0.0;
    int e16 = int((bits >> 56) & 0x7F) - 64;
    double v = std::ldexp(double(mantissa), 4 * e16 - 56);
    return (bits >> 63) ? -v : v;
}

expected<Library, std::string> parse(std::span<const uint8_t> bytes) {
    using unexpected_t = unexpected<std::string>;
    Library lib;
    const uint8_t* base = bytes.data();
    const size_t n = bytes.size();
    size_t pos = 0;
    bool in_struct = false;
    bool in_elem = false;
    bool saw_endlib = false;
    Structure cur_struct;
    Element cur;
    // A rough size from the byte count (an element takes at least 20 bytes), so that the
    // shared array rarely regrows.
    lib.elements.reserve(n / 64);

    auto too_short = [](uint8_t type, size_t offset) {
        return unexpected_t(std::string(record_name(type)) + " record too short" + at(offset));
    };

    while (pos < n) {
        if (n - pos < 4) return unexpected_t("truncated record header" + at(pos));
        const uint8_t* r = base + pos;
        size_t len = be16(r);
        uint8_t type = r[2];
        if (len < 4 || (len & 1) != 0) {
            return unexpected_t("invalid record length " + std::to_string(len) + at(pos));
        }
        if (len > n - pos) {
            return unexpected_t(std::string(record_name(type)) + " record of " +
                                std::to_string(len) + " bytes runs past the end of the file" +
                                at(pos));
        }
        const uint8_t* p = r + 4;
        size_t plen = len - 4;
        size_t here = pos;
        pos += len;

        switch (type) {
            case rec::LIBNAME:
                if (!in_struct) lib.name = ascii_of(p, plen);
                break;
            case rec::UNITS:
                if (plen < 16) return too_short(type, here);
                lib.user_unit = decode_real(be64(p));
                lib.meter_unit = decode_real(be64(p + 8));
                break;
            case rec::ENDLIB:
                if (in_struct) return unexpected_t("ENDLIB inside structure" + at(here));
                saw_endlib = true;
                pos = n;  // whatever follows (block padding) is not part of the library
                break;
            case rec::BGNSTR:
                if (in_struct) return unexpected_t("BGNSTR inside structure" + at(here));
                in_struct = true;
                cur_struct = Structure{};
                cur_struct.element_begin = uint32_t(lib.elements.size());
                break;
            case rec::STRNAME:
                if (in_struct && !in_elem) cur_struct.name = ascii_of(p, plen);
                break;
            case rec::ENDSTR:
                if (!in_struct || in_elem) return unexpected_t("misplaced ENDSTR" + at(here));
                cur_struct.element_count =
                    uint32_t(lib.elements.size() - cur_struct.element_begin);
                lib.structures.push_back(cur_struct);
                in_struct = false;
                break;
            case rec::BOUNDARY:
            case rec::PATH:
            case rec::SREF:
            case rec::AREF:
            case rec::TEXT:
            case rec::NODE:
            case rec::BOX: {
                if (!in_struct || in_elem) {
                    return unexpected_t(std::string("misplaced ") + record_name(type) + at(here));
                }
                in_elem = true;
                cur = Element{};
                cur.kind = type == rec::BOUNDARY ? ElementKind::Boundary
                           : type == rec::PATH   ? ElementKind::Path
                           : type == rec::SREF   ? ElementKind::Sref
                           : type == rec::AREF   ? ElementKind::Aref
                           : type == rec::TEXT   ? ElementKind::Text
                           : type == rec::NODE   ? ElementKind::Node
                                                 : ElementKind::Box;
                break;
            }
            case rec::ENDEL:
                if (!in_elem) return unexpected_t("misplaced ENDEL" + at(here));
                if (lib.elements.size() >= UINT32_MAX) {
                    return unexpected_t("too many elements" + at(here));
                }
                lib.elements.push_back(cur);
                in_elem = false;
                break;
            default:
                break;
        }
        if (!in_elem) continue;

        switch (type) {
            case rec::LAYER:
                if (plen < 2) return too_short(type, here);
                cur.layer = be16(p);
                break;
            case rec::DATATYPE:
            case rec::BOXTYPE:
            case rec::TEXTTYPE:
            case rec::NODETYPE:
                if (plen < 2) return too_short(type, here);
                cur.datatype = be16(p);
                break;
            case rec::WIDTH:
                if (plen < 4) return too_short(type, here);
                cur.width = int32_t(be32(p));
                break;
            case rec::PATHTYPE:
                if (plen < 2) return too_short(type, here);
                cur.pathtype = int16_t(be16(p));
                break;
            case rec::SNAME:
                cur.sname = ascii_of(p, plen);
                break;
            case rec::STRANS:
                if (plen < 2) return too_short(type, here);
                cur.strans = be16(p);
                break;
            case rec::MAG:
                if (plen < 8) return too_short(type, here);
                cur.mag = decode_real(be64(p));
                break;
            case rec::ANGLE:
                if (plen < 8) return too_short(type, here);
                cur.angle = decode_real(be64(p));
                break;
            case rec::COLROW:
                if (plen < 4) return too_short(type, here);
                cur.columns = int16_t(be16(p));
                cur.rows = int16_t(be16(p + 2));
                break;
            case rec::XY: {
                if (plen % 8 != 0) {
                    return unexpected_t("XY record of " + std::to_string(plen) +
                                        " bytes is not a whole number of points" + at(here));
                }
                if (cur.xy_count != 0) return unexpected_t("second XY record" + at(here));
                cur.xy = p;
                cur.xy_count = uint32_t(plen / 8);
                break;
            }
            default:
                break;
        }
    }
    if (!saw_endlib) {
        return unexpected_t("stream ends without ENDLIB" + at(n) + " (truncated file)");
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

uint8_t* Encoder::room(size_t n) {
    const size_t at = buf_.size();
    if (buf_.capacity() < at + n) buf_.reserve(std::max(at + n, 2 * buf_.capacity()));
    buf_.resize(at + n);
    return buf_.data() + at;
}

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

void Encoder::real8s(uint8_t type, std::initializer_list<double> values) {
    uint8_t* p = header(room(4 + values.size() * 8), values.size() * 8, type, dt::REAL8);
    for (double v : values) {
        uint64_t bits = encode_real(v);
        p = put32(put32(p, uint32_t(bits >> 32)), uint32_t(bits));
    }
}

bool Encoder::ascii(uint8_t type, std::string_view text) {
    size_t padded = text.size() + (text.size() & 1);
    if (padded > kMaxPayload) return false;
    uint8_t* p = header(room(4 + padded), padded, type, dt::ASCII);
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    if (text.size() & 1) p[text.size()] = 0;
    return true;
}

bool Encoder::xy(std::span<const geo::Vertex> points, bool close) {
    bool add_first = close && !points.empty() && !(points.back() == points.front());
    size_t count = points.size() + (add_first ? 1 : 0);
    if (count * 8 > kMaxPayload) return false;
    uint8_t* p = header(room(4 + count * 8), count * 8, rec::XY, dt::INT32);
    for (const auto& v : points) p = put32(put32(p, uint32_t(v.x)), uint32_t(v.y));
    if (add_first) put32(put32(p, uint32_t(points.front().x)), uint32_t(points.front().y));
    return true;
}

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

}  // namespace zor_core::io::gds_stream
