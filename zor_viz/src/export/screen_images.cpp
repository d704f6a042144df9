#include "export/screen_images.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "export/screen_common.hpp"
#include "export/screen_css.hpp"
#include "export/screen_data_urls.hpp"
#include "export/screen_document.hpp"
#include "export/screen_entities.hpp"
#include "export/screen_form.hpp"

namespace zor_viz::export_::screening {

namespace {

enum class Form { none, png, jpeg, gif, bmp, tiff, ico, pnm, tga, xpm, xbm };

uint64_t be16(std::string_view d, size_t p) {
    return (uint64_t{static_cast<unsigned char>(d[p])} << 8) | static_cast<unsigned char>(d[p + 1]);
}
uint64_t le16(std::string_view d, size_t p) {
    return (uint64_t{static_cast<unsigned char>(d[p + 1])} << 8) | static_cast<unsigned char>(d[p]);
}
uint64_t be32(std::string_view d, size_t p) { return (be16(d, p) << 16) | be16(d, p + 2); }
uint64_t le32(std::string_view d, size_t p) { return (le16(d, p + 2) << 16) | le16(d, p); }

const char kPng[] = "\x89PNG\r\n\x1a\n";

// The loader a media type (lowered) names, as the system's image loaders list them.
Form by_media_type(std::string_view t) {
    if (t == "image/png") return Form::png;
    if (t == "image/jpeg" || t == "image/jpg" || t == "image/pjpeg") return Form::jpeg;
    if (t == "image/gif") return Form::gif;
    if (t == "image/bmp" || t == "image/x-bmp" || t == "image/x-ms-bmp") return Form::bmp;
    if (t == "image/tiff") return Form::tiff;
    if (t == "image/x-icon" || t == "image/x-ico" || t == "image/x-win-bitmap" || t == "image/vnd.microsoft.icon" ||
        t == "application/ico" || t == "image/ico" || t == "image/icon" || t == "text/ico") {
        return Form::ico;
    }
    if (t.substr(0, 20) == "image/x-portable-any" || t.substr(0, 20) == "image/x-portable-bit" ||
        t.substr(0, 20) == "image/x-portable-gra" || t.substr(0, 20) == "image/x-portable-pix") {
        return Form::pnm;
    }
    if (t == "image/x-tga") return Form::tga;
    if (t == "image/x-xpixmap") return Form::xpm;
    if (t == "image/x-xbitmap") return Form::xbm;
    return Form::none;
}

// The loader whose signature the data starts with, as the loaders are chosen when a data URL
// names no media type.
Form sniffed(std::string_view d) {
    if (starts_with(d, 0, std::string_view(kPng, 8))) return Form::png;
    if (starts_with(d, 0, "\xFF\xD8")) return Form::jpeg;
    if (starts_with(d, 0, "GIF8")) return Form::gif;
    if (starts_with(d, 0, "BM")) return Form::bmp;
    if (starts_with(d, 0, std::string_view("MM\0*", 4)) || starts_with(d, 0, std::string_view("II*\0", 4))) {
        return Form::tiff;
    }
    if (d.size() >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && d[4] != 0 && d[5] == 0) {
        return Form::ico;
    }
    if (starts_with(d, 0, "/* XPM */")) return Form::xpm;
    if (starts_with(d, 0, "#define ")) return Form::xbm;
    if (d.size() >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return Form::pnm;
    if (d.size() >= 3 && ((d[1] == 1 && (d[2] == 1 || d[2] == 9)) ||
                          (d[1] == 0 && (d[2] == 2 || d[2] == 3 || d[2] == 10 || d[2] == 11)))) {
        return Form::tga;
    }
    return Form::none;
}

// The size a PNG's header gives: all an ICO's loader reads of a PNG inside it.
std::optional<PictureSize> png_header_size(std::string_view d) {
    if (d.size() < 24 || !starts_with(d, 0, std::string_view(kPng, 8)) || d.substr(12, 4) != "IHDR") return std::nullopt;
    return PictureSize{be32(d, 16), be32(d, 20)};
}

std::optional<PictureSize> png_size(std::string_view d) {
    auto size = png_header_size(d);
    if (!size) return std::nullopt;
    PictureSize& s = *size;
    // Without an alpha channel or a transparent colour the loader keeps three bytes a pixel.
    bool alpha = d.size() < 26 || d[25] == 4 || d[25] == 6;
    for (size_t p = 33; !alpha && p + 8 <= d.size();) {
        const std::string_view type = d.substr(p + 4, 4);
        if (type == "IDAT") break;
        alpha = type == "tRNS";
        p += 12 + be32(d, p);
    }
    s.decoded_bytes = alpha ? 4 : 3;
    return size;
}

std::optional<PictureSize> jpeg_size(std::string_view d) {
    size_t p = 2;
    while (p + 1 < d.size()) {
        if (static_cast<unsigned char>(d[p]) != 0xFF) return std::nullopt;
        while (p < d.size() && static_cast<unsigned char>(d[p]) == 0xFF) ++p;  // fill bytes
        if (p >= d.size()) return std::nullopt;
        const unsigned m = static_cast<unsigned char>(d[p]);
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
            ++p;
            continue;
        }
        if (m == 0xD9 || m == 0xDA || p + 2 >= d.size()) return std::nullopt;  // no frame before the data
        const uint64_t length = be16(d, p + 1);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (p + 7 >= d.size()) return std::nullopt;
            // A height of 0 is given later, by a line count: as tall as it may be.
            const uint64_t h = be16(d, p + 4);
            return PictureSize{be16(d, p + 6), h == 0 ? 65535 : h, 1, 3};
        }
        p += 1 + length;
    }
    return std::nullopt;
}

std::optional<PictureSize> gif_size(std::string_view d) {
    if (d.size() < 13) return std::nullopt;
    PictureSize s{le16(d, 6), le16(d, 8), 0};
    size_t p = 13;
    const unsigned flags = static_cast<unsigned char>(d[10]);
    if (flags & 0x80) p += size_t{3} << ((flags & 7) + 1);
    auto skip_blocks = [&](size_t q) {
        while (q < d.size() && d[q] != 0) q += 1 + static_cast<unsigned char>(d[q]);
        return q + 1;
    };
    while (p < d.size()) {
        const char c = d[p];
        if (c == 0x2C && p + 10 <= d.size()) {
            // A frame larger than the screen or off it widens what the loader composes.
            s.width = std::max(s.width, le16(d, p + 1) + le16(d, p + 5));
            s.height = std::max(s.height, le16(d, p + 3) + le16(d, p + 7));
            ++s.frames;
            const unsigned local = static_cast<unsigned char>(d[p + 9]);
            p += 10;
            if (local & 0x80) p += size_t{3} << ((local & 7) + 1);
            p = skip_blocks(p + 1);
        } else if (c == 0x21 && p + 2 <= d.size()) {
            p = skip_blocks(p + 2);
        } else {
            break;  // the trailer, or what the loader stops at
        }
    }
    s.frames = std::max<uint64_t>(s.frames, 1);
    return s;
}

std::optional<PictureSize> bmp_size(std::string_view d) {
    if (d.size() < 26) return std::nullopt;
    if (le32(d, 14) == 12) return PictureSize{le16(d, 18), le16(d, 20)};
    auto side = [&](size_t p) {
        const auto v = static_cast<int32_t>(static_cast<uint32_t>(le32(d, p)));
        return v < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    };
    return PictureSize{side(18), side(22)};
}

std::optional<PictureSize> tiff_size(std::string_view d) {
    if (d.size() < 8) return std::nullopt;
    const bool big = d[0] == 'M';
    auto u16 = [&](size_t p) { return big ? be16(d, p) : le16(d, p); };
    auto u32 = [&](size_t p) { return big ? be32(d, p) : le32(d, p); };
    const uint64_t ifd = u32(4);
    if (ifd + 2 > d.size()) return std::nullopt;
    const uint64_t entries = u16(ifd);
    PictureSize s;
    for (uint64_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= d.size(); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint64_t tag = u16(e), type = u16(e + 2);
        const uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) s.width = value;
        if (tag == 257) s.height = value;
    }
    if (s.width == 0 || s.height == 0) return std::nullopt;
    return s;
}

