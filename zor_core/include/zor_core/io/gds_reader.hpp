#pragma once
// GDSII reading: a stream file becomes a new library (every structure a cell, ids in file
// order) plus the file's database units per metre.
//
// The file is copied into memory of the reader's own, never mapped: another program may truncate
// or rewrite it meanwhile, which would end a reader of a mapping with SIGBUS; a copy that comes
// out short is a read error. The bytes are checked in one walk of their record headers
// (gds_stream::scan, itself spread over the cores for large files, each part walked as soon as
// its bytes have been copied); the elements are then decoded chunk by chunk on every core
// straight into per-chunk shape stores and instance lists, which are joined into the cells in
// file order.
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

// The memory the instances that the AREFs of one file expand to may take, each alone and all
// together, every instance counted at aref_instance_bytes of its master's name: 2^31 bytes is
// 38347922 instances of a short name, and keeps a read within about 2.5 GB. Checked before any
// instance is made, since a file of a few hundred bytes can ask for billions of them; single
// references are not counted, as each takes room in the file.
inline constexpr uint64_t kArefInstanceBytes = uint64_t(1) << 31;

// What one instance made by an AREF takes: the instance, and the heap block of its name
// "{master}_{n}" when that name is too long to be held inside the string.
uint64_t aref_instance_bytes(size_t master_name_size);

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
