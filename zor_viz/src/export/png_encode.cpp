#include "export/png_encode.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zor_viz::export_ {

namespace {

void put_u32(std::string& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

void chunk(std::string& out, const char type[4], const unsigned char* data, size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    out.append(type, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0) {
        out.append(reinterpret_cast<const char*>(data), size);
        // The data of one chunk stays far below zlib's 32-bit length (kIdatBytes at most).
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    put_u32(out, static_cast<uint32_t>(crc));
}

// Straight RGBA from cairo's premultiplied pixels, rounding as cairo's own writer does.
void unpremultiply(const unsigned char* src, uint32_t width, unsigned char* dst) {
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t p;
        std::memcpy(&p, src + 4 * static_cast<size_t>(x), 4);
        const uint32_t a = p >> 24;
        unsigned char* d = dst + 4 * static_cast<size_t>(x);
        if (a == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
        }
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        d[0] = static_cast<unsigned char>((r * 255 + a / 2) / a);
        d[1] = static_cast<unsigned char>((g * 255 + a / 2) / a);
        d[2] = static_cast<unsigned char>((b * 255 + a / 2) / a);
        d[3] = static_cast<unsigned char>(a);
    }
}

unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - int{a}), pb = std::abs(p - int{b}), pc = std::abs(p - int{c});
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Sum of the filtered bytes read as signed, in magnitude: the usual measure of a filter's fit.
uint64_t cost(const std::vector<unsigned char>& o) {
    uint64_t sum = 0;
    for (size_t i = 1; i < o.size(); ++i) sum += o[i] < 128 ? o[i] : 256 - o[i];
    return sum;
}

// The five filters of a row against the previous one (zeros for the first); the one of least
// cost is kept.
const std::vector<unsigned char>& filter_row(const std::vector<unsigned char>& row,
                                             const std::vector<unsigned char>& prev,
                                             std::array<std::vector<unsigned char>, 5>& out) {
    const size_t n = row.size();
    const size_t lead = n < 4 ? n : 4;  // the first pixel has no left neighbour
    unsigned char* none = out[0].data() + 1;
    unsigned char* sub = out[1].data() + 1;
    unsigned char* up = out[2].data() + 1;
    unsigned char* avg = out[3].data() + 1;
    unsigned char* pae = out[4].data() + 1;
    std::memcpy(none, row.data(), n);
    for (size_t i = 0; i < lead; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<unsigned char>(row[i] - prev[i]);
        avg[i] = static_cast<unsigned char>(row[i] - (prev[i] >> 1));
        pae[i] = static_cast<unsigned char>(row[i] - prev[i]);
    }
    for (size_t i = lead; i < n; ++i) sub[i] = static_cast<unsigned char>(row[i] - row[i - 4]);
    for (size_t i = lead; i < n; ++i) up[i] = static_cast<unsigned char>(row[i] - prev[i]);
    for (size_t i = lead; i < n; ++i) {
        avg[i] = static_cast<unsigned char>(row[i] - ((int{row[i - 4]} + int{prev[i]}) >> 1));
    }
    for (size_t i = lead; i < n; ++i) {
        pae[i] = static_cast<unsigned char>(row[i] - paeth(row[i - 4], prev[i], prev[i - 4]));
    }
    size_t best = 0;
    uint64_t best_cost = UINT64_MAX;
    for (size_t f = 0; f < 5; ++f) {
        out[f][0] = static_cast<unsigned char>(f);
        const uint64_t c = cost(out[f]);
        if (c < best_cost) {
            best_cost = c;
            best = f;
        }
    }
    return out[best];
}

// Compressed data is cut into IDAT chunks of this size.
constexpr size_t kIdatBytes = size_t{1} << 20;

}  // namespace

zor_core::expected<std::string, std::string> encode_png(const unsigned char* pixels, uint32_t width,
                                                        uint32_t height, size_t stride) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    unsigned char ihdr[13];
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;   // bits per sample
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    chunk(png, "IHDR", ihdr, sizeof ihdr);

    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return zor_core::unexpected(std::string(z.msg ? z.msg : "deflateInit failed"));
    const size_t row_bytes = size_t{width} * 4;
    std::vector<unsigned char> row(row_bytes), prev(row_bytes, 0);
    std::array<std::vector<unsigned char>, 5> filtered;
    for (auto& f : filtered) f.resize(row_bytes + 1);
    std::vector<unsigned char> out(kIdatBytes);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());

    // Feeds `size` bytes (none to finish) and writes every full output buffer as a chunk.
    auto pump = [&](const unsigned char* data, size_t size, int flush) -> bool {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        while (true) {
            const int st = deflate(&z, flush);
            if (st == Z_STREAM_ERROR) return false;
            if (z.avail_out == 0) {
                chunk(png, "IDAT", out.data(), out.size());
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                continue;
            }
            if (flush == Z_FINISH ? st == Z_STREAM_END : z.avail_in == 0) return true;
            if (st == Z_BUF_ERROR) return false;
        }
    };

    for (uint32_t y = 0; y < height; ++y) {
        unpremultiply(pixels + static_cast<size_t>(y) * stride, width, row.data());
        const std::vector<unsigned char>& f = filter_row(row, prev, filtered);
        if (!pump(f.data(), f.size(), Z_NO_FLUSH)) {
            std::string msg = z.msg ? z.msg : "deflate failed";
            deflateEnd(&z);
            return zor_core::unexpected(std::move(msg));
        }
        row.swap(prev);
    }
    if (!pump(nullptr, 0, Z_FINISH)) {
        std::string msg = z.msg ? z.msg : "deflate failed";
        deflateEnd(&z);
        return zor_core::unexpected(std::move(msg));
    }
    const size_t rest = out.size() - z.avail_out;
    if (rest > 0) chunk(png, "IDAT", out.data(), rest);
    deflateEnd(&z);
    chunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace zor_viz::export_