std::optional<PictureSize> ico_size(std::string_view d) {
    if (d.size() < 6) return std::nullopt;
    PictureSize s;
    const uint64_t count = le16(d, 4);
    for (uint64_t i = 0; i < count && 6 + 16 * (i + 1) <= d.size(); ++i) {
        const size_t e = 6 + 16 * i;
        uint64_t w = static_cast<unsigned char>(d[e]), h = static_cast<unsigned char>(d[e + 1]);
        w = w ? w : 256, h = h ? h : 256;
        const uint64_t at = le32(d, e + 12);
        // Only the header of a PNG inside: the entries may all name one PNG of many chunks.
        if (at < d.size()) {
            if (const auto inner = png_header_size(d.substr(at))) w = inner->width, h = inner->height;
        }
        s.width = std::max(s.width, w), s.height = std::max(s.height, h);
    }
    if (s.width == 0) return std::nullopt;
    return s;
}

// Whole numbers in text, after `p`: blanks and # comments (PNM) or anything else (XPM) between.
std::optional<uint64_t> decimal(std::string_view d, size_t& p, bool comments) {
    while (p < d.size() && !(d[p] >= '0' && d[p] <= '9')) {
        if (comments && d[p] == '#') {
            while (p < d.size() && d[p] != '\n') ++p;
        } else if (comments && !is_space(d[p])) {
            return std::nullopt;
        } else {
            ++p;
        }
    }
    if (p >= d.size()) return std::nullopt;
    uint64_t v = 0;
    while (p < d.size() && d[p] >= '0' && d[p] <= '9') v = std::min<uint64_t>(v * 10 + (d[p++] - '0'), uint64_t{1} << 40);
    return v;
}

