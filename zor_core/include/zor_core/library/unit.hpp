#pragma once
// The database unit, given as database units per micrometre (a technology's dbu_per_um) or as the
// size of one unit in metres (a GDSII file's UNITS, a library's file unit), and the call that gives
// a technology a unit.

#include <cmath>
#include <cstdint>
#include <string>

namespace zor_core::library {

// The size in metres of one of `dbu_per_um` units per micrometre: the nearest double to
// 10^-6 / d. 1e-6 / d would round twice (1e-6 is not a double) and for 1000 lands one unit in the
// last place below 1e-9; 10^6 * d is exact (below 2^53), so one division rounds once.
inline double meter_unit_of(uint32_t dbu_per_um) { return 1.0 / (1e6 * double(dbu_per_um)); }

// `unit` is `reference` to within 1e-9 of it, as units read back from a file are.
inline bool same_unit(double unit, double reference) { return std::fabs(unit - reference) <= 1e-9 * reference; }

// "load_tech_file(path, dbu_per_um=N)", which loads a technology file at that unit.
std::string load_tech_file_call(uint32_t dbu_per_um);

}  // namespace zor_core::library
