#include "config/toml_origin.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace zor_viz::config::toml_origin {

namespace {

uint64_t fnv1a(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Entry {
    uint64_t hash = 0;
    size_t size = SIZE_MAX;  // no text is that long: an unused slot matches nothing
    Lines lines;  // sorted by place
};

// A few recent conversions: a script converts a configuration and renders it at once.
constexpr size_t kKept = 8;

std::mutex mutex;
std::array<Entry, kKept> entries;
size_t next = 0;

}  // namespace

void remember(std::string_view json, Lines lines) {
    std::sort(lines.begin(), lines.end());
    Entry e{fnv1a(json), json.size(), std::move(lines)};
    const std::lock_guard<std::mutex> lock(mutex);
    entries[next] = std::move(e);
    next = (next + 1) % kKept;
}

Origin find(std::string_view json, std::string_view place) {
    const uint64_t h = fnv1a(json);
    const std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& e : entries) {
        if (e.hash != h || e.size != json.size()) continue;
        Origin o{true, std::nullopt};
        // The place, then each enclosing one: "solid #2.z #1", "solid #2.z", "solid #2", "solid".
        std::string_view p = place;
        while (!p.empty()) {
            const auto it = std::lower_bound(e.lines.begin(), e.lines.end(), p,
                                             [](const auto& a, std::string_view b) { return a.first < b; });
            if (it != e.lines.end() && it->first == p) {
                o.line = it->second;
                return o;
            }
            const size_t cut = p.find_last_of(".#");
            if (cut == std::string_view::npos) break;
            p = p.substr(0, p[cut] == '#' && cut > 0 ? cut - 1 : cut);
        }
        return o;
    }
    return {};
}

}  // namespace zor_viz::config::toml_origin
