#pragma once
// How much address space the process may still map, and the refusal of work that would not fit.
// Under a limit on the address space (RLIMIT_AS, as a container's memory cap often is), some of the
// libraries the core and its users call end the process when an allocation fails instead of
// reporting it. Work that calls them measures what it will need against what is left first and
// refuses with OutOfRoom, which the Python boundary raises as MemoryError with its message.

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zor_core {

// Bytes the process may still map under its address-space limit: the limit less the size of
// what is mapped now (0 when that is over the limit, or cannot be read). None when there is no
// limit.
std::optional<uint64_t> address_space_left();

// A refusal for lack of address space: a std::bad_alloc that says what needed how much.
class OutOfRoom : public std::bad_alloc {
public:
    explicit OutOfRoom(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // copied without throwing, as an exception must be
};

// Throws OutOfRoom when `need` bytes do not fit in what is left under the limit, saying
// "{what} needs about N MB of address space, but M MB are left under the process's limit".
void require_room(uint64_t need, std::string_view what);

}  // namespace zor_core
