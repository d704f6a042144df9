#pragma once
// GDSII reading: a stream file becomes a new library (every structure a cell, ids in file
// order) plus the file's database units per metre.
//
// The file is checked in one walk of its record headers (gds_stream::scan, itself spread over
// the cores for large files); its elements are then decoded chunk by chunk on every core straight
// into per-chunk shape stores and instance lists, which are joined into the cells in file order.
// Warnings and errors are those of a front-to-back conversion; a read library has no
// technology, so every keep-out stays empty and instances are stored without merging one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "zor_core/expected.hpp"
#include "zor_core/io/error.hpp"
#include "zor_core/io/gds_stream.hpp"
#include "zor_core/library/library.hpp"

namespace zor_core::io::gds_reader {

using ReadResult = expected<std::pair<library::Library, uint32_t>, errors::IoError>;

// The largest number of instances the AREFs of one file may expand to, each alone and all
// together; checked before any instance is made.
inline constexpr uint64_t kMaxArefInstances = uint64_t(1) << 26;

struct GdsReader {
    // Reads, parses and converts inside the profiling session "read_gds_file". Touches no
    // Python object: callers may run it without the interpreter lock.
    static ReadResult read_file(std::string_view path);
    static ReadResult read_file(const std::filesystem::path& path);
    // Parses and converts a stream held in memory (no profiling session).
    static ReadResult read_bytes(std::span<const uint8_t> bytes);
    // The conversion alone.
    static ReadResult convert_library(const gds_stream::Library& gds);
};

// Database units per metre from the second UNITS value: 1 / unit, rounded half away from zero,
// saturated into 32 bits (0 for negative or NaN, the maximum for a zero unit).
uint32_t units_per_meter(double meter_unit);

}  // namespace zor_core::io::gds_reader
