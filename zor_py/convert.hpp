#pragma once
// Conversions of Python arguments into core values.
//
// Plain values (to_bool, to_int<I>, to_f64, to_string) follow one set of rules for every
// parameter: integers accept int and anything with __index__ and raise OverflowError outside
// the declared width; bool accepts only True/False (and NumPy's bool scalar); text only str.
// The argument forms (VertexList, VertexArg, LayerArg) try their alternatives in a fixed order.
// Every conversion copies what it reads and leaves the Python objects as they were.
//
// Failures are thrown as PyException / nb::python_error; the call frame (frame.hpp) prefixes a
// TypeError with the parameter's name.

#include <nanobind/nanobind.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "borrow.hpp"
#include "py_errors.hpp"
#include "zor_core/geo/vertex.hpp"
#include "zor_core/library/layer.hpp"

namespace zor_py {

// ---- plain values --------------------------------------------------------------------------

bool to_bool(nb::handle h);
double to_f64(nb::handle h);
std::string to_string(nb::handle h);

// Any integer through __index__; `what` names the range in the OverflowError text.
int64_t to_i64_ranged(nb::handle h, int64_t lo, int64_t hi, const char* what);
uint64_t to_u64_ranged(nb::handle h, uint64_t hi, const char* what);

template <std::integral I>
    requires(!std::same_as<I, bool>)
I to_int(nb::handle h) {
    constexpr const char* what = std::is_signed_v<I>
                                     ? (sizeof(I) == 1   ? "a signed 8-bit integer"
                                        : sizeof(I) == 2 ? "a signed 16-bit integer"
                                        : sizeof(I) == 4 ? "a signed 32-bit integer"
                                                         : "a signed 64-bit integer")
                                     : (sizeof(I) == 1   ? "an unsigned 8-bit integer"
                                        : sizeof(I) == 2 ? "an unsigned 16-bit integer"
                                        : sizeof(I) == 4 ? "an unsigned 32-bit integer"
                                                         : "an unsigned 64-bit integer");
    if constexpr (std::is_signed_v<I>) {
        return static_cast<I>(to_i64_ranged(h, std::numeric_limits<I>::min(),
                                            std::numeric_limits<I>::max(), what));
    } else {
        return static_cast<I>(to_u64_ranged(h, std::numeric_limits<I>::max(), what));
    }
}

// ---- enumeration forms -----------------------------------------------------------------------

// One tried alternative of an enumeration form and why it did not match.
struct AltFailure {
    std::string_view alternative;
    std::string reason;
};

// TypeError naming the form, its alternatives in order and each one's failure, e.g.
//   failed to extract VertexArg (one of: Vertex, Tuple)
//     Vertex: expected Vertex, got 'list'
//     Tuple: expected a tuple of two integers, got 'list'
[[noreturn]] void raise_enum_failure(std::string_view form, std::initializer_list<AltFailure> alts);

// ---- VertexList ------------------------------------------------------------------------------

// A list of points in input order: a Polygon, an (N, 2) NumPy int32/int64 array, or any
// iterable of Vertex objects / (x, y) integer pairs.
struct VertexList {
    std::vector<zor_core::geo::Vertex> points;
};

// The first alternative (a Polygon object) lives with the Polygon class. Its file registers a
// provider that returns the polygon's vertices when `h` is a Polygon, nothing otherwise.
using PolygonVerticesProvider = std::optional<std::vector<zor_core::geo::Vertex>> (*)(nb::handle h);
void set_polygon_vertices_provider(PolygonVerticesProvider provider);

VertexList to_vertex_list(nb::handle h);

// ---- VertexArg --------------------------------------------------------------------------------

// One point: a Vertex object or a tuple of exactly two integers.
struct VertexArg {
    zor_core::geo::Vertex point;
};

// The point, or nothing (with the reason in *why when given) if `h` is no VertexArg.
std::optional<zor_core::geo::Vertex> try_vertex_arg(nb::handle h, std::string* why = nullptr);
VertexArg to_vertex_arg(nb::handle h);

// ---- LayerArg ---------------------------------------------------------------------------------

// A layer: a LayerId object, or a layer name that the body resolves (the cell's technology).
struct LayerArg {
    std::variant<zor_core::library::LayerId, std::string> value;
    bool is_name() const noexcept { return value.index() == 1; }
};

LayerArg to_layer_arg(nb::handle h);

// ---- PathArg ----------------------------------------------------------------------------------

// A file path: a str, or any os.PathLike object (pathlib.Path and the like) through its
// __fspath__, as the file system's bytes (undecodable names round-trip through their surrogate
// escapes). bytes alone is no path, as for every text parameter. A NUL stays in the text: the
// readers and writers refuse such a name rather than open the file named by its start.
struct PathArg {
    std::string path;
};

PathArg to_path_arg(nb::handle h);

// ---- out ---------------------------------------------------------------------------------------

// A new writable (N, 2) int32 NumPy array holding the points, row i = (x_i, y_i).
nb::object vertices_to_numpy(const std::vector<zor_core::geo::Vertex>& vertices);

}  // namespace zor_py
