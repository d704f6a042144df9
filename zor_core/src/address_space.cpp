/*
 * Works out how much address space the process may still map under its RLIMIT_AS soft limit, from
 * the pages listed in /proc/self/statm, so that require_room can refuse a large job before it
 * starts. With no limit, or when getrlimit fails, there is no answer and nothing is refused.
 */
#include "zor_core/address_space.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace zor_core {

std::optional<uint64_t> address_space_left() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
    unsigned long pages = 0;
    // What cannot be measured under a limit is taken as full.
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    const int read = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    if (read != 1) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    // For example, 1000 pages of 4096 bytes are 4,096,000 bytes; 4096 is the fallback when sysconf
    // gives no page size.
    const uint64_t mapped = uint64_t(pages) * uint64_t(page > 0 ? page : 4096);
    const uint64_t limit = uint64_t(lim.rlim_cur);
    return mapped < limit ? limit - mapped : 0;
}

void require_room(uint64_t need, std::string_view what) {
    const std::optional<uint64_t> left = address_space_left();
    if (!left || need <= *left) return;
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    // The need is rounded up to whole MB and what is left is rounded down, so a 1-byte shortfall
    // still reads "1 MB".
    throw OutOfRoom(std::string(what) + " needs about " + std::to_string((need + kMiB - 1) / kMiB) +
                    " MB of address space, but " + std::to_string(*left / kMiB) +
                    " MB are left under the process's limit");
}

}  // namespace zor_core
