#include "config/toml_origin.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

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
    std::shared_ptr<const Locate> locate;
};

// A few recent conversions: a script converts a configuration and renders it at once.
constexpr size_t kKept = 8;

std::mutex mutex;
std::array<Entry, kKept> entries;
size_t next = 0;

}  // namespace

void remember(std::string_view json, std::shared_ptr<const Locate> locate) {
    Entry e{fnv1a(json), json.size(), std::move(locate)};
    const std::lock_guard<std::mutex> lock(mutex);
    entries[next] = std::move(e);
    next = (next + 1) % kKept;
}

Origin find(std::string_view json, std::string_view place) {
    const uint64_t h = fnv1a(json);
    std::shared_ptr<const Locate> locate;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Newest first: texts that differ only in comments or layout convert to the same JSON,
        // and the one just converted is the one the user is looking at.
        size_t k = 0;
        for (; k < kKept; ++k) {
            const Entry& e = entries[(next + kKept - 1 - k) % kKept];
            if (e.hash == h && e.size == json.size()) {
                locate = e.locate;
                break;
            }
        }
        if (k == kKept) return {};
    }
    Origin o{true, std::nullopt};
    if (!locate) return o;
    // The place, then each enclosing key or table: "view.section.axis", "view.section", "view";
    // never what encloses a list element ("solid #2" is not "solid").
    std::vector<std::string_view> places;
    for (std::string_view p = place; !p.empty();) {
        places.push_back(p);
        const size_t cut = p.find_last_of(".#");
        if (cut == std::string_view::npos || p[cut] == '#') break;
        p = p.substr(0, cut);
    }
    if (!places.empty()) o.line = (*locate)(places);
    return o;
}

}  // namespace zor_viz::config::toml_origin
