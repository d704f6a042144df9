#include "export/screen_data_urls.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "export/screen_document.hpp"

namespace zor_viz::export_::screening {

namespace {

bool tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Whether the renderer could read `data` as an XML document: what the character form reads
// (byte order marks, wide forms without one, EBCDIC), markup after blanks, or a compressed one.
bool may_be_document(std::string_view data) {
    size_t first = 0;
    while (first < data.size() && is_space(data[first])) ++first;
    for (const char* start : {"\x1f\x8b", "\xEF\xBB\xBF", "\xFE\xFF", "\xFF\xFE"}) {
        if (starts_with(data, 0, start)) return true;
    }
    return starts_with(data, first, "<") || starts_with(data, 0, std::string_view("\0<", 2)) ||
           starts_with(data, 0, std::string_view("\0\0\0<", 4)) || starts_with(data, 0, "\x4C\x6F\xA7\x94");
}

}  // namespace

std::optional<std::string> inflate_gzip(std::string_view data, size_t& budget, bool& too_big) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), std::numeric_limits<uInt>::max()));
    char buf[65536];
    int st = Z_OK;
    while (st == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        st = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > budget) {
            too_big = true;
            break;
        }
        if (st == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return out;
}

std::optional<Payload> data_url(std::string_view url) {
    // Read as the renderer's URL parser and data-URL decoder read it: C0 controls and blanks
    // around it dropped, tabs and newlines anywhere, "data:" in any case.
    size_t p = 0;
    while (p < url.size() && static_cast<unsigned char>(url[p]) <= ' ') ++p;
    size_t matched = 0;
    for (; p < url.size() && matched < 5; ++p) {
        if (tab_or_newline(url[p])) continue;
        if (lower(url[p]) != "data:"[matched]) return std::nullopt;
        ++matched;
    }
    if (matched < 5) return std::nullopt;
    std::string_view rest = url.substr(p);
    while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ') rest.remove_suffix(1);
    // The header ends at the first comma; a fragment before it leaves none.
    const size_t comma = rest.find_first_of(",#");
    if (comma == std::string_view::npos || rest[comma] != ',') return std::nullopt;
    std::string header;
    for (char c : rest.substr(0, comma)) {
        if (!tab_or_newline(c)) header += lower(c);
    }
    const std::string_view type = trim(header);
    // ";base64" at its end, blanks allowed after the semicolon.
    bool b64 = type.size() >= 7 && type.substr(type.size() - 6) == "base64";
    if (b64) {
        size_t k = type.size() - 6;
        while (k > 0 && type[k - 1] == ' ') --k;
        b64 = k > 0 && type[k - 1] == ';';
    }
    // The body percent-decoded up to its fragment, before base64 is decoded.
    std::string body;
    const std::string_view encoded = rest.substr(comma + 1);
    body.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size() && encoded[i] != '#'; ++i) {
        const char c = encoded[i];
        if (tab_or_newline(c)) continue;
        if (c == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 && hex_value(encoded[i + 2]) >= 0) {
            body += static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
            i += 2;
        } else {
            body += c;
        }
    }
    Payload out;
    if (b64) {
        out.data.reserve(body.size() / 4 * 3 + 3);
        uint32_t acc = 0;
        int bits = 0;
        for (char c : body) {
            if (is_space(c) || c == '\f') continue;
            if (c == '=') break;
            const int v = base64_value(c);
            if (v < 0) break;
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.data += static_cast<char>((acc >> bits) & 0xFF);
            }
        }
    } else {
        out.data = std::move(body);
    }
    out.document = type.find("svg") != std::string_view::npos || type.find("xml") != std::string_view::npos ||
                   may_be_document(out.data);
    out.type = std::string(trim(type.substr(0, type.find(';'))));
    return out;
}

Refusal Document::data_document(std::string_view url) {
    const auto payload = data_url(url);
    return payload ? data_document(*payload) : std::nullopt;
}

Refusal Document::data_document(const Payload& payload) {
    if (!payload.document) return std::nullopt;
    if (depth_ + 1 > kMaxNestedDocuments) {
        return "documents in data URLs nest more than " + std::to_string(kMaxNestedDocuments) + " deep";
    }
    payloads_.push_back(payload);
    return std::nullopt;
}

}  // namespace zor_viz::export_::screening