std::optional<PictureSize> pnm_size(std::string_view d) {
    size_t p = 2;
    const auto w = decimal(d, p, true);
    const auto h = w ? decimal(d, p, true) : std::nullopt;
    if (!h) return std::nullopt;
    return PictureSize{*w, *h};
}

std::optional<PictureSize> xpm_size(std::string_view d) {
    size_t p = d.find('"');
    if (p == std::string_view::npos) return std::nullopt;
    const auto w = decimal(d, ++p, false);
    const auto h = w ? decimal(d, p, false) : std::nullopt;
    if (!h) return std::nullopt;
    return PictureSize{*w, *h};
}

std::optional<PictureSize> xbm_size(std::string_view d) {
    PictureSize s;
    for (size_t p = d.find("#define"); p != std::string_view::npos; p = d.find("#define", p + 7)) {
        size_t q = p + 7;
        while (q < d.size() && is_space(d[q])) ++q;
        size_t e = q;
        while (e < d.size() && !is_space(d[e])) ++e;
        const std::string_view name = d.substr(q, e - q);
        const bool w = name.size() >= 6 && name.substr(name.size() - 6) == "_width";
        const bool h = name.size() >= 7 && name.substr(name.size() - 7) == "_height";
        if (!w && !h) continue;
        // The loader reads a line at a time: a value stands on the line of its name, before any
        // other define.
        const size_t line_end = d.find_first_of("\n#", e);
        if (const auto v = decimal(d.substr(0, line_end), e, false)) (w ? s.width : s.height) = *v;
    }
    if (s.width == 0 || s.height == 0) return std::nullopt;
    return s;
}

