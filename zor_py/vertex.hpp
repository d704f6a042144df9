#pragma once
// The Python class Vertex: an immutable integer point. It carries no borrow flag.

#include <cstdint>

#include "zor_core/geo/vertex.hpp"

namespace zor_py {

struct PyVertex {
    static constexpr const char* py_name = "Vertex";
    zor_core::geo::Vertex value;
};

// SipHash-1-3 with zero keys over x then y as 4-byte little-endian integers, read as signed;
// the same in every process and run.
int64_t vertex_hash(zor_core::geo::Vertex v) noexcept;

}  // namespace zor_py
