#include "io/gds_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text.hpp"

namespace zor_core::io::gds_stream {
namespace {

using detail::ascii_of;
using detail::be16;
using detail::be32;
using detail::be64;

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

expected<Outline, std::string> scan(std::span<const uint8_t> bytes, uint32_t chunk_elements) {
    using unexpected_t = unexpected<std::string>;
    Outline out;
    const uint8_t* base = bytes.data();
    const size_t n = bytes.size();
    size_t pos = 0;
    bool in_struct = false;
    bool in_elem = false;
    bool saw_endlib = false;
    bool saw_units = false;
    bool xy_seen = false;  // a non-empty XY record in the current element
    ElementKind kind = ElementKind::Boundary;
    size_t elem_start = 0;
    uint64_t elements = 0;
    StructureSpan cur;
    size_t chunk_begin = 0;
    uint32_t chunk_elems = 0;
    if (chunk_elements == 0) chunk_elements = 1;

    auto too_short = [](uint8_t type, size_t offset) {
        return unexpected_t(std::string(record_name(type)) + " record too short" + at(offset));
    };
    auto not_utf8 = [](const char* what, size_t offset) {
        return unexpected_t(std::string(what) + " is not valid UTF-8" + at(offset));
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
                if (!in_struct) {
                    out.name = ascii_of(p, plen);
                    if (!text::is_valid_utf8(out.name)) return not_utf8("library name", here);
                }
                break;
            case rec::UNITS: {
                if (plen < 16) return too_short(type, here);
                out.user_unit = decode_real(be64(p));
                out.meter_unit = decode_real(be64(p + 8));
                // A unit of nothing or less has no meaning, and the reciprocal taken from it
                // would be a made-up number.
                for (double v : {out.user_unit, out.meter_unit}) {
                    if (!(v > 0.0) || !std::isfinite(v)) {
                        return unexpected_t("UNITS record holds the unit " + text::fmt_debug(v) +
                                            ", which is not a positive number" + at(here));
                    }
                }
                saw_units = true;
                break;
            }
            case rec::ENDLIB:
                if (in_struct) return unexpected_t("ENDLIB inside structure" + at(here));
                saw_endlib = true;
                pos = n;  // whatever follows (block padding) is not part of the library
                break;
            case rec::BGNSTR:
                if (in_struct) return unexpected_t("BGNSTR inside structure" + at(here));
                in_struct = true;
                cur = StructureSpan{};
                cur.first_chunk = uint32_t(out.chunks.size());
                chunk_begin = pos;
                chunk_elems = 0;
                break;
            case rec::STRNAME:
                if (in_struct && !in_elem) {
                    cur.name = ascii_of(p, plen);
                    if (!text::is_valid_utf8(cur.name)) return not_utf8("structure name", here);
                }
                break;
            case rec::ENDSTR:
                if (!in_struct || in_elem) return unexpected_t("misplaced ENDSTR" + at(here));
                out.chunks.push_back({chunk_begin, here});
                cur.chunk_count = uint32_t(out.chunks.size() - cur.first_chunk);
                out.structures.push_back(cur);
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
                xy_seen = false;
                kind = type == rec::AREF ? ElementKind::Aref : ElementKind::Boundary;
                elem_start = here;
                if (chunk_elems >= chunk_elements) {
                    out.chunks.push_back({chunk_begin, here});
                    chunk_begin = here;
                    chunk_elems = 0;
                }
                break;
            }
            case rec::ENDEL:
                if (!in_elem) return unexpected_t("misplaced ENDEL" + at(here));
                if (elements >= UINT32_MAX) return unexpected_t("too many elements" + at(here));
                ++elements;
                ++cur.element_count;
                ++chunk_elems;
                if (kind == ElementKind::Aref) {
                    out.arefs.push_back({{elem_start, pos}, uint32_t(out.structures.size())});
                }
                in_elem = false;
                break;
            default:
                break;
        }
        if (!in_elem) continue;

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
                if (plen < 4) return too_short(type, here);
                break;
            case rec::MAG:
            case rec::ANGLE:
                if (plen < 8) return too_short(type, here);
                break;
            case rec::XY:
                if (plen % 8 != 0) {
                    return unexpected_t("XY record of " + std::to_string(plen) +
                                        " bytes is not a whole number of points" + at(here));
                }
                if (xy_seen) return unexpected_t("second XY record" + at(here));
                xy_seen = plen != 0;
                break;
            default:
                break;
        }
    }
    if (!saw_endlib) {
        return unexpected_t("stream ends without ENDLIB" + at(n) + " (truncated file)");
    }
    if (!saw_units) return unexpected_t("stream has no UNITS record");
    return out;
}

expected<Library, std::string> parse(std::span<const uint8_t> bytes) {
    auto outline = scan(bytes);
    if (!outline) return unexpected<std::string>(std::move(outline.error()));
    Library lib;
    lib.name = outline->name;
    lib.user_unit = outline->user_unit;
    lib.meter_unit = outline->meter_unit;
    size_t total = 0;
    for (const auto& s : outline->structures) total += s.element_count;
    lib.elements.reserve(total);
    lib.structures.reserve(outline->structures.size());
    for (const auto& s : outline->structures) {
        Structure st;
        st.name = s.name;
        st.element_begin = uint32_t(lib.elements.size());
        for (uint32_t c = 0; c < s.chunk_count; ++c) {
            decode_elements(bytes, outline->chunks[s.first_chunk + c],
                            [&](const Element& e) { lib.elements.push_back(e); });
        }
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