// The start of a compressed document, as far as `limit` bytes.
std::string inflated_start(std::string_view data, size_t limit) {
    z_stream z{};
    std::string out;
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
    out.resize(limit);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(limit);
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(limit - z.avail_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

std::optional<PictureSize> picture_size(std::string_view media_type, std::string_view data) {
    const std::string type = lowered(trim(media_type));
    // A data URL without a media type is text to the renderer, which lets the loaders sniff it.
    const Form form = type.empty() || type == "text/plain" ? sniffed(data) : by_media_type(type);
    switch (form) {
        case Form::png: return png_size(data);
        case Form::jpeg: return jpeg_size(data);
        case Form::gif: return gif_size(data);
        case Form::bmp: return bmp_size(data);
        case Form::tiff: return tiff_size(data);
        case Form::ico: return ico_size(data);
        case Form::pnm: return pnm_size(data);
        case Form::tga: return data.size() >= 18 ? std::optional<PictureSize>({le16(data, 12), le16(data, 14)})
                                                 : std::nullopt;
        case Form::xpm: return xpm_size(data);
        case Form::xbm: return xbm_size(data);
        case Form::none: break;
    }
    return std::nullopt;
}

double document_side(std::string_view length, bool given, double view_box) {
    const double around = view_box > 0.0 ? view_box : 100.0;
    if (!given) return around;
    const auto side = css_length(length);
    if (!side) return around;
    return side->percent ? around * side->value / 100.0 : side->value;
}

std::optional<PictureSize> document_size(std::string_view data) {
    std::string inflated;
    std::string_view head = data.substr(0, 65536);
    if (starts_with(data, 0, "\x1f\x8b")) head = inflated = inflated_start(data, 65536);
    // The root's start tag, in the document's character form and past its prolog, as the parser
    // reads them: markup in a comment or in an entity's text is no element.
    std::string narrowed;
    std::string_view text;
    bool wide = false;
    if (narrow(head, narrowed, text, wide)) return std::nullopt;
    const size_t p = root_start(text);
    if (p + 1 >= text.size() || text[p] != '<' || text[p + 1] == '!') return std::nullopt;
    size_t q = p + 1;
    while (q < text.size() && !is_space(text[q]) && text[q] != '>' && text[q] != '/') ++q;
    const size_t end = text.find('>', q);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view tag = text.substr(q, end - q);
    std::string_view width, height;
    bool has_width = false, has_height = false;
    double box_w = 0.0, box_h = 0.0;
    for (size_t a = 0; a < tag.size();) {
        while (a < tag.size() && is_space(tag[a])) ++a;
        const size_t name0 = a;
        while (a < tag.size() && tag[a] != '=' && !is_space(tag[a])) ++a;
        const std::string_view name = tag.substr(name0, a - name0);
        while (a < tag.size() && (is_space(tag[a]) || tag[a] == '=')) ++a;
        if (a >= tag.size() || (tag[a] != '"' && tag[a] != '\'')) {
            ++a;
            continue;
        }
        const size_t close = tag.find(tag[a], a + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view value = tag.substr(a + 1, close - a - 1);
        a = close + 1;
        if ((name == "width" || name == "height" || name == "viewBox") &&
            value.find('&') != std::string_view::npos) {
            return std::nullopt;  // entities: not read here
        }
        if (name == "width") width = value, has_width = true;
        if (name == "height") height = value, has_height = true;
        if (name == "viewBox") {
            if (const std::vector<double> box = css_numbers(value); box.size() >= 4) box_w = box[2], box_h = box[3];
        }
    }
    const double w = document_side(width, has_width, box_w), h = document_side(height, has_height, box_h);
    auto pixels = [](double side) {
        // Rounded as the renderer sizes the picture; past any surface counts as such.
        return side >= 1e12 || !(side == side) ? uint64_t{1} << 40 : static_cast<uint64_t>(side + 0.5);
    };
    return PictureSize{pixels(w), pixels(h)};
}

Refusal Document::picture(std::string_view href, std::string_view id, const Payload* payload, float& pixels) {
    // A file is never read (the renderer is given no place to read files from), "#id" draws an
    // element, counted with the elements, and a data URL without data draws nothing.
    if (!payload) return std::nullopt;
    const std::string_view url = trim(href);
    const std::string name = id.empty() ? "an image " + quoted(url.substr(0, 48)) : "the image " + quoted(id);
    std::optional<PictureSize> size;
    if (payload->document) {
        // Drawn at its own size; when that is not read here, as large as the renderer draws one.
        size = document_size(payload->data);
        if (!size) size = PictureSize{kMaxPictureSide, kMaxPictureBytes / 4 / kMaxPictureSide};
    } else {
        size = picture_size(payload->type, payload->data);
    }
    if (!size) {
        return name + " holds no picture whose size the renderer's image loaders read from its header (PNG, JPEG, "
                      "GIF, BMP, TIFF, ICO, PNM, TGA, XPM, XBM or an SVG document): it would be left out or decoded "
                      "blind";
    }
    const uint64_t w = size->width, h = size->height;
    const std::string dimensions = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (w > kMaxPictureSide || h > kMaxPictureSide || 4.0 * static_cast<double>(w) * static_cast<double>(h) > kMaxPictureBytes) {
        return name + " decodes to " + dimensions + ", more than the renderer holds (" +
               std::to_string(kMaxPictureSide) + " a side and " + std::to_string(kMaxPictureBytes) +
               " bytes): it would be left out";
    }
    pixels = static_cast<float>(w) * static_cast<float>(h);
    // The renderer decodes each data URL once and keeps the picture for the render.
    const uint64_t key = std::hash<std::string_view>{}(url) ^ (url.size() * 0x9E3779B97F4A7C15ull);
    if (tally_.pictures_seen.insert(key).second) {
        const uint64_t held = 4 * w * h;
        tally_.picture_bytes += held;
        const uint64_t decoding = size->decoded_bytes * w * h * std::min<uint64_t>(size->frames, 1u << 16);
        if (decoding > tally_.largest_picture_bytes) {
            tally_.largest_picture_bytes = decoding;
            tally_.largest_picture = name + " (" + dimensions + ")";
        }
    }
    return std::nullopt;
}

}  // namespace zor_viz::export_::screening
